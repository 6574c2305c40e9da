// Emulated FT-817 family CAT port (see ft817_emu.h), on a PtyDevice: its
// device thread reads the five-byte commands and writes the replies.
#include "ft817_emu.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "pty_line.h"

namespace zjsim {

namespace {
// on_tick is null here, so this only caps how long the device thread sleeps in poll; incoming
// bytes and posted work wake it sooner.
constexpr int kTickMs = 50;
constexpr uint8_t kOpReadFreq = 0x03;
}  // namespace

// Packs tens of hertz as four BCD bytes, most significant first, then the mode as given. 14074250
// Hz becomes 1407425, filled from out[3] backwards: 01 40 74 25. The last hertz digit is dropped.
void ft817_reply_bytes(uint32_t hz, uint8_t mode, uint8_t out[5]) {
  uint32_t v = (hz / 10) % 100000000u;  // eight digits of 10 Hz
  for (int i = 3; i >= 0; --i) {
    const uint8_t lo = uint8_t(v % 10);
    v /= 10;
    const uint8_t hi = uint8_t(v % 10);
    v /= 10;
    out[i] = uint8_t(hi << 4 | lo);
  }
  out[4] = mode;
}

struct Ft817Emu::Impl {
  Ft817EmuOptions opts;
  PtyDevice dev;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::mt19937 rng;  // device thread
  uint8_t cmd[5] = {};
  // Bytes of cmd filled so far, 0 to 4 between calls of on_bytes, so a command may arrive split
  // over several reads.
  int have = 0;      // device thread

  // Under mu.
  uint32_t freq_hz = 7100000;
  uint8_t mode = 1;
  int non_bcd = 0, short_n = 0;
  bool silent = false;
  uint64_t requests = 0, replies = 0;

  explicit Impl(const Ft817EmuOptions& o) : opts(o), dev(o.link_path), rng(o.seed) {}

  // One frequency request in: the reply, or nothing.
  std::vector<uint8_t> answer() {
    std::lock_guard<std::mutex> lk(mu);
    // Counted before the silent check, so wait_requests also wakes for a request that gets no
    // reply.
    ++requests;
    cv.notify_all();
    if (silent) return {};
    uint8_t b[5];
    ft817_reply_bytes(freq_hz, mode, b);
    std::vector<uint8_t> out(b, b + 5);
    if (non_bcd > 0) {
      --non_bcd;
      // 0xA is no decimal digit: 0x71 goes out as 0x7A. The byte is among the first three, so a
      // reply that is also cut short still carries it.
      out[1] = uint8_t((out[1] & 0xF0) | 0x0A);
    }
    if (short_n > 0) {
      --short_n;
      out.resize(3);
    }
    ++replies;
    return out;
  }

  void on_bytes(const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      cmd[have++] = data[i];
      if (have < 5) continue;
      have = 0;
      if (cmd[4] != kOpReadFreq) continue;  // the unit uses no other command
      std::vector<uint8_t> out = answer();
      if (out.empty()) continue;
      // Sleeps on the device thread without mu: setters still get through, but later commands wait
      // their turn.
      if (opts.reply_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opts.reply_delay_ms));
      dev.write(out.data(), out.size());
    }
  }
};

Ft817Emu::Ft817Emu() : Ft817Emu(Ft817EmuOptions{}) {}
Ft817Emu::Ft817Emu(const Ft817EmuOptions& opts) : impl_(std::make_unique<Impl>(opts)) {}
Ft817Emu::~Ft817Emu() { stop(); }

bool Ft817Emu::start() {
  Impl& m = *impl_;
  return m.dev.start({[&m](const uint8_t* d, size_t n) { m.on_bytes(d, n); }, nullptr}, kTickMs);
}

void Ft817Emu::stop() { impl_->dev.stop(); }
std::string Ft817Emu::path() const { return impl_->dev.path(); }
std::string Ft817Emu::last_error() const { return impl_->dev.last_error(); }

void Ft817Emu::set_frequency_hz(uint32_t hz) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Cut to the 10 Hz step of the reply, so frequency_hz() returns what the unit can read: 7100009
  // is kept as 7100000.
  impl_->freq_hz = hz / 10 * 10;
}

uint32_t Ft817Emu::frequency_hz() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->freq_hz;
}

void Ft817Emu::set_mode(uint8_t mode) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->mode = mode;
}

void Ft817Emu::inject_non_bcd(int n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->non_bcd = n;
}

void Ft817Emu::inject_short(int n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->short_n = n;
}

void Ft817Emu::set_silent(bool silent) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->silent = silent;
}

void Ft817Emu::inject_junk(int n) {
  Impl& m = *impl_;
  // rng and the line belong to the device thread, so the junk is made and written there; a
  // negative n gives no bytes.
  m.dev.post([&m, n] {
    std::vector<uint8_t> j(size_t(std::max(n, 0)));
    for (auto& b : j) b = uint8_t(m.rng());
    m.dev.write(j.data(), j.size());
  });
}

void Ft817Emu::unplug() {
  Impl& m = *impl_;
  m.dev.unplug();
  m.dev.post([&m] { m.have = 0; });  // a command cut by the unplugging is gone
}

bool Ft817Emu::plug() { return impl_->dev.plug(); }

uint64_t Ft817Emu::requests() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->requests;
}

uint64_t Ft817Emu::replies() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->replies;
}

bool Ft817Emu::wait_requests(uint64_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  // requests counts from construction and is not reset, so n is a total; one already reached
  // returns true at once.
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return impl_->requests >= n; });
}

}  // namespace zjsim
