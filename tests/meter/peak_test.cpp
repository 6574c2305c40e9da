// Peak holds and their decay, and the refresh loop's other time-based
// counters, driven pass by pass on the manual clock.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/framebuffer.h"
#include "meter/meters.h"
#include "meter/refresh.h"
#include "platform/clock.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "amp/temp_log.h"

namespace {

struct ManualClock {
  ManualClock() { clock_use_manual(true); }
  ~ManualClock() { clock_use_manual(false); }
};

class Peak : public ::testing::Test {
 protected:
  void SetUp() override { w()->meter.counterMark_us = clock_us(); }
  works* w() { return ctx.get(); }
  // One refresh pass as the loop counts it: the new value fed, pass_us of
  // monotonic time, then the counters advanced by what the loop measures.
  void Pass(double value, int64_t pass_us = 10'000) {
    CalcolaPwrPeak(w(), value);
    clock_advance_us(pass_us);
    RefreshAdvanceCounters(w(), RefreshTakeElapsed_ms(w()));
  }
  double Hold() { return w()->meter.peak[0].hold.load(); }

  ManualClock clk;
  Sandbox box;
  TestContext ctx;
};

TEST_F(Peak, NewPeakJumpsThenFallsEverySecondPassThenAverages) {
  w()->meter.TimerPeakSec = 100;  // ten passes of 10 ms
  CalcolaPwrPeak(w(), 50);
  EXPECT_DOUBLE_EQ(Hold(), 50);
  EXPECT_EQ(w()->meter.peak[0].timer_ms.load(), 100);

  // While the hold time runs the held value falls 1.0 every second pass.
  std::vector<double> held;
  for (int i = 0; i < 10; ++i) {
    Pass(20);
    held.push_back(Hold());
  }
  EXPECT_EQ(held, (std::vector<double>{50, 49, 49, 48, 48, 47, 47, 46, 46, 45}));
  EXPECT_EQ(w()->meter.peak[0].timer_ms.load(), 0);

  // Afterwards it creeps towards the live value: (2 x hold + value) / 3.
  Pass(20);
  EXPECT_NEAR(Hold(), (2 * 45 + 20) / 3.0, 1e-9);
  Pass(20);
  EXPECT_NEAR(Hold(), (2 * ((2 * 45 + 20) / 3.0) + 20) / 3.0, 1e-9);

  // A value above the hold jumps it at once and restarts the hold time.
  Pass(55);
  EXPECT_DOUBLE_EQ(Hold(), 55);
  EXPECT_GT(w()->meter.peak[0].timer_ms.load(), 0);
}

TEST_F(Peak, DefaultsHoldFor3000msOfMonotonicTime) {
  CalcolaPwrPeak(w(), 200);
  int passes = 0;
  // Passes of 15.5 ms: the half milliseconds are carried, not lost.
  while (w()->meter.peak[0].timer_ms.load() > 0 && passes < 1000) {
    Pass(0, 15'500);
    ++passes;
  }
  EXPECT_EQ(passes, 194);  // 194 x 15.5 = 3007 ms; 193 passes make only 2991.5
  EXPECT_DOUBLE_EQ(Hold(), 200 - 97);  // a step every second pass while the hold time ran
}

TEST_F(Peak, DecayNeverBelowZeroAndSettingsThatWouldDivideByZero) {
  MeterState& m = w()->meter;
  m.PeakDecrement = 5.0;
  m.PeakDecrementTime = 0;  // a decay step every pass
  CalcolaPwrPeak2(w(), 7);
  PeakDecay(w(), 1, 10);
  EXPECT_DOUBLE_EQ(m.peak[1].hold.load(), 2);
  PeakDecay(w(), 1, 10);
  EXPECT_DOUBLE_EQ(m.peak[1].hold.load(), 0);

  // A negative averaging weight would make the divisor zero: the hold takes the value.
  m.fattoremedia = -1;
  m.peak[1].hold = 30;
  m.peak[1].timer_ms = 0;
  CalcolaPwrPeak2(w(), 12);
  EXPECT_DOUBLE_EQ(m.peak[1].hold.load(), 12);
  // A reading that is not a number leaves the hold as it was.
  CalcolaPwrPeak2(w(), NAN);
  EXPECT_DOUBLE_EQ(m.peak[1].hold.load(), 12);
  // The forward meter's hold is its own.
  EXPECT_DOUBLE_EQ(m.peak[0].hold.load(), 0);
}

TEST_F(Peak, ErrorHoldOffAndTemperatureLogCountWallTime) {
  w()->link.errorHoldoff_ms = 2000;
  w()->set.EnableLOGTemp = 1;
  w()->tables.tempLogFlags = 1;
  int passes = 0;
  while (w()->link.errorHoldoff_ms.load() > 0 && passes < 1000) {
    clock_advance_us(10'400);
    RefreshAdvanceCounters(w(), RefreshTakeElapsed_ms(w()));
    ++passes;
  }
  EXPECT_EQ(passes, 193);  // 193 x 10.4 = 2007.2 ms
  EXPECT_EQ(w()->link.errorHoldoff_ms.load(), 0);
  EXPECT_NEAR(w()->meter.tempLogAcc_ms.load(), 2007, 1e-9);

  // The log period ends at 5000 ms and the accumulator starts again.
  RefreshAdvanceCounters(w(), 2992);
  EXPECT_NEAR(w()->meter.tempLogAcc_ms.load(), 4999, 1e-9);
  EXPECT_FALSE(box.exists(kTempLogPath));
  RefreshAdvanceCounters(w(), 1);
  EXPECT_DOUBLE_EQ(w()->meter.tempLogAcc_ms.load(), 0);
  // That period's line, the file's first line ahead of it.
  auto logLines = [&] {
    const std::string t = box.read(kTempLogPath);
    return std::count(t.begin(), t.end(), '\n');
  };
  EXPECT_EQ(logLines(), 2);

  // A run ended part-way (an alarm) leaves nothing for the next; without a
  // restarted log nothing accumulates.
  RefreshAdvanceCounters(w(), 3000);
  w()->tables.tempLogFlags = 0;
  RefreshAdvanceCounters(w(), 100);
  EXPECT_DOUBLE_EQ(w()->meter.tempLogAcc_ms.load(), 0);
  w()->tables.tempLogFlags = 1;
  RefreshAdvanceCounters(w(), 4999);
  EXPECT_EQ(logLines(), 2);
}

// The drawing pass feeds the holds and sets the peak needles, capped at the
// end of their scales.
TEST_F(Peak, DrawingPassFeedsTheHoldsAndCapsThePeakNeedle) {
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  ASSERT_NE(fb, nullptr);
  w()->fb = fb;
  w()->set.EnablePwrPeak = 1;
  w()->screen.workScreen = 1;
  w()->amp.pFwd_w = 20;
  w()->amp.peak_w = 70;  // the decoder caps the peak at 70 W on the 60 W unit
  w()->amp.pRefl_w = 4;

  DrawMeters(w());  // first pass: the forward hold is not fed, the right one takes the value
  EXPECT_DOUBLE_EQ(w()->meter.peak[0].hold.load(), 0);
  EXPECT_DOUBLE_EQ(w()->meter.peak[1].hold.load(), 4);
  EXPECT_NEAR(w()->meter.angFwdPeak.load(), NeedleAngle(0, 60), 1e-12);

  DrawMeters(w());
  EXPECT_DOUBLE_EQ(w()->meter.peak[0].hold.load(), 70);
  EXPECT_NEAR(w()->meter.angFwd.load(), NeedleAngle(20, 60), 1e-12);
  EXPECT_NEAR(w()->meter.angFwdPeak.load(), NeedleAngle(60, 60), 1e-12);  // not past the end
  EXPECT_NEAR(w()->meter.angRightPeak.load(), NeedleAngle(4, 60), 1e-12);

  // Peaks off: the holds are not fed.
  w()->set.EnablePwrPeak = 0;
  w()->amp.pRefl_w = 9;
  DrawMeters(w());
  EXPECT_DOUBLE_EQ(w()->meter.peak[1].hold.load(), 4);
  EXPECT_NEAR(w()->meter.angRight.load(), NeedleAngle(9, 60), 1e-12);
  w()->fb = nullptr;
  fbFree(fb);
}

}  // namespace
