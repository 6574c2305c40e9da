// Emulated amplifier controller on a pty (see ctrl_emu.h).
//
// The device thread reads frames up to ';', checks their lower-case check
// digits, applies the command to the controller state, and writes one reply
// framed with upper-case check digits. Refusals use the third character:
// '?' unknown command or bad argument, '!' bad check digits, '&' refused by
// an injected fault.
#include "ctrl_emu.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "ctrl_model.h"

namespace zjsim {

using Clock = std::chrono::steady_clock;

namespace {

// The limit counts the ';' too: 255 bytes and a ';' still make a frame, while a 256th byte that is
// not ';' empties the buffer, and whatever follows starts a new frame.
constexpr size_t kRxMax = 256;        // longest command frame accepted
// Dropping the oldest record also raises log_base, so the positions handed out by log_size() and
// the wait functions stay valid for the records that remain.
constexpr size_t kLogMax = 200000;    // records kept (oldest dropped beyond)
// Also bounds how long the device thread sleeps in poll, so heat and relay switching move on even
// when no command arrives.
constexpr int kIdleTickMs = 20;       // model update period while idle
constexpr int kWriteGiveUpMs = 2000;  // a reader that never drains the line

// Default calibration: the system's built-in constants.
constexpr double kDefK[4] = {5.156579e-6, 3.3262754e-6, 5.5078103e-6, -0.007};

const char kDefaultGs[] = "0000000000";

// False when fewer than n characters follow pos, so a caller may test an argument before reading
// it with num_at.
bool all_digits(const std::string& s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool all_hex(const std::string& s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Decimal value of n digits at pos (checked by all_digits first).
long long num_at(const std::string& s, size_t pos, size_t n) {
  long long v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Hexadecimal value of n digits at pos (checked by all_hex first).
unsigned long hex_at(const std::string& s, size_t pos, size_t n) {
  return std::strtoul(s.substr(pos, n).c_str(), nullptr, 16);
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Cuts the text at 159 characters, because vsnprintf returns the length it would have needed, not
// the length it stored. An encoding error gives an empty string.
std::string fmt(const char* f, ...) {
  char buf[160];
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  if (n < 0) return {};
  return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// 32 bytes of text, zero padded, as 64 upper-case hexadecimal digits.
std::string hex_block(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < 32; ++i) {
    // The 32nd byte stays zero whatever the length of the text, so at most 31 characters are kept.
    // The 120 W model name is exactly 31 characters long.
    unsigned char b = i < text.size() && i < 31 ? static_cast<unsigned char>(text[i]) : 0;
    out += fmt("%02X", b);
  }
  return out;
}

}  // namespace

// Bitwise CRC-8 with the reflected polynomial 0x8C, lowest bit first, starting from zero. The
// single byte 0x01 gives 0x5E, and empty input gives 0. Both directions of the line use it, over
// the message with its ';'.
uint8_t ctrl_crc8(const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint8_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t byte = p[i];
    for (int b = 0; b < 8; ++b) {
      if ((crc ^ byte) & 1)
        crc = static_cast<uint8_t>((crc >> 1) ^ 0x8C);
      else
        crc = static_cast<uint8_t>(crc >> 1);
      byte = static_cast<uint8_t>(byte >> 1);
    }
  }
  return crc;
}

// Puts the two check digits in front of the message. The lower-case form is the one a strict
// emulator accepts as a command; replies carry the upper-case form.
std::string ctrl_frame(const std::string& msg, bool upper) {
  uint8_t c = ctrl_crc8(msg.data(), msg.size());
  return fmt(upper ? "%02X" : "%02x", c) + msg;
}

struct CtrlEmu::Impl {
  CtrlEmuOptions opts;

  // One lock covers the model, the log and the injected faults. It is not recursive, so a method
  // holding it must not call another public method that takes it.
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // log growth and replies written

  // Everything below is guarded by mu.
  CtrlEmuState st;
  CtrlEmuCounters cnt;
  std::deque<CtrlCmdRecord> log;
  // A record's position is log_base plus its index in log, so it does not shift when older records
  // go. With 10 dropped, log[0] is position 10.
  size_t log_base = 0;  // records dropped from the front of log

  CtrlTunerParams tuner;
  CtrlLoad loads[kCtrlBands];          // antenna load of each band
  // Read only while relay_word differs from tune_word; a later tune word moves it on, so the
  // contacts then go straight to the newest setting.
  Clock::time_point relay_due{};       // when the last tune word reaches the contacts
  CtrlPowerParams power;
  CtrlThermalParams thermal;
  CtrlThermal therm;
  // Order: forward, reflected, input, then the share of forward power taken off the reflected
  // power before it is turned into a raw reading.
  double k[4] = {kDefK[0], kDefK[1], kDefK[2], kDefK[3]};
  double swr_trip = 3.0;
  double swr_trip_min_fwd_w = 10.0;
  bool rx_path = false;
  bool instant = false;
  int reply_delay_ms = 2;
  std::string version = "1.00.00";

  // Replies still to be spoiled in each way, or bytes of noise still to send. handle_frame and
  // run() count them down or zero them as they are used up.
  int drop_n = 0, crc_n = 0, err_n = 0, garbage_prefix_n = 0, garbage_now_n = 0;
  int garbage_each_n = 0, garbage_each_replies = 0, random_n = 0;
  Clock::time_point silence_until{};
  // The zero time point means that no update has been made since start(), so the first one adds no
  // heat for the time before it.
  Clock::time_point last_update{};
  // Must never be zero, since the shift-and-xor steps of next_rand() would then yield zero for
  // good; the constructor turns a seed of 0 into 1.
  uint32_t rng = 1;
  uint64_t noise_rng = 1;  // reading noise, apart from the line-noise bytes
  int raw[7] = {0, 0, 0, 0, 0, 0, 0};  // input, fwd, refl, current, temp1, temp2, peak

  // Thread and line; written by start/stop only (under mu), read by the thread.
  int master = -1;
  int slave = -1;
  int wake[2] = {-1, -1};
  std::string slave_path;
  std::string last_error;
  std::thread th;
  std::atomic<bool> stopping{false};
  std::atomic<bool> alive{false};
  std::string rx;  // device thread only

  // Sets the command state to power-up values (test inputs and heat stay).
  void power_up() {
    // Starting from a fresh state puts the thresholds, latches, relay word and switches back to
    // their defaults. Fields of Impl outside st, such as loads, calibration, log, counters and
    // pending faults, are not touched, apart from the ratings set by apply_variant().
    CtrlEmuState fresh;
    fresh.drive_w = st.drive_w;
    fresh.load_r = st.load_r;
    fresh.load_x = st.load_x;
    fresh.freq_hz = st.freq_hz;
    fresh.variant_w = st.variant_w;
    fresh.gs_text = kDefaultGs;
    st = fresh;
    apply_variant();
  }

  // Copies the variant's ratings into the power model. Must follow each change of variant_w, or
  // compute() goes on with the old full-scale power and supply voltage.
  void apply_variant() {
    power.full_scale_w = st.variant_w == 120 ? 120.0 : 60.0;
    power.supply_v = st.variant_w == 120 ? 28.0 : 13.8;
  }

  uint32_t next_rand() {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  }

  // n line-noise bytes, never ';'.
  std::string garbage(int n) {
    std::string g;
    for (int i = 0; i < n; ++i) {
      char c = static_cast<char>(next_rand() & 0xFF);
      // A ';' in the noise would end a frame for the reader, so noise ahead of a reply would
      // become a frame of its own.
      if (c == ';') c = '#';
      g += c;
    }
    return g;
  }

  // Any of these keeps the amplifier stage off in compute() and sets bit 2 of status_b. The mask
  // leaves out bit 7, the place of the restart flag, which is no fault.
  bool engaged() const { return st.protection_on || st.swr_tripped || (st.latched_c & 0x7F); }

  // Brings temperatures, readings, trips and status bytes up to now.
  void update_model(Clock::time_point now) {
    // The step uses the dissipation left by the previous compute(), which is the power that held
    // during the elapsed time, so it has to run before the new one. At a thermal speed of 10, a 20
    // ms tick counts as 0.2 s. A speed of 0 stops this heating, but advance_thermal_s() still
    // works.
    if (last_update != Clock::time_point{} && opts.thermal_speed > 0) {
      double dt = std::chrono::duration<double>(now - last_update).count() * opts.thermal_speed;
      ctrlm_thermal_step(thermal, therm, st.dissipated_w, st.fan_pct, dt);
    }
    last_update = now;
    if (st.relay_word != st.tune_word && now >= relay_due) st.relay_word = st.tune_word;
    compute();
  }

  // Recomputes readings from the present state; latches trips.
  void compute() {
    const double f = static_cast<double>(st.freq_hz);
    // The load depends on the band of the current frequency, and the tuner is worked out with
    // relay_word, not tune_word: a new setting has no effect until the contacts have moved.
    std::complex<double> load = ctrlm_load_z(loads[ctrlm_band_of(f)], f);
    st.load_r = load.real();
    st.load_x = load.imag();
    std::complex<double> zin = ctrlm_tuner_zin(tuner, st.relay_word, f, load);
    double g = ctrlm_gamma(zin, tuner.z0_ohm);
    st.swr = ctrlm_swr(g);
    CtrlPowerIn in;
    in.drive_w = st.drive_w;
    in.attenuator_step = st.attenuator;
    in.gamma = g;
    // Faults latched earlier already keep the stage off here, so the limits below are checked only
    // while it is really on and driven.
    in.stage_on = !st.amp_bypass && !engaged();
    CtrlPowerOut out = ctrlm_power(power, in);
    if (in.stage_on && st.drive_w >= kCtrlTxMinW) {
      // The limits are compared with raw readings free of the added noise, so reading noise cannot
      // cause a trip. The default correction is negative, so it adds: 50 W forward and 1 W
      // reflected are converted as 1.35 W.
      int r_in = ctrlm_power_raw(out.input_w, k[2]);
      int r_fwd = ctrlm_power_raw(out.forward_w, k[0]);
      int r_refl = ctrlm_power_raw(out.reflected_w - k[3] * out.forward_w, k[1]);
      int r_cur = ctrlm_current_raw(out.current_a);
      // Each limit trips only when exceeded, not when equalled. The thresholds stand in the order
      // input, forward, reflected, current, as "TS" sends them. The bits are only ever set here,
      // so a fault outlasts its cause until "CP" or a power-up clears it.
      if (r_cur > st.thresholds[3]) st.latched_c |= 0x01;
      if (r_refl > st.thresholds[2]) st.latched_c |= 0x02;
      if (r_fwd > st.thresholds[1]) st.latched_c |= 0x04;
      if (r_in > st.thresholds[0]) st.latched_c |= 0x20;
      // The forward-power minimum keeps a poor match at very low power from tripping. After "MP0;"
      // the hold blocks this trip until "MP1;", "TS" or a power-up lifts it.
      if (!st.swr_trip_held && st.swr > swr_trip && out.forward_w >= swr_trip_min_fwd_w) st.swr_tripped = true;
      if (engaged()) {
        // A trip takes the stage off at once; the drive passes through.
        in.stage_on = false;
        out = ctrlm_power(power, in);
      }
    }
    st.input_w = out.input_w;
    st.forward_w = out.forward_w;
    st.reflected_w = out.reflected_w;
    st.current_a = out.current_a;
    st.dissipated_w = out.dissipated_w;
    st.temp1_c = therm.board_c;
    st.temp2_c = therm.sink_c;

    // Taken after the trip check, so in the very call that trips, the readings already show the
    // stage off while the latched bits tell why. The peak reading is simply the forward one.
    raw[0] = ctrlm_power_raw(out.input_w, k[2]);
    raw[1] = ctrlm_power_raw(out.forward_w, k[0]);
    raw[2] = ctrlm_power_raw(noisy_reflected(out) - k[3] * out.forward_w, k[1]);
    raw[3] = ctrlm_current_raw(out.current_a);
    raw[4] = ctrlm_temp_raw(therm.board_c);
    raw[5] = ctrlm_temp_raw(therm.sink_c);
    raw[6] = raw[1];

    // Bit 0 is the receive path, and bits 2 and 3 hold the two attenuator bits: "AT10;" gives
    // attenuator 2 and so sets 0x08.
    st.status_a = static_cast<uint8_t>((rx_path ? 1 : 0) | ((st.attenuator & 1) ? 4 : 0) |
                                       ((st.attenuator & 2) ? 8 : 0));
    // Built after the trips, so a fault latched in this call shows at once.
    st.status_b = static_cast<uint8_t>((st.drive_w >= kCtrlTxMinW ? 1 : 0) |
                                       (st.swr_tripped ? 2 : 0) | (engaged() ? 4 : 0) |
                                       (st.amp_bypass ? 8 : 0));
    st.status_c = static_cast<uint8_t>((st.latched_c & 0x7F) | (st.restart_flag ? 0x80 : 0));
  }

  // Reflected watts as read, the SWR they give off by up to reading_noise.
  double noisy_reflected(const CtrlPowerOut& out) {
    // The negated tests also catch NaN. Without forward power there is no ratio to disturb, so the
    // value passes unchanged and the generator does not advance.
    if (!(opts.reading_noise > 0) || !(out.forward_w > 0)) return out.reflected_w;
    noise_rng = noise_rng * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits divided by 2^52 give 0 up to just below 2, so u lies from -1 to just below
    // 1.
    const double u = double(noise_rng >> 11) / double(1ull << 52) - 1.0;
    const double g = std::sqrt(std::clamp(out.reflected_w / out.forward_w, 0.0, 1.0));
    // Full reflection means an infinite SWR, and the next line would divide by zero.
    if (!(g < 1.0)) return out.reflected_w;
    // The noise is applied to the SWR and then turned back into watts. With 50 W forward and 2 W
    // reflected, g is 0.2 and the SWR 1.5; noise of 0.02 with u at 0.5 makes it 1.515, which is
    // about 2.10 W reflected. An SWR pushed to 1 or below counts as no reflection.
    const double swr = (1.0 + g) / (1.0 - g) * (1.0 + opts.reading_noise * u);
    const double gn = swr > 1.0 ? (swr - 1.0) / (swr + 1.0) : 0.0;
    return out.forward_w * gn * gn;
  }

  std::string status_reply() const {
    // status_c goes out low digit first, so 0x84 is sent as "48". The "00" is fixed, and the peak
    // reading comes last.
    return fmt("ST%X%X%04d%04d%04d%04d%04d%04d%X%X00%04d;", st.status_a & 0xF,
               st.status_b & 0xF, raw[0], raw[1], raw[2], raw[3], raw[4], raw[5],
               st.status_c & 0xF, (st.status_c >> 4) & 0xF, raw[6]);
  }

  // Block 0 is the model, 1 the serial number, and anything else the region and power class; "ER"
  // lets only 0 to 2 through.
  std::string identity(int block) const {
    if (block == 0)
      return hex_block(st.variant_w == 120 ? "ZJ-AMP120 controller (emulated)"
                                           : "ZJ-AMP60 controller (emulated)");
    if (block == 1) return hex_block("SN EMU-000001");
    // Region byte '0' (EU), then the power-class byte '0' (60 W) or '1' (120 W).
    std::string b = "0";
    b += st.variant_w == 120 ? '1' : '0';
    return hex_block(b);
  }

  // Applies one checked command (';' included) and returns its reply message.
  std::string apply(const std::string& msg) {
    // The message must end in ';', which is cut off unchecked. A command with an empty argument is
    // a query where one exists; an accepted setting is mostly echoed, and a refused one changes
    // nothing. The caller runs compute() afterwards, so most branches only store values.
    std::string body = msg.substr(0, msg.size() - 1);
    std::string cmd = body.substr(0, 2);
    std::string a = body.size() > 2 ? body.substr(2) : std::string();
    std::string refuse = cmd + "?;";
    if (cmd == "ST") return a.empty() ? status_reply() : refuse;
    if (cmd == "FM") {
      if (!a.empty()) return refuse;
      // Capped so that the reply always has 11 digits: 14074000 Hz gives "FM100014074000;".
      unsigned long long f = std::min<unsigned long long>(st.freq_hz, 99999999999ULL);
      return fmt("FM1%011llu;", f);
    }
    if (cmd == "VS") return a == "M" ? "VSM" + version + ";" : refuse;
    if (cmd == "SA") {
      if (a.empty()) return fmt("SA%d;", st.antenna);
      if (a.size() != 1 || a[0] < '1' || a[0] > '3') return refuse;
      st.antenna = a[0] - '0';
      return msg;
    }
    if (cmd == "AN") {
      if (a.empty()) return fmt("AN%d;", st.antenna_input);
      if (!(a.size() == 1 && all_digits(a, 0, 1))) return refuse;
      st.antenna_input = a[0] - '0';
      return msg;
    }
    if (cmd == "FA") {
      if (!(a.size() == 11 && all_digits(a, 0, 11))) return refuse;
      // Kept apart from freq_hz: the frequency that "FM" reports and the model uses does not
      // follow this command.
      st.fa_hz = static_cast<uint64_t>(num_at(a, 0, 11));
      return msg;
    }
    if (cmd == "MT") {
      if (a.empty()) return fmt("MT1%08X;", st.tune_word);
      if (!(a.size() == 9 && a[0] == '1' && all_hex(a, 1, 8))) return refuse;
      // A query returns the new word at once, even while relay_word still holds the old one.
      st.tune_word = static_cast<uint32_t>(hex_at(a, 1, 8));
      // The relays follow after their switching time; until then the old setting holds.
      if (tuner.relay_ms > 0)
        relay_due = Clock::now() + std::chrono::microseconds(int64_t(tuner.relay_ms * 1000.0));
      else
        st.relay_word = st.tune_word;
      // Rebuilt from the stored number, so lower-case digits come back in upper case:
      // "MT10000abcd;" is answered with "MT10000ABCD;".
      return fmt("MT1%08X;", st.tune_word);
    }
    if (cmd == "FS") {
      if (!(a.size() == 5 && all_digits(a, 0, 5))) return refuse;
      st.fs_input = a[0] - '0';
      st.fs_period = static_cast<int>(num_at(a, 1, 4));
      return msg;
    }
    if (cmd == "CP") {
      // The four digits are checked for form only; their value does not select which faults are
      // cleared. If the overload is still there, the compute() after this command latches it
      // again.
      if (!(a.size() == 4 && all_hex(a, 0, 4))) return refuse;
      // Clears every latched fault; the restart bit waits for "MR0;".
      st.latched_c = 0;
      st.swr_tripped = false;
      return msg;
    }
    if (cmd == "AT") {
      if (!(a.size() == 2 && (a[0] == '0' || a[0] == '1') && (a[1] == '0' || a[1] == '1')))
        return refuse;
      // Two binary digits, high one first: "AT10;" gives step 2 and "AT11;" step 3.
      st.attenuator = (a[0] - '0') * 2 + (a[1] - '0');
      return msg;
    }
    if (cmd == "MP" || cmd == "AB") {
      if (!(a.size() == 1 && (a[0] == '0' || a[0] == '1'))) return refuse;
      (cmd == "MP" ? st.protection_on : st.amp_bypass) = a[0] == '1';
      if (cmd == "MP") {
        // Protection off: an SWR trip neither stays latched nor latches anew.
        st.swr_trip_held = a[0] == '0';
        if (st.swr_trip_held) st.swr_tripped = false;
      }
      return msg;
    }
    if (cmd == "TS" || cmd == "PS") {
      if (!(a.size() == 16 && all_digits(a, 0, 16))) return refuse;
      int* dst = cmd == "TS" ? st.thresholds : st.ps;
      // Sending new thresholds arms the SWR trip again after "MP0;" without switching protection
      // on; "PS" has no such effect.
      if (cmd == "TS") st.swr_trip_held = false;
      for (int i = 0; i < 4; ++i) dst[i] = static_cast<int>(num_at(a, 4 * i, 4));
      return msg;
    }
    if (cmd == "GM") {
      if (!(a.size() == 8 && all_digits(a, 0, 8))) return refuse;
      st.gm[0] = static_cast<int>(num_at(a, 0, 4));
      st.gm[1] = static_cast<int>(num_at(a, 4, 4));
      return msg;
    }
    if (cmd == "FN") {
      if (!(a.size() == 4 && a[0] == '1' && all_digits(a, 1, 3))) return refuse;
      int pct = static_cast<int>(num_at(a, 1, 3));
      // Three digits reach 999, so the percentage needs its own limit. "FN1045;" sets 45, which
      // the next thermal step uses.
      if (pct > 100) return refuse;
      st.fan_pct = pct;
      return msg;
    }
    if (cmd == "SF") {
      if (!(a.size() == 7 && all_hex(a, 0, 7))) return refuse;
      st.filter_arg = a;
      // Only the last two of the seven digits form the mask: "SF000001F;" gives 31. The whole
      // argument is kept as text beside it.
      st.filter_mask = static_cast<int>(hex_at(a, 5, 2));
      return msg;
    }
    if (cmd == "MR") {
      if (a == "0") {
        st.restart_flag = false;
        return msg;
      }
      if (a == "1") {
        // Only records the request; the state is not reset and answers go on as before.
        st.reset_for_update = true;
        return msg;
      }
      return refuse;
    }
    if (cmd == "GS") {
      if (a.empty()) return "GS" + st.gs_text + ";";
      // Only the length is checked, and the ten characters are stored and returned as they came.
      if (a.size() != 10) return refuse;
      st.gs_text = a;
      return msg;
    }
    if (cmd == "ER") {
      if (!(a.size() == 4 && a.compare(0, 3, "000") == 0 && a[3] >= '0' && a[3] <= '2'))
        return refuse;
      // The reply repeats the four digits and adds the block's 64 hexadecimal digits before the
      // ';'.
      return "ER000" + std::string(1, a[3]) + identity(a[3] - '0') + ";";
    }
    if (cmd == "TU") {
      if (a.empty()) return fmt("TU%d;", st.tuner_state);
      if (!(a.size() == 1 && all_digits(a, 0, 1))) return refuse;
      st.tuner_state = a[0] - '0';
      return msg;
    }
    return refuse;
  }

  // Handles one frame (';' included); returns the bytes to write ("" = none)
  // and sets delay_ms. Called with mu held.
  std::string handle_frame(const std::string& frame, int& delay_ms) {
    delay_ms = instant ? 0 : reply_delay_ms;
    // A lone ';' or one character and ';' is ignored without being counted or logged.
    if (frame.size() < 3) return {};  // no message after the check digits
    Clock::time_point now = Clock::now();
    ++cnt.commands;
    std::string check = frame.substr(0, 2);
    std::string msg = frame.substr(2);
    std::string want = fmt("%02x", ctrl_crc8(msg.data(), msg.size()));
    bool ok = check == want;
    // The relaxed check accepts upper-case and mixed digits as well, but the value must still be
    // right.
    if (!ok && !opts.strict_lower_crc)
      ok = std::tolower(static_cast<unsigned char>(check[0])) == want[0] &&
           std::tolower(static_cast<unsigned char>(check[1])) == want[1];
    // Logged before silence and faults are looked at, so a test can see a command that got no
    // answer. Messages keep their ';' but not their check digits.
    log.push_back({msg, ok});
    if (log.size() > kLogMax) {
      log.pop_front();
      ++log_base;
    }
    cv.notify_all();

    // During silence a command is counted and logged but neither applied nor answered, and it uses
    // up none of the injected faults.
    if (now < silence_until) {
      ++cnt.silenced;
      return {};
    }
    // Brings heat and relays up to date first, so a status reply describes the moment the command
    // arrived, not the last tick.
    update_model(now);

    std::string letters = "??";
    if (msg.size() >= 3 && std::isupper(static_cast<unsigned char>(msg[0])) &&
        std::isupper(static_cast<unsigned char>(msg[1])))
      letters = msg.substr(0, 2);

    std::string reply;
    // Bad check digits come first: such a command is not applied and does not use up an injected
    // refusal.
    if (!ok) {
      ++cnt.bad_crc;
      reply = letters + "!;";
    } else if (err_n > 0) {
      --err_n;
      reply = letters + "&;";
    } else {
      reply = apply(msg);
      compute();  // a changed tune word, pad or bypass acts at once
    }

    // Decided after the command has taken effect, so a drop acts like a reply lost on the line:
    // the state has changed though the sender hears nothing.
    if (drop_n > 0) {
      --drop_n;
      ++cnt.dropped;
      return {};
    }
    uint8_t c = ctrl_crc8(reply.data(), reply.size());
    if (crc_n > 0) {
      --crc_n;
      // For example 0x3C becomes 0x66. Neither half of 0x5A is zero, so no digit can stay the
      // same.
      c ^= 0x5A;  // both digits change
    }
    std::string out;
    // The one-time prefix and the repeated one can both stand before the same reply, the one-time
    // bytes first.
    if (garbage_prefix_n > 0) {
      out = garbage(garbage_prefix_n);
      garbage_prefix_n = 0;
    }
    if (garbage_each_replies > 0) {
      --garbage_each_replies;
      out += garbage(garbage_each_n);
    }
    if (random_n > 0) {
      --random_n;
      std::string noise;
      // Between 8 and 47 bytes. Unlike garbage(), these may contain ';', so the reader may see
      // several broken frames. The command itself has been applied.
      int len = 8 + static_cast<int>(next_rand() % 40);
      for (int i = 0; i < len; ++i) noise += static_cast<char>(next_rand() & 0xFF);
      return out + noise + ";";
    }
    out += fmt("%02X", c) + reply;
    return out;
  }

  // Writes all bytes to the master side; false if the line stays full.
  bool write_line(const std::string& bytes) {
    // Runs without mu, since a reader that does not drain the line can hold it up for two seconds.
    // On failure part of the bytes may already have gone out.
    size_t off = 0;
    Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(kWriteGiveUpMs);
    while (off < bytes.size()) {
      ssize_t n = ::write(master, bytes.data() + off, bytes.size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Reached when the line is full. With the 20 ms poll below, stop() does not have to wait for
      // the full time-out.
      if (stopping.load() || Clock::now() > give_up) return false;
      pollfd p{master, POLLOUT, 0};
      ::poll(&p, 1, 20);
    }
    return true;
  }

  void run() {
    char buf[256];
    while (!stopping.load()) {
      pollfd fds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int pr = ::poll(fds, 2, kIdleTickMs);
      if (stopping.load()) break;
      if (pr > 0 && (fds[1].revents & POLLIN)) {
        // The pipe does not block, so this reads until it is empty; a byte left behind would make
        // each following poll return at once.
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      std::string noise;
      {
        // The noise is made under the lock but written after it is released, so a full line does
        // not block the other threads' calls.
        std::lock_guard<std::mutex> lk(mu);
        if (garbage_now_n > 0) {
          noise = garbage(garbage_now_n);
          garbage_now_n = 0;
        }
        update_model(Clock::now());
      }
      if (!noise.empty()) write_line(noise);
      if (pr > 0 && (fds[0].revents & POLLIN)) {
        ssize_t n = ::read(master, buf, sizeof buf);
        // One read may bring several frames or part of one; rx keeps the rest for the next pass. A
        // failed read gives a negative n and skips the loop.
        for (ssize_t i = 0; i < n && !stopping.load(); ++i) {
          rx += buf[i];
          if (buf[i] != ';') {
            if (rx.size() >= kRxMax) {
              std::lock_guard<std::mutex> lk(mu);
              ++cnt.overflow;
              rx.clear();
            }
            continue;
          }
          std::string frame;
          frame.swap(rx);
          int delay_ms = 0;
          std::string out;
          {
            std::lock_guard<std::mutex> lk(mu);
            out = handle_frame(frame, delay_ms);
          }
          if (out.empty()) continue;
          // The delay runs without the lock, so tests can change settings meanwhile. Further
          // frames wait their turn, and replies keep the order of the commands.
          if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          if (write_line(out)) {
            std::lock_guard<std::mutex> lk(mu);
            // Counted only once all bytes are written, which is what wait_replies() relies on;
            // dropped and silenced replies do not count.
            ++cnt.replies;
            cv.notify_all();
          }
        }
      } else if (pr > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
        // Only while nobody holds the slave; wait instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleTickMs));
      }
    }
  }

  // Wakes the device thread from poll before its tick ends. The result is ignored because a full
  // pipe already holds a wake-up.
  void poke() {
    if (wake[1] >= 0) {
      char c = 1;
      ssize_t r = ::write(wake[1], &c, 1);
      (void)r;
    }
  }

  // Returns the position of the first matching record at or after from, or -1 on time-out. Records
  // with bad check digits never match.
  long wait_match(const std::string& text, bool prefix, int timeout_ms, size_t from) const {
    std::unique_lock<std::mutex> lk(mu);
    long found = -1;
    // Positions below log_base are gone, so with 10 dropped a search from 3 starts at 10.
    size_t scanned = std::max(from, log_base);
    auto pred = [&] {
      for (; scanned < log_base + log.size(); ++scanned) {
        const CtrlCmdRecord& r = log[scanned - log_base];
        if (!r.crc_ok) continue;
        if (prefix ? r.text.compare(0, text.size(), text) == 0 : r.text == text) {
          found = static_cast<long>(scanned);
          return true;
        }
      }
      return false;
    };
    // The log is searched before any waiting, so a command that came earlier is found at once,
    // even with a time-out of 0.
    cv.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)), pred);
    return found;
  }
};

CtrlEmu::CtrlEmu() : CtrlEmu(CtrlEmuOptions{}) {}

// The order matters: variant and ambient temperature are set before power_up(), which carries the
// variant into the power model, and compute() comes last so that readings exist before the first
// command. Any variant other than 120 becomes 60.
CtrlEmu::CtrlEmu(const CtrlEmuOptions& opts) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.opts = opts;
  m.instant = opts.instant;
  m.reply_delay_ms = std::max(opts.reply_delay_ms, 0);
  m.rng = opts.seed ? opts.seed : 1;
  // Zero is allowed here, because this generator adds a constant at each step and so leaves zero
  // by itself.
  m.noise_rng = opts.seed;
  ctrlm_relay_tolerance(m.tuner.relays, opts.relay_tolerance, opts.seed);
  m.st.variant_w = opts.variant_w == 120 ? 120 : 60;
  m.thermal.ambient_c = opts.ambient_c;
  m.therm.sink_c = m.therm.board_c = opts.ambient_c;
  m.power_up();
  m.compute();
}

// The device thread works on the Impl object, so it must have ended before that is destroyed.
CtrlEmu::~CtrlEmu() { stop(); }

// Returns true without doing anything when already running. The lock is held throughout, so the
// new thread cannot touch the model until the setup is complete.
bool CtrlEmu::start() {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lk(m.mu);
  if (m.alive.load()) return true;
  auto fail = [&](const char* what) {
    // Reads errno before the close calls below can change it.
    m.last_error = std::string(what) + ": " + std::strerror(errno);
    if (m.master >= 0) ::close(m.master);
    if (m.slave >= 0) ::close(m.slave);
    for (int& fd : m.wake) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    m.master = m.slave = -1;
    m.slave_path.clear();
    return false;
  };
  m.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m.master < 0) return fail("posix_openpt");
  if (::grantpt(m.master) != 0 || ::unlockpt(m.master) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(m.master, name, sizeof name) != 0) return fail("ptsname_r");
  // Raw mode stops the terminal layer from echoing replies back as commands and from altering or
  // holding back bytes.
  termios t{};
  if (::tcgetattr(m.master, &t) != 0) return fail("tcgetattr");
  ::cfmakeraw(&t);
  if (::tcsetattr(m.master, TCSANOW, &t) != 0) return fail("tcsetattr");
  // Holding the slave open keeps the line up while the system closes and
  // reopens it; this descriptor is never read.
  m.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m.slave < 0) return fail("open slave");
  // write_line() depends on this: a blocking write to a full line would never reach its time-out
  // or notice stop().
  int fl = ::fcntl(m.master, F_GETFL);
  if (fl < 0 || ::fcntl(m.master, F_SETFL, fl | O_NONBLOCK) != 0) return fail("fcntl");
  if (::pipe2(m.wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail("pipe2");
  m.slave_path = name;
  m.last_error.clear();
  // Must be cleared before the thread exists, or run() would leave at once after an earlier
  // stop().
  m.stopping.store(false);
  m.rx.clear();
  // Keeps the time spent stopped from being counted as heating or cooling.
  m.last_update = Clock::time_point{};
  m.alive.store(true);
  m.th = std::thread([&m] { m.run(); });
  return true;
}

void CtrlEmu::stop() {
  Impl& m = *impl_;
  if (!m.alive.load()) return;
  // The flag is set before the wake-up, so the thread finds it when poll returns. The join is made
  // without mu, which the thread itself takes; holding it here could deadlock. The descriptors are
  // closed only once nothing uses them.
  m.stopping.store(true);
  m.poke();
  if (m.th.joinable()) m.th.join();
  std::lock_guard<std::mutex> lk(m.mu);
  ::close(m.master);
  ::close(m.slave);
  ::close(m.wake[0]);
  ::close(m.wake[1]);
  m.master = m.slave = m.wake[0] = m.wake[1] = -1;
  m.alive.store(false);
}

bool CtrlEmu::replug() {
  Impl& m = *impl_;
  // Noted before stop() clears it; the spare terminal below is needed only when there was an old
  // path to avoid.
  const bool was = m.alive.load();
  stop();
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.power_up();
    m.compute();
  }
  if (!was) return start();
  // The old pty's number is taken while the new one is made, so the new line
  // has a path of its own, as a device plugged in anew would.
  int spacer = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool ok = start();
  if (spacer >= 0) ::close(spacer);
  return ok;
}

bool CtrlEmu::running() const { return impl_->alive.load(); }

std::string CtrlEmu::slave_path() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->slave_path;
}

