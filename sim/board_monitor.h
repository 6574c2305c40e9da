// Emulated board monitor and front-panel keys on the simulated GPIO block
// (the file a "sim:PATH" GPIO setting names). The monitor answers the
// program's bit-banged bus on pins 4 (data) and 6 (clock): it samples the
// 8 command bits on the falling clock edges while the program drives the
// data line, and once the program turns the line into an input it puts the
// 12 reply bits on it, one per falling edge, most significant first.
// Replies: 0xB0 the version, 0xD1 / 0xD2 / 0xD3 the raw 12 V, 15 V and
// amplifier-supply readings; 0x95, 0xA5, 0xC0 and 0x85 are acknowledged by
// echoing the command (0x85 also marks the power-off request). The upper
// four reply bits are 0xA, so a reply read out of step shows up.
//
// Typical use in a test:
//   zjsim::BoardMonitor mon(path);   // maps (creates) the block
//   mon.set_reading(1, 141);         // 12 V slot, raw
//   mon.start();                     // answers the bus from its own thread
//   mon.press(5); ... mon.release(5);
//
// All member functions are thread-safe.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../src/input/gpio_sim_block.h"

namespace zjsim {

class BoardMonitor {
 public:
  // Maps the block at a real path, creating it when missing.
  explicit BoardMonitor(const std::string& real_path);
  ~BoardMonitor();
  BoardMonitor(const BoardMonitor&) = delete;
  BoardMonitor& operator=(const BoardMonitor&) = delete;

  // True when the block is mapped.
  bool ok() const { return blk_ != nullptr; }
  // The mapped block (the keys' side reads the program's sampling from it).
  gpiosim::Block* block() const { return blk_; }
  // Starts answering the bus from a thread of its own; marks the block attached.
  void start();
  // Stops answering, releases the data line and marks the block detached.
  void stop();
  // Handles the program's writes since the last call; true when there were
  // any. start() calls it in a loop; a test may call it instead.
  bool step();

  // The monitor's answers.
  void set_version(uint8_t v);
  void set_reading(int slot, uint8_t raw);        // slot 1 12 V, 2 15 V, 3 amplifier supply
  uint8_t reading(int slot) const;                // slot 0 version, 1..3 readings
  // The 12-bit reply the monitor gives to a command.
  uint16_t reply_for(uint8_t cmd) const;

  // Commands received so far, in order.
  std::vector<uint8_t> commands() const;
  // Waits until at least n commands were received; false on time-out.
  bool wait_commands(size_t n, int timeout_ms) const;
  bool power_off_requested() const { return powerOff_.load(); }

  // Keys 1..6 pressed (held to ground) and released.
  void press(int key);
  void release(int key);
  // Whether the program drives a pin as an output at high level.
  bool output_high(int pin) const;
  // Whether the program made a pin an input with its pull-up.
  bool input_pulled_up(int pin) const;

 private:
  enum Phase { kCommand, kTurn, kReply, kDone };
  void release_line();

  gpiosim::Block* blk_ = nullptr;
  std::thread thr_;
  std::atomic<bool> run_{false};
  std::atomic<uint8_t> answers_[4];                 // version, readings 1..3
  std::atomic<bool> powerOff_{false};

  mutable std::mutex mut_;                          // the bus state below and the command list
  uint32_t lastSeq_ = 0;
  bool primed_ = false, prevClk_ = true, prevOut_ = true;
  Phase phase_ = kCommand;
  int bits_ = 0;
  uint8_t cmd_ = 0;
  uint16_t reply_ = 0;
  std::vector<uint8_t> received_;
};

}  // namespace zjsim
