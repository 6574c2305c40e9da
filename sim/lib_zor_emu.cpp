// Emulated transceiver of the amplifier's maker (see zor_emu.h), on a
// PtyDevice: its tick sends the frames, its reader takes the commands.
#include "zor_emu.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <condition_variable>
#include <mutex>

#include "pty_line.h"

namespace zjsim {

namespace {

constexpr int kTickMs = 10;
constexpr size_t kCmdMax = 64;  // a command longer than this is line noise

// Most significant nibble first, each as 0x30 plus its value, so this is not ASCII hex: v = 0x7A
// with n = 2 gives 0x37 0x3A.
void put_nibbles(std::vector<uint8_t>& b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(0x30 | ((v >> (4 * i)) & 0x0F)));
}

}  // namespace

std::vector<uint8_t> zor_frame(uint8_t type, char kind, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {type, uint8_t(kind)};
  const size_t n = payload.size();
  // The length goes least significant nibble first, the reverse of put_nibbles. A parameter block
  // of 31 bytes (0x1F) gives 0x3F 0x31 0x30 0x30. Four nibbles hold at most 65535.
  for (int i = 0; i < 4; ++i) f.push_back(uint8_t('0' + ((n >> (4 * i)) & 0x0F)));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

std::vector<uint8_t> zor_param_block(const ZorEmuState& s) {
  std::vector<uint8_t> b;
  // The block carries the active VFO's frequency and mode.
  b.push_back(uint8_t((s.vfo_b ? 0x30 : 0x00)));
  put_nibbles(b, s.vfo_b ? s.freq_b : s.freq_a, 8);
  // Bit 7 is fixed, bit 6 tells transmission and the low nibble is the mode: mode 2 gives 0x82
  // receiving and 0xC2 transmitting.
  b.push_back(uint8_t(0x80 | (s.transmitting ? 0x40 : 0) | (s.mode & 0x0F)));
  b.push_back(0x40);                                                       // audio to the speaker
  b.push_back(uint8_t(0x40 | (s.antenna ? 0x20 : 0) | (s.squelch & 0x0F)));
  b.push_back(0x80);
  b.push_back(0x40);
  b.push_back(0x30);                                                       // noise reduction off
  b.push_back(0x30);                                                       // blanker off
  for (uint8_t v : {0x60, 0x60, 0x30, 0x60}) b.push_back(v);
  b.push_back(0x40);
  b.push_back(211);
  b.push_back(50);                                                         // volume
  // Negative offsets go out as two's complement cut to the field's width: -200 becomes 0xF38 in
  // these 12 bits. The shift offset below has 20 bits.
  put_nibbles(b, uint32_t(s.mode_offset) & 0xFFF, 3);
  put_nibbles(b, uint32_t(s.shift_offset) & 0xFFFFF, 5);
  return b;
}

std::vector<uint8_t> zor_spectrum_line(const ZorEmuState& s) {
  std::vector<uint8_t> line(1024, uint8_t(s.floor_level));
  // A small ripple on the floor, and the signal with its skirts.
  for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(s.floor_level + int((i * 7) % 5));
  // A bin outside 0..1023 means no signal, only the floor.
  if (s.signal_bin >= 0 && s.signal_bin < 1024) {
    for (int d = -3; d <= 3; ++d) {
      const int j = s.signal_bin + d;
      if (j < 0 || j >= 1024) continue;
      // The level falls by 12 per bin from the centre: a signal of 200 gives 188, 176 and 164 on
      // either side. A skirt is drawn only where it rises above the floor.
      const int level = s.signal_level - 12 * (d < 0 ? -d : d);
      if (level > line[size_t(j)]) line[size_t(j)] = uint8_t(level);
    }
  }
  return line;
}

// Shared by the callers' threads and the threads of the two devices. What only the main device's
// thread touches (rx and the two deadlines) needs no lock; the state, the sink, the flags and the
// command logs are used under mu.
struct ZorEmu::Impl {
  ZorEmuOptions opts;
  PtyDevice dev;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::string rx;  // device thread
  // Both start at the clock's epoch, so the first tick that is not silenced sends both frames.
  std::chrono::steady_clock::time_point next_param{}, next_spectrum{};  // device thread

  // Under mu.
  ZorEmuState st;
  std::function<void(double)> sink;
  bool silent = false, refuse_carrier = false;
  // Only ever appended to, so an index from wait_command stays valid.
  std::vector<std::string> cmds;
  // Parameter blocks whose write succeeded; spectrum lines are not counted.
  uint64_t blocks = 0;

  PtyDevice cat;
  std::string cat_rx;  // CAT device thread
  std::vector<std::string> cat_cmds;  // under mu

  explicit Impl(const ZorEmuOptions& o) : opts(o), dev(o.link_path), cat(o.cat_link_path) {}

  // The CAT port's answer to one command ("" none).
  std::string cat_answer(const std::string& c) {
    std::lock_guard<std::mutex> lk(mu);
    cat_cmds.push_back(c);
    cv.notify_all();
    char out[32];
    if (c == "DT;") return "DT001;";
    if (c == "FA;" || c == "FB;") {
      // Eleven digits with leading zeros: 7100000 Hz on VFO A is answered as "FA00007100000;".
      std::snprintf(out, sizeof out, "%c%c%011u;", c[0], c[1], unsigned(c[1] == 'A' ? st.freq_a : st.freq_b));
      return out;
    }
    // A set command is two letters, eleven digits and the semicolon, 14 characters. The first
    // non-digit from index 2 must be at 13, which leaves stoul nothing but digits.
    if (c.size() == 14 && (c.compare(0, 2, "FA") == 0 || c.compare(0, 2, "FB") == 0) &&
        c.find_first_not_of("0123456789", 2) == 13) {
      (c[1] == 'A' ? st.freq_a : st.freq_b) = uint32_t(std::stoul(c.substr(2, 11)));
      return "";
    }
    if (c == "MD;") {
      std::snprintf(out, sizeof out, "MD%d;", st.mode);
      return out;
    }
    return "?;";
  }

  // A command may arrive split over several reads; cat_rx keeps the unfinished part until its
  // semicolon comes. The answer is written after cat_answer has released mu.
  void on_cat_bytes(const uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      cat_rx += char(d[i]);
      if (d[i] == ';') {
        const std::string a = cat_answer(cat_rx);
        if (!a.empty()) cat.write(a.data(), a.size());
        cat_rx.clear();
      } else if (cat_rx.size() >= kCmdMax) {
        cat_rx.clear();
      }
    }
  }

  // Sets the transmit state; the drive sink hears the change (outside the lock).
  void set_tx_locked(std::unique_lock<std::mutex>& lk, bool on, bool carrier) {
    st.transmitting = on;
    st.tune_carrier = on && carrier;
    const double drive = !on ? 0.0 : carrier ? opts.carrier_w : opts.voice_w;
    // Copied under the lock because set_drive_sink may replace it during the call. With mu
    // released, the sink can call state() or other methods without a deadlock.
    auto s = sink;
    lk.unlock();
    if (s) s(drive);
    // The callers go on under the lock, but the state may have changed while it was released.
    lk.lock();
  }

  void on_command(const std::string& c) {
    std::unique_lock<std::mutex> lk(mu);
    // Logged before it is looked at, so unknown commands and a refused TX2; show up in commands()
    // too.
    cmds.push_back(c);
    if (c == "RX;") set_tx_locked(lk, false, false);
    else if (c == "TX2;" && !refuse_carrier) set_tx_locked(lk, true, true);
    cv.notify_all();
  }

  void on_bytes(const uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      rx += char(d[i]);
      if (d[i] == ';') {
        on_command(rx);
        rx.clear();
      } else if (rx.size() >= kCmdMax) {
        rx.clear();
      }
    }
  }

  void on_tick() {
    const auto now = std::chrono::steady_clock::now();
    ZorEmuState s;
    bool quiet;
    {
      // Takes a copy so that the frames are built and written without mu; a write can wait for a
      // slow reader and would otherwise hold up every setter.
      std::lock_guard<std::mutex> lk(mu);
      s = st;
      quiet = silent;
    }
    // Returns before the deadlines move, so overdue frames go out on the first tick after the
    // silence. Commands are still taken meanwhile.
    if (quiet) return;
    if (now >= next_param) {
      // Counted from now, not from the old deadline, so a late tick causes no burst of frames to
      // catch up.
      next_param = now + std::chrono::milliseconds(opts.param_period_ms);
      const auto f = zor_frame(1, '1', zor_param_block(s));
      if (dev.write(f.data(), f.size())) {
        std::lock_guard<std::mutex> lk(mu);
        ++blocks;
      }
    }
    if (now >= next_spectrum) {
      next_spectrum = now + std::chrono::milliseconds(opts.spectrum_period_ms);
      const auto f = zor_frame(0, '0', zor_spectrum_line(s));
      dev.write(f.data(), f.size());
    }
  }
};