std::string CtrlEmu::last_error() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->last_error;
}

void CtrlEmu::set_drive_w(double watts) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.drive_w = std::isfinite(watts) ? std::max(watts, 0.0) : 0.0;
  impl_->compute();
}

// Gives every band the same load. A resistance that is not finite becomes 50 ohms and a negative
// one 0, whereas set_band_load() turns both into 50.
void CtrlEmu::set_load(double r_ohm, double x_ohm) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  CtrlLoad l;
  l.r_ohm = std::isfinite(r_ohm) ? std::max(r_ohm, 0.0) : 50.0;
  l.x_ohm = std::isfinite(x_ohm) ? x_ohm : 0.0;
  for (CtrlLoad& b : impl_->loads) b = l;
  impl_->compute();
}

void CtrlEmu::set_band_load(int band, const CtrlLoad& load) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // A negative band means the band of the current frequency; one past the end is ignored.
  if (band < 0) band = ctrlm_band_of(static_cast<double>(impl_->st.freq_hz));
  if (band >= kCtrlBands) return;
  CtrlLoad l = load;
  if (!std::isfinite(l.r_ohm) || l.r_ohm < 0) l.r_ohm = 50.0;
  if (!std::isfinite(l.x_ohm)) l.x_ohm = 0.0;
  if (!std::isfinite(l.length_m) || l.length_m < 0) l.length_m = 0.0;
  impl_->loads[band] = l;
  impl_->compute();
}

