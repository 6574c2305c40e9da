// Emulated transceiver of the amplifier's maker on its serial link: frames of
// a type byte, a kind character, four length digits (least significant
// first, each '0' + value) and a payload. It sends its parameter block (type
// 1, kind '1') and a 1024-bin spectrum line with a signal in it (type 0, kind
// '0') at a steady rate, and takes "RX;" and "TU120;TX2;" to return to
// receive or key its tune carrier. Its transmit state drives the emulated
// amplifier through a drive sink (CtrlEmu::set_drive_w in the station).
//
//   zjsim::ZorEmu radio;
//   radio.set_drive_sink([&](double w) { ctrl.set_drive_w(w); });
//   radio.start();
//   open_line(radio.path());
//
// Faults: raw bytes of any frame (bad length digits, huge lengths, junk),
// silence, unplugging. With cat_link_path it also has its CAT port, a
// second line of ';'-ended text commands. All member functions are thread-safe.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zjsim {

struct ZorEmuOptions {
  std::string link_path;      // make the line appear at this path (a link); empty: the pty's own
  std::string cat_link_path;  // its CAT port appears at this path ("ROOT/dev/VARNCAT0"); empty: no CAT port
  int param_period_ms = 40;   // parameter blocks
  int spectrum_period_ms = 100;  // spectrum lines
  double carrier_w = 3.0;     // drive of the tune carrier ("TU120;TX2;")
  double voice_w = 5.0;       // drive while the operator transmits (set_tx)
};

// What the radio's front panel holds (sent in the parameter block).
struct ZorEmuState {
  uint32_t freq_a = 7100000, freq_b = 14200000;
  bool vfo_b = false;         // the active VFO
  int mode = 1;               // 0..15
  bool transmitting = false;
  bool tune_carrier = false;  // the transmission is the tune carrier
  int squelch = 3;            // 0..15
  int antenna = 0;            // 0 or 1
  int mode_offset = 0;        // 0..4095
  int shift_offset = 0;       // -524288..524287
  int signal_bin = 512;       // spectrum bin holding the signal (-1 none)
  int signal_level = 170;     // its byte (dB + 192)
  int floor_level = 70;       // the noise floor's byte
};

class ZorEmu {
 public:
  ZorEmu();
  explicit ZorEmu(const ZorEmuOptions& opts);
  ~ZorEmu();
  ZorEmu(const ZorEmu&) = delete;
  ZorEmu& operator=(const ZorEmu&) = delete;

  bool start();
  void stop();
  std::string path() const;   // empty while unplugged
  std::string last_error() const;

  // Receives every change of the drive it puts into the amplifier, watts.
  void set_drive_sink(std::function<void(double)> sink);
  ZorEmuState state() const;
  void set_frequency_hz(uint32_t hz);  // of the active VFO
  void set_vfo_b(bool b);
  void set_mode(int mode);
  void set_offsets(int mode_offset, int shift_offset);
  void set_squelch(int level);
  void set_antenna(int antenna);
  void set_signal(int bin, int level);
  // The operator keys up (voice_w into the amplifier) or releases.
  void set_tx(bool on);
  // "TU120;TX2;" is taken but no carrier comes (a radio that refuses).
  void set_refuse_carrier(bool refuse);

  void set_silent(bool silent);            // no frames while set
  void inject_raw(const std::vector<uint8_t>& bytes);  // written on the line now
  void unplug();
  bool plug();

  std::vector<std::string> commands() const;  // ';'-ended commands received, oldest first
  // The CAT port: "DT;" is answered "DT001;", "FA;" / "FB;" with the VFO's
  // frequency ("FA%011u;"), "FA" or "FB" with eleven digits sets it, "MD;"
  // gives the mode; anything else is answered "?;".
  std::string cat_path() const;               // empty without a CAT port
  std::vector<std::string> cat_commands() const;  // CAT commands received, oldest first
  // Waits for a command equal to text at index >= from; its index or -1.
  long wait_command(const std::string& text, int timeout_ms, size_t from = 0) const;
  uint64_t blocks_sent() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A whole frame: type, kind, the length digits and the payload.
std::vector<uint8_t> zor_frame(uint8_t type, char kind, const std::vector<uint8_t>& payload);
// The 31-byte parameter block of a front panel.
std::vector<uint8_t> zor_param_block(const ZorEmuState& s);
// The 1024-bin spectrum line of a front panel.
std::vector<uint8_t> zor_spectrum_line(const ZorEmuState& s);

}  // namespace zjsim
