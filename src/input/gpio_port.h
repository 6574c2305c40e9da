// The GPIO register block of the board, reached through a small record of
// operations: the BCM283x block mapped from /dev/mem on the older boards,
// the lines of a GPIO character device taken as such a block
// ("gpiochip:NAME", boards without the register window), or the simulated
// block of gpio_sim_block.h ("sim:PATH") anywhere else.
#pragma once
#include <cstdint>
#include <string>

// Register operations on GPIO bank 0. ctx is the back-end's own state.
struct GpioOps {
  const char* name;
  void (*setFunction)(void* ctx, int pin, int fn);  // function select: 0 input, 1 output
  void (*writeSet)(void* ctx, uint32_t mask);       // set register
  void (*writeClear)(void* ctx, uint32_t mask);     // clear register
  uint32_t (*readLevel)(void* ctx);                 // level register
  void (*writePud)(void* ctx, uint32_t value);      // pull-up/down control register
  void (*writePudClock)(void* ctx, uint32_t mask);  // pull-up/down clock register 0
  void (*waitUs)(void* ctx, int us);                // a bus or set-up wait
  void (*close)(void* ctx);
  // Sleeps until a key line may have moved since the last level read, or
  // timeout_us has passed; true on a (possible) edge. nullptr where the
  // back-end has no edges to give (the register block): there the keys are
  // sampled every pass.
  bool (*waitKeys)(void* ctx, int64_t timeout_us);
};

// An opened register block.
struct GpioPort {
  const GpioOps* ops = nullptr;
  void* ctx = nullptr;
  // Ends a waitKeys sleep early from another thread (a key handed over
  // from elsewhere waits for the pass); nullptr where passes never sleep.
  void (*wake)(void* ctx) = nullptr;
};

// Physical address and size of the GPIO block of the BCM2836/BCM2837.
constexpr uint64_t kBcmGpioBase = 0x3F200000ull;
constexpr int kBcmGpioBytes = 4096;

// Opens the block a GPIO setting names ("/dev/mem", "gpiochip:NAME", or
// "sim:PATH" where an absolute PATH lies under the root and a relative one
// is the caller's own). Returns 0, or the exit status of the set-up failure
// after logging it: 8 when the device or file cannot be opened, -1 when
// mapping fails.
int GpioOpenPort(const std::string& setting, GpioPort* port);
// Releases an opened block (unmaps it); the port is empty afterwards.
void GpioClosePort(GpioPort* port);