void CtrlEmu::set_relay_ms(double ms) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Applies from the next tune word; a switch already under way keeps its due time.
  impl_->tuner.relay_ms = std::isfinite(ms) ? std::max(ms, 0.0) : 0.0;
}

CtrlTunerParams CtrlEmu::tuner_params() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->tuner;
}

void CtrlEmu::set_frequency_hz(uint64_t hz) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.freq_hz = hz;
  impl_->compute();
}

void CtrlEmu::set_variant(int watts) {
  // Other values leave the variant as it is, unlike the constructor, which falls back to 60.
  if (watts != 60 && watts != 120) return;
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->st.variant_w = watts;
  impl_->apply_variant();
  impl_->compute();
}

void CtrlEmu::set_calibration(double k_fwd, double k_refl, double k_in, double k_corr) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  double* k = impl_->k;
  k[0] = k_fwd;
  k[1] = k_refl;
  k[2] = k_in;
  k[3] = std::isfinite(k_corr) ? k_corr : 0.0;
  impl_->compute();
}

void CtrlEmu::set_swr_trip(double swr, double min_fwd_w) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Does not recompute, so the new limit first counts at the next command, tick or state() call.
  impl_->swr_trip = swr;
  impl_->swr_trip_min_fwd_w = min_fwd_w;
}

