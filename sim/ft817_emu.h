// Emulated FT-817 family transceiver on its CAT port: five-byte binary
// commands, of which it answers "read frequency and mode" (opcode 0x03) with
// the frequency in packed BCD (10 Hz steps) and its mode byte.
//
//   zjsim::Ft817Emu radio;          // or Ft817Emu(opts) with a link path
//   radio.start();
//   open_line(radio.path());
//   radio.set_frequency_hz(14234560);
//
// Faults: a reply with non-BCD digits, a reply cut after three bytes, silence,
// a burst of junk, the radio unplugged (line hung up, path gone) and plugged
// back. All member functions are thread-safe.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace zjsim {

struct Ft817EmuOptions {
  std::string link_path;      // make the line appear at this path (a link); empty: the pty's own
  int reply_delay_ms = 2;     // the radio's time to answer
  uint32_t seed = 817;        // junk generator seed
};

class Ft817Emu {
 public:
  Ft817Emu();
  explicit Ft817Emu(const Ft817EmuOptions& opts);
  ~Ft817Emu();
  Ft817Emu(const Ft817Emu&) = delete;
  Ft817Emu& operator=(const Ft817Emu&) = delete;

  bool start();  // opens the line and starts the device thread
  void stop();
  std::string path() const;        // what the unit opens (empty while unplugged)
  std::string last_error() const;

  void set_frequency_hz(uint32_t hz);  // kept in 10 Hz steps, as the radio shows it
  uint32_t frequency_hz() const;
  void set_mode(uint8_t mode);         // byte 4 of the reply (0 LSB, 1 USB, ...)

  void inject_non_bcd(int n);      // next n replies carry a digit above 9
  void inject_short(int n);        // next n replies stop after three bytes
  void set_silent(bool silent);    // no replies at all while set
  void inject_junk(int n);         // n random bytes on the line now
  void unplug();                   // hangs up and removes the path
  bool plug();                     // a new line behind the same path

  uint64_t requests() const;       // frequency requests received
  uint64_t replies() const;        // replies written (short and bad ones included)
  // Waits until at least n requests have arrived; false on time-out.
  bool wait_requests(uint64_t n, int timeout_ms) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The five reply bytes for a frequency and mode (frequency in 10 Hz steps, BCD).
void ft817_reply_bytes(uint32_t hz, uint8_t mode, uint8_t out[5]);

}  // namespace zjsim
