// Emulated IQ stream of the maker's transceiver, for a unit without the USB
// device (the unit's setting iq_source = sim:PATH). It listens on a Unix
// stream socket; a unit that connects gets the hello (magic "ZIQ1" and the
// three calibration offsets) and then, once per block period, one completed
// transfer: status, byte count and a block of 8192 signed 32-bit I/Q words
// holding the tones and noise set here (see src/radio/zor_usb.h).
//
//   zjsim::IqEmu iq({.socket_path = root + "/run/zoriq.sock"});
//   iq.start();
//
// Faults: silence, short blocks, failed transfers of any status, oversized
// frames, unplugging (the connection closed and the socket gone until plug).
// All member functions are thread-safe.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zjsim {

// A tone at a frequency of bin cycles per 4096 samples from the centre
// (negative below it), at dbfs relative to a full-scale word.
struct IqTone {
  double bin = 0;
  double dbfs = -20;
};

struct IqEmuOptions {
  std::string socket_path;            // real path of the listening socket
  int block_period_ms = 21;           // 4096 samples at 192 kHz
  float offsets_db[3] = {0, 0, 0};    // global, preamplifier, attenuator
  std::vector<IqTone> tones = {{400, -20}};
  double noise_dbfs = -100;           // white noise level (per sample, I and Q each); below -300: none
  uint32_t seed = 1;
};

// One block of 8192 I/Q words (little-endian) holding the tones and noise,
// its first sample numbered first_sample (the phase runs on across blocks).
void iq_make_block(const std::vector<IqTone>& tones, double noise_dbfs, uint64_t first_sample, uint32_t seed,
                   uint8_t* out);

class IqEmu {
 public:
  explicit IqEmu(const IqEmuOptions& opts);
  ~IqEmu();
  IqEmu(const IqEmu&) = delete;
  IqEmu& operator=(const IqEmu&) = delete;

  bool start();
  void stop();
  std::string last_error() const;

  void set_tones(const std::vector<IqTone>& tones, double noise_dbfs);
  void set_offsets(float global_db, float lp_db, float att_db);  // sent in the next hello
  void set_silent(bool silent);             // no frames while set
  void set_short_words(int words);          // blocks carry this many words (0: whole blocks)
  void send_failures(int count, int status);  // the next count frames fail with this status
  void send_oversized(int count);           // the next count frames claim more than a block
  void unplug();                            // closes the connection, removes the socket
  bool plug();                              // listens again
  bool connected() const;
  uint64_t blocks_sent() const;             // completed blocks written
  uint64_t connections() const;             // units accepted so far

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

}  // namespace zjsim