void CtrlEmu::set_nominal_drive_w(double watts) {
  // Written this way to turn away NaN as well as zero and negative values.
  if (!(watts > 0)) return;
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->power.nominal_drive_w = watts;
  impl_->compute();
}

void CtrlEmu::set_ambient_c(double celsius) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // The temperatures do not jump; the new value enters with the next thermal step.
  impl_->thermal.ambient_c = celsius;
}

void CtrlEmu::set_rx_path(bool present) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->rx_path = present;
  impl_->compute();
}

void CtrlEmu::set_firmware_version(const std::string& seven_chars) {
  std::string v = seven_chars.substr(0, 7);
  // The reply always carries seven characters, padded with spaces, and a ';' is replaced because
  // it would end the reply early.
  v.resize(7, ' ');
  std::replace(v.begin(), v.end(), ';', ' ');
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->version = v;
}

void CtrlEmu::set_instant(bool instant) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->instant = instant;
}

void CtrlEmu::advance_thermal_s(double seconds) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Impl& m = *impl_;
  // The first compute() gives the dissipation of the present settings for the step, and the second
  // brings the new temperatures into the readings.
  m.compute();
  ctrlm_thermal_step(m.thermal, m.therm, m.st.dissipated_w, m.st.fan_pct, seconds);
  m.compute();
}