ZorEmu::ZorEmu() : ZorEmu(ZorEmuOptions{}) {}
ZorEmu::ZorEmu(const ZorEmuOptions& opts) : impl_(std::make_unique<Impl>(opts)) {}
// The handlers point into Impl, so the devices are stopped before its members are destroyed.
ZorEmu::~ZorEmu() { stop(); }

bool ZorEmu::start() {
  Impl& m = *impl_;
  if (!m.dev.start({[&m](const uint8_t* d, size_t n) { m.on_bytes(d, n); }, [&m] { m.on_tick(); }}, kTickMs))
    return false;
  // Without a CAT path that device is never started, and cat_path() is empty.
  if (m.opts.cat_link_path.empty()) return true;
  return m.cat.start({[&m](const uint8_t* d, size_t n) { m.on_cat_bytes(d, n); }, nullptr}, 100);
}

void ZorEmu::stop() {
  impl_->dev.stop();
  impl_->cat.stop();
}

std::string ZorEmu::cat_path() const { return impl_->opts.cat_link_path.empty() ? "" : impl_->cat.path(); }

std::vector<std::string> ZorEmu::cat_commands() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->cat_cmds;
}
std::string ZorEmu::path() const { return impl_->dev.path(); }
std::string ZorEmu::last_error() const { return impl_->dev.last_error(); }

