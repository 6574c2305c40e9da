// The button thread's pass on the simulated register block with the manual
// clock: one pass at a time, 2 ms of clock between passes, the keys pressed
// and the board monitor answering through the emulated outside world.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "amp/commands.h"
#include "board_monitor.h"
#include "input/gpio.h"
#include "platform/clock.h"
#include "support/context.h"
#include "support/sandbox.h"

// Key events as the button thread delivers them.
struct KeyEvent {
  int key;
  uint8_t mask;
  int64_t at_us;  // manual clock at delivery
};

// A listener in place of the key dispatch: records and answers with g_keyResult.
inline std::vector<KeyEvent> g_keyEvents;
inline int g_keyResult = 0;
inline int RecordKey(works*, int key, uint8_t mask) {
  g_keyEvents.push_back({key, mask, clock_us()});
  return g_keyResult;
}

struct GpioRig : ::testing::Test {
  static constexpr const char* kBlockPath = "/gpio.sim";
  std::string backend = "sim:";  // the setting prefix naming the block's back-end
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  GpioPort port;
  GpioButtons b;
  std::unique_ptr<zjsim::BoardMonitor> mon;

  void SetUp() override {
    clock_use_manual(true);
    g_keyEvents.clear();
    g_keyResult = 0;
    ASSERT_EQ(GpioOpenPort(backend + kBlockPath, &port), 0);
    mon = std::make_unique<zjsim::BoardMonitor>(sb.path(kBlockPath));
    ASSERT_TRUE(mon->ok());
    b.onKey = RecordKey;
    GpioButtonsInit(&b);
    GpioSetup(w, &port, &b);
  }
  void TearDown() override {
    mon.reset();
    GpioClosePort(&port);
    clock_use_manual(false);
  }
  // n passes, each followed by 2 ms of clock.
  void Passes(int n) {
    for (int i = 0; i < n; ++i) {
      GpioPass(w, &port, &b);
      clock_advance_us(kGpioPassSleep_us);
    }
  }
  // Passes until the key's accepted level is `level` (at most limit passes);
  // returns the clock of the accepting pass.
  int64_t PassUntil(int key, int level, int limit = 50) {
    for (int i = 0; i < limit; ++i) {
      int64_t now = clock_us();
      GpioPass(w, &port, &b);
      clock_advance_us(kGpioPassSleep_us);
      if (b.debounced[key - 1] == level) return now;
    }
    ADD_FAILURE() << "key " << key << " never reached level " << level;
    return -1;
  }
  // Presses a key, holds it hold_s from the pass that accepts the press,
  // and releases it until the release is accepted.
  void HoldKey(int key, double hold_s) {
    mon->press(key);
    int64_t down = PassUntil(key, 0);
    while (clock_us() - down < int64_t(hold_s * 1e6)) Passes(1);
    mon->release(key);
    PassUntil(key, 1);
  }
  // Commands waiting in the ring, taken off it.
  std::vector<int> Drain() { return RingDrain(w); }
};