void CtrlEmu::inject_drop(int n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Sets the number rather than adding to it, as the other counted faults do, so 0 cancels what is
  // pending.
  impl_->drop_n = std::max(n, 0);
}

void CtrlEmu::inject_bad_crc(int n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->crc_n = std::max(n, 0);
}

void CtrlEmu::inject_errmark(int n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->err_n = std::max(n, 0);
}

void CtrlEmu::inject_garbage(int n) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->garbage_now_n = std::clamp(n, 0, 4096);
  }
  // Sends the noise right away instead of at the next tick; called after the lock is released, so
  // the woken thread need not wait for it.
  impl_->poke();
}

void CtrlEmu::inject_garbage_prefix(int n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->garbage_prefix_n = std::clamp(n, 0, 4096);
}

void CtrlEmu::inject_garbage_prefix_each(int n, int replies) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->garbage_each_n = std::clamp(n, 0, 4096);
  impl_->garbage_each_replies = std::max(replies, 0);
}

void CtrlEmu::inject_random_replies(int n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->random_n = std::max(n, 0);
}

void CtrlEmu::inject_silence_s(double seconds) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Zero, negative, NaN or infinite ends a silence under way. Longer times are cut to one day,
  // which keeps the conversion to clock ticks in range.
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    impl_->silence_until = Clock::time_point{};
    return;
  }
  impl_->silence_until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::min(seconds, 86400.0)));
}

