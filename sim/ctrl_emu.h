// Emulated amplifier controller: a device on the far end of a pty that answers
// the controller protocol (CRC-8 framed ASCII), keeps the state the commands
// set, models power, SWR and temperatures, and injects faults on request.
//
// Typical use in a test:
//   zjsim::CtrlEmu emu;            // or CtrlEmu emu(opts)
//   emu.start();                   // opens the pty, starts its thread
//   open_line(emu.slave_path());   // the system under test opens the slave
//   emu.set_drive_w(5.0);
//   emu.wait_command("ST;", 2000); // waits until a status poll arrived
//
// All member functions are thread-safe.
//
// How this controller answers (where the protocol leaves it open):
// - Every reply starts with the command's two letters and carries upper-case
//   check digits. Setting commands are echoed ("SA2;" -> "SA2;").
// - Refusals put a mark third: '?' unknown command or bad argument ("SA7;"
//   -> "SA?;"), '!' bad check digits (also upper-case ones on a command),
//   '&' injected refusal; "??" stands for letters that are not letters.
// - Queries: "ST;" status (37 characters), "FM;" -> "FM1" + 11 digits,
//   "VSM;" -> "VSM" + 7 version characters, "MT;" -> "MT1%08X;", "SA;",
//   "AN;", "GS;" -> "GS" + 10 characters, "TU;", "ER000n;" -> "ER000n" + 64
//   hexadecimal digits (block 2: region byte '0', power-class byte '0'/'1').
// - Status B: bit 0 keyed (drive >= 0.1 W), bit 1 SWR protection latched,
//   bit 2 stage held off (MP1 or any latched fault), bit 3 stand-by ("AB1;").
//   Status C bits 0..5 latch on the "TS" thresholds (current, reflected,
//   forward, -, -, drive) while the stage is on; bit 7 is the restart flag.
//   "CPxxxx;" clears every latched fault; only "MR0;" clears bit 7. While
//   held off or in stand-by the drive passes straight to the tuner.
// - SWR protection trips above SWR 3 with at least 10 W forward
//   (set_swr_trip). "MP0;" (protection off) holds the SWR trip back until
//   the next "MP1;" (protection on, stage held off) or new thresholds
//   ("TS"), so a tuning that sends "CPFFFF;" and "MP0;" sees every SWR.
// - The tuner's relays may be off their nominal values (relay_tolerance,
//   fixed by seed) and the reflected reading may carry noise
//   (reading_noise: the SWR it gives off by up to that share).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ctrl_model.h"

namespace zjsim {

struct CtrlEmuOptions {
  bool instant = false;          // reply at once (benchmarks); else after reply_delay_ms
  int reply_delay_ms = 2;        // processing delay before each reply when not instant
  int variant_w = 60;            // 60 or 120: power class reported and full scale
  bool strict_lower_crc = true;  // command check digits must be lower case (else either case)
  double thermal_speed = 1.0;    // model seconds per wall second; 0 = only advance_thermal_s
  double ambient_c = 25.0;       // ambient and start temperature
  uint32_t seed = 12345;         // garbage byte generator seed (and the relay tolerance's)
  double relay_tolerance = 0.0;  // each tuner relay off its value by up to this share
  double reading_noise = 0.0;    // reflected reading: SWR off by up to this share
};

// Everything the controller holds, and the modelled readings.
struct CtrlEmuState {
  // Set by commands.
  int antenna = 1;              // "SA%d;": 1..3
  int antenna_input = 1;        // "AN%d;": 0..9
  int attenuator = 0;           // step 0..3 ("AT00;".."AT11;": bit 1 = 3 dB pad, bit 0 = 2 dB pad)
  bool amp_bypass = false;      // "AB1;": amplifier by-passed (stand-by)
  bool protection_on = false;   // "MP1;"
  bool swr_trip_held = false;   // "MP0;" until "MP1;" or "TS": no SWR trip latches
  int thresholds[4] = {4095, 4095, 1500, 3700};  // "TS": drive, forward, reflected, current (raw)
  uint32_t tune_word = 0;       // "MT1%08X;": the word last told
  uint32_t relay_word = 0;      // the word the relays are in (tune_word once switched)
  int fan_pct = 0;              // "FN1%03d;"
  std::string filter_arg;       // "SF" argument text, e.g. "3000005"
  int filter_mask = 0;          // its last two hexadecimal digits
  int ps[4] = {0, 0, 0, 0};     // "PS%04d%04d%04d%04d;"
  int gm[2] = {0, 0};           // "GM%04d%04d;"
  int fs_input = 0;             // "FS%01d%04d;": frequency-sensor input
  int fs_period = 0;            //   and period
  uint64_t fa_hz = 0;           // "FA%011lu;": frequency told by the system
  std::string gs_text;          // "GS": 10-character general-settings text
  int tuner_state = 0;          // "TU%d;"
  bool restart_flag = true;     // status C bit 7: set at power-up and restart, cleared by "MR0;"
  bool reset_for_update = false;  // "MR1;" received (controller went to its loader)
  uint8_t latched_c = 0;        // latched protection faults, status C bits 0..6 (cleared by "CP")
  bool swr_tripped = false;     // latched SWR protection, status B bit 1 (cleared by "CP")

  // Set by the test.
  double drive_w = 0.0;         // transceiver drive at the amplifier input
  double load_r = 50.0;         // antenna load at the RF frequency, ohms (from the band's load)
  double load_x = 0.0;
  uint64_t freq_hz = 7100000;   // RF frequency; also what "FM;" reports
  int variant_w = 60;