void ZorEmu::set_drive_sink(std::function<void(double)> sink) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->sink = std::move(sink);
}

ZorEmuState ZorEmu::state() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->st;
}

void ZorEmu::set_frequency_hz(uint32_t hz) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  (impl_->st.vfo_b ? impl_->st.freq_b : impl_->st.freq_a) = hz;
}

// Each VFO keeps its own frequency; this only selects which one the block and set_frequency_hz
// use.
void ZorEmu::set_vfo_b(bool b) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.vfo_b = b;
}

void ZorEmu::set_mode(int mode) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.mode = mode & 0x0F;
}

void ZorEmu::set_offsets(int mode_offset, int shift_offset) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.mode_offset = mode_offset;
  impl_->st.shift_offset = shift_offset;
}

void ZorEmu::set_squelch(int level) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.squelch = level & 0x0F;
}

void ZorEmu::set_antenna(int antenna) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.antenna = antenna ? 1 : 0;
}

void ZorEmu::set_signal(int bin, int level) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.signal_bin = bin;
  impl_->st.signal_level = level;
}

// Transmits with the voice drive; the tune carrier comes only from the TX2; command.
void ZorEmu::set_tx(bool on) {
  std::unique_lock<std::mutex> lk(impl_->mu);
  impl_->set_tx_locked(lk, on, false);
}

void ZorEmu::set_refuse_carrier(bool refuse) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->refuse_carrier = refuse;
}

void ZorEmu::set_silent(bool silent) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->silent = silent;
}

void ZorEmu::inject_raw(const std::vector<uint8_t>& bytes) {
  Impl& m = *impl_;
  // Only the device thread writes the line, so these bytes fall between whole frames. They are
  // captured by value because the caller's vector may be gone by then.
  m.dev.post([&m, bytes] { m.dev.write(bytes.data(), bytes.size()); });
}

void ZorEmu::unplug() {
  Impl& m = *impl_;
  m.dev.unplug();
  // Drops a half-received command, which would otherwise join the first bytes after plugging back.
  // It is posted because rx belongs to the device thread.
  m.dev.post([&m] { m.rx.clear(); });
}

bool ZorEmu::plug() { return impl_->dev.plug(); }

std::vector<std::string> ZorEmu::commands() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->cmds;
}

// Returns the index of the first match at or after from, or -1 on timeout. A command already
// logged counts at once, so pass the last result plus one to wait for the next: after a match at
// 4, from = 5.
long ZorEmu::wait_command(const std::string& text, int timeout_ms, size_t from) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  long found = -1;
  impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
    for (size_t i = from; i < impl_->cmds.size(); ++i)
      if (impl_->cmds[i] == text) {
        found = long(i);
        return true;
      }
    return false;
  });
  return found;
}

uint64_t ZorEmu::blocks_sent() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->blocks;
}

}  // namespace zjsim