void CtrlEmu::inject_restart(double boot_s) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->power_up();
    impl_->compute();
  }
  // Called outside the block above because it takes the same lock. With no boot time, a silence
  // already running goes on.
  if (boot_s > 0) inject_silence_s(boot_s);
}

void CtrlEmu::inject_status_c(uint8_t bits) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Bits are added to those already latched, and bit 7 is dropped because the restart flag is kept
  // separately. Any bit set takes the stage off.
  impl_->st.latched_c |= bits & 0x7F;
  impl_->compute();
}

CtrlEmuState CtrlEmu::state() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Includes settings stored without a recompute, but does not advance heat or relay switching;
  // the device thread does that.
  impl_->compute();
  return impl_->st;
}

CtrlEmuCounters CtrlEmu::counters() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->cnt;
}

// Includes commands with bad check digits, unlike commands().
std::vector<CtrlCmdRecord> CtrlEmu::records() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

std::vector<std::string> CtrlEmu::commands() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<std::string> out;
  for (const CtrlCmdRecord& r : impl_->log)
    if (r.crc_ok) out.push_back(r.text);
  return out;
}

size_t CtrlEmu::log_size() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Counts dropped and cleared records too, so the value is the position of the next record. Taken
  // before an action and passed as from, it limits a wait to later commands.
  return impl_->log_base + impl_->log.size();
}

void CtrlEmu::clear_log() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Moving the base keeps positions rising, so one taken before the clearing still points past the
  // old records.
  impl_->log_base += impl_->log.size();
  impl_->log.clear();
}

// The text must match the whole message with its ';', such as "MP0;".
long CtrlEmu::wait_command(const std::string& text, int timeout_ms, size_t from) const {
  return impl_->wait_match(text, false, timeout_ms, from);
}

long CtrlEmu::wait_prefix(const std::string& prefix, int timeout_ms, size_t from) const {
  return impl_->wait_match(prefix, true, timeout_ms, from);
}

// n is a total since the emulator was created, not a number of further replies, so add it to the
// count read beforehand.
bool CtrlEmu::wait_replies(uint64_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                            [&] { return impl_->cnt.replies >= n; });
}

}  // namespace zjsim