  // Modelled readings (as of the last model update).
  double input_w = 0.0;         // drive seen by the input sensor (before the pads)
  double forward_w = 0.0;
  double reflected_w = 0.0;
  double swr = 1.0;             // at the tuner input
  double current_a = 0.0;
  double dissipated_w = 0.0;
  double temp1_c = 25.0;        // board sensor
  double temp2_c = 25.0;        // heat-sink sensor
  uint8_t status_a = 0, status_b = 0, status_c = 0;  // as the next "ST" reply reports them
};

struct CtrlEmuCounters {
  uint64_t commands = 0;        // frames with a message received (good and bad check)
  uint64_t replies = 0;         // replies written (injected faulty ones included)
  uint64_t bad_crc = 0;         // commands whose check digits did not match
  uint64_t dropped = 0;         // replies withheld by the drop injection
  uint64_t silenced = 0;        // commands ignored during an injected silence
  uint64_t overflow = 0;        // receive buffer overruns (no ';' in 256 bytes)
};

// One received command, framing removed ("ST;", "MT100012345;").
struct CtrlCmdRecord {
  std::string text;
  bool crc_ok = true;
};

class CtrlEmu {
 public:
  CtrlEmu();
  explicit CtrlEmu(const CtrlEmuOptions& opts);
  ~CtrlEmu();  // stops the thread and closes the pty
  CtrlEmu(const CtrlEmu&) = delete;
  CtrlEmu& operator=(const CtrlEmu&) = delete;

  // Opens the pty and starts the device thread; false (and a reason in
  // last_error) when the pty cannot be made. Calling it twice is harmless.
  bool start();
  // Stops the thread and closes the pty; the state stays readable.
  void stop();
  // The controller is replaced by another one: the line hangs up (the pty is
  // closed), and a controller at power-up (restart bit set; the test inputs
  // and the heat stay) answers on a new pty, whose slave_path() differs from
  // the old one. The command log and the counters go on. False (and
  // last_error) when the new pty cannot be made.
  bool replug();
  bool running() const;
  // Path of the pty's slave side ("/dev/pts/N"); empty before start.
  std::string slave_path() const;
  std::string last_error() const;

  // Test inputs to the model.
  void set_drive_w(double watts);
  // The same fixed load on every band.
  void set_load(double r_ohm, double x_ohm);
  // The load of one band (ctrlm_band_of; -1: the band of the RF frequency now).
  void set_band_load(int band, const CtrlLoad& load);
  // Relay switching time: a new tune word acts this long after its command.
  void set_relay_ms(double ms);
  CtrlTunerParams tuner_params() const;
  void set_frequency_hz(uint64_t hz);
  void set_variant(int watts);  // 60 or 120 (others ignored)
  // Calibration the raw readings are made for: watts = k x raw^2, and the
  // reader adds k_corr x forward to the reflected watts; defaults are the
  // system's built-in constants. Readings saturate at raw 4095.
  void set_calibration(double k_fwd, double k_refl, double k_in, double k_corr);
  // SWR protection: trips when the SWR exceeds swr with at least min_fwd_w forward.
  void set_swr_trip(double swr, double min_fwd_w);
  // Nominal drive that gives full scale at the amplifier output (default 5 W).
  void set_nominal_drive_w(double watts);
  void set_ambient_c(double celsius);
  void set_rx_path(bool present);  // status A bit 0
  void set_firmware_version(const std::string& seven_chars);
  void set_instant(bool instant);
  // Advances the thermal model by the given model time (tests use this with
  // thermal_speed 0).
  void advance_thermal_s(double seconds);

  // Fault injection; each counts down as replies are due.
  void inject_drop(int n);           // next n replies withheld (commands still act)
  void inject_bad_crc(int n);        // next n replies carry a wrong check value
  void inject_errmark(int n);        // next n commands refused with '&' (not applied)
  void inject_garbage(int n);        // n bytes without ';' written on the line now
  void inject_garbage_prefix(int n); // n such bytes written before the next reply
  // A noisy line: n such bytes before each of the next `replies` replies.
  void inject_garbage_prefix_each(int n, int replies);
  // The next n replies are replaced by random bytes ending in ';' (they may
  // hold further ';', so one reply can read as several frames).
  void inject_random_replies(int n);
  void inject_silence_s(double seconds);  // commands ignored for that long from now
  // Controller restart: state back to power-up values, restart bit set; the
  // controller is silent for boot_s seconds.
  void inject_restart(double boot_s = 0.0);
  // Latches status C fault bits (0..6) as if the controller had detected them.
  void inject_status_c(uint8_t bits);

  // Observation.
  CtrlEmuState state() const;
  CtrlEmuCounters counters() const;
  // Log indexes are absolute: the first command ever received is 0, and
  // clear_log() or the size cap (200000 kept) drop records without renumbering.
  std::vector<CtrlCmdRecord> records() const;    // kept records, oldest first
  std::vector<std::string> commands() const;     // texts of the kept good-check ones
  size_t log_size() const;                       // index the next command will get
  void clear_log();
  // Waits until a good-check command equal to text is at log index >= from;
  // returns its index, or -1 after timeout_ms.
  long wait_command(const std::string& text, int timeout_ms, size_t from = 0) const;
  // Same, for a command that begins with prefix.
  long wait_prefix(const std::string& prefix, int timeout_ms, size_t from = 0) const;
  // Waits until at least n replies have been written; false on time-out.
  bool wait_replies(uint64_t n, int timeout_ms) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// CRC-8/MAXIM (reflected polynomial 0x8C, initial 0) of len bytes.
uint8_t ctrl_crc8(const void* data, size_t len);
// Frames a message with two check digits (upper or lower case hexadecimal).
std::string ctrl_frame(const std::string& msg, bool upper);

}  // namespace zjsim
