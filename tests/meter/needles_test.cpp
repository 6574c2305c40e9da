// Work screens 1, 2 and 3 composed by the refresh pass with forward 0, 30
// and 60 W (and 120 W on the 120 W unit): the needles are where the scale
// puts them, and nowhere else; the frames are saved to look at. Also the
// link-error screen and the way back from it.
#include <cstdio>
#include <string>

#include "display/png.h"
#include "meter/refresh.h"
#include "platform/clock.h"
#include "meter_fixture.h"

namespace {

class Needles : public MeterScreenTest {
 protected:
  void SetUp() override {
    MeterScreenTest::SetUp();
    ctx->amp.bandChangeMem = 100;
    ctx->set.ViewTimeStr = 1;
  }
  // The work screen ws of the 60 W (or 120 W) unit with these readings, as a
  // key press would show it and the refresh pass draws it.
  void Show(int ws, bool big, double fwd_w, double refl_w, double swr, double in_w) {
    works* w = ctx.get();
    w->amp.variantPower = big ? '1' : '0';
    w->meter.number_ofStep_meter_FWD = big ? 120 : 60;
    w->screen.workScreen = ws;
    w->screen.pictureReload = 0;
    {
      std::lock_guard<std::mutex> lk(scr.fb->frameMut);
      SetWorkImg(w);
    }
    w->amp.pFwd_w = fwd_w;
    w->amp.pRefl_w = refl_w;
    w->amp.swr = swr;
    w->amp.pIn_w = in_w;
    LogCapture quiet;  // my_temp is not installed here
    RefreshCompose(w, &rec);
  }
};

TEST_F(Needles, WorkScreensShowTheForwardAndRightNeedlesOnTheirScales) {
  const struct {
    int ws;
    bool big;
    double fwd;
  } cases[] = {
      {1, false, 0}, {1, false, 30}, {1, false, 60}, {2, false, 0}, {2, false, 30},
      {2, false, 60}, {3, false, 0}, {3, false, 30}, {3, false, 60}, {1, true, 0},
      {1, true, 60}, {1, true, 120}, {2, true, 120}, {3, true, 120},
  };
  for (const auto& c : cases) {
    // Reflected a tenth of forward (SWR 1.92), drive a twelfth.
    const double refl = c.fwd / 10, swr = c.fwd > 0 ? 1.92 : 0, in = c.fwd / 12;
    Show(c.ws, c.big, c.fwd, refl, swr, in);
    char name[64];
    std::snprintf(name, sizeof name, "work%d_%s_fwd%03dW", c.ws, c.big ? "120" : "60", int(c.fwd));
    scr.Save(name);
    SCOPED_TRACE(name);

    const int steps = c.big ? 120 : 60;
    const double fwdAngle = NeedleAngle(c.fwd, steps);
    EXPECT_NEAR(ctx->meter.angFwd.load(), fwdAngle, 1e-12);
    EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, fwdAngle, kNeedleRed), 8);
    // No red needle at the other marks of the forward scale.
    for (double other : {0.0, steps / 2.0, double(steps)}) {
      if (other == c.fwd) continue;
      EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(other, steps), kNeedleRed), 0)
          << "forward mark " << other;
    }

    const double shown = c.ws == 1 ? refl : c.ws == 2 ? CalcolaSWR(swr) : in;
    const double rightAngle = NeedleAngle(shown, 60);
    EXPECT_NEAR(ctx->meter.angRight.load(), rightAngle, 1e-12);
    EXPECT_EQ(scr.NeedleSamples(kMeterRightPivotX, kMeterRightPivotY, rightAngle, kNeedleRed), 8);
    EXPECT_EQ(scr.NeedleSamples(kMeterRightPivotX, kMeterRightPivotY, NeedleAngle(60, 60), kNeedleRed), 0);
  }
}

TEST_F(Needles, PeakNeedleIsBlackAndStopsAtTheEndOfTheScale) {
  ctx->set.EnablePwrPeak = 1;
  ctx->amp.peak_w = 45;
  Show(1, false, 30, 3, 1.92, 2.5);  // first pass: the forward hold is not fed yet
  Show(1, false, 30, 3, 1.92, 2.5);
  scr.Save("work1_60_fwd030W_peak45W");
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(45, 60), kNeedleBlack), 8);
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 8);

  ctx->amp.peak_w = 70;  // above the 60 W scale
  Show(1, false, 30, 3, 1.92, 2.5);
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(60, 60), kNeedleBlack), 8);
}

TEST_F(Needles, SpectrumScreensAndMenusDrawNoMeters) {
  Show(1, false, 30, 3, 1.92, 2.5);
  const uint64_t drawn = ctx->meter.drawPasses.load();
  ctx->screen.workScreen = 4;
  {
    std::lock_guard<std::mutex> lk(scr.fb->frameMut);
    SetWorkImg(ctx.get());
  }
  LogCapture quiet;
  RefreshCompose(ctx.get(), &rec);
  EXPECT_EQ(ctx->meter.drawPasses.load(), drawn);
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 0);
  ctx->screen.workScreen = 1;
  ctx->screen.menuState = 6;  // bank menu
  RefreshCompose(ctx.get(), &rec);
  EXPECT_EQ(ctx->meter.drawPasses.load(), drawn);
}

TEST_F(Needles, LinkErrorScreenAndTheWayBack) {
  std::snprintf(ctx->fatalLinkMsg, sizeof ctx->fatalLinkMsg, "Linear: Unable to open device %s", "/dev/ttyAMA0");
  ctx->fatalLinkCode = 1;
  LogCapture quiet;
  RefreshCompose(ctx.get(), &rec);
  scr.Save("link_error");
  EXPECT_EQ(ctx->screen.menuState.load(), 5);
  EXPECT_STREQ(ctx->backgroundName, "start");
  // White text starts at x 130 on the baseline 300.
  int white = 0;
  for (int y = 280; y <= 302; ++y)
    for (int x = 130; x < 400; ++x) {
      MeterScreen::Rgb p = scr.Screen(x, y);
      if (p.r == 255 && p.g == 255 && p.b == 255) ++white;
    }
  EXPECT_GT(white, 50);
  EXPECT_EQ(ctx->meter.drawPasses.load(), 0u);

  ctx->fatalLinkCode = -1;
  RefreshCompose(ctx.get(), &rec);
  EXPECT_EQ(ctx->fatalLinkCode.load(), 0);
  EXPECT_EQ(ctx->screen.menuState.load(), 0);
  EXPECT_STREQ(ctx->backgroundName, "img1");
  ctx->amp.pFwd_w = 30;
  RefreshCompose(ctx.get(), &rec);
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 8);
}

TEST_F(Needles, ScreenSaverShowsTheStartPictureOnly) {
  ctx->screen.lastKeyTime_s = (clock_ms() / 1000) - 6 * 60;
  ctx->amp.pFwd_w = 30;
  LogCapture quiet;
  RefreshCompose(ctx.get(), &rec);
  EXPECT_EQ(ctx->meter.saverActive.load(), 1);
  EXPECT_STREQ(ctx->backgroundName, "start");
  EXPECT_EQ(ctx->meter.drawPasses.load(), 0u);
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 0);
}

}  // namespace

TEST_F(Needles, SwrWithoutForwardPowerIsUnknownAndItsNeedleRests) {
  // No forward power: whatever the reflected reading made of the SWR (0, or
  // 100 for a reflected reading alone), the needle stays at the left end.
  for (double swr : {0.0, 100.0}) {
    Show(2, false, 0, swr > 0 ? 0.6 : 0, swr, 0);
    SCOPED_TRACE(swr);
    EXPECT_EQ(ctx->meter.angRight.load(), NeedleAngle(0, 60));
    EXPECT_EQ(scr.NeedleSamples(kMeterRightPivotX, kMeterRightPivotY, NeedleAngle(0, 60), kNeedleRed), 8);
    EXPECT_EQ(scr.NeedleSamples(kMeterRightPivotX, kMeterRightPivotY, NeedleAngle(60, 60), kNeedleRed), 0);
  }
  scr.Save("work2_60_no_forward");
  // With forward power the same reading is shown on the scale.
  Show(2, false, 1.0, 0.6, 100, 0);
  EXPECT_EQ(scr.NeedleSamples(kMeterRightPivotX, kMeterRightPivotY, NeedleAngle(60, 60), kNeedleRed), 8);
}

// The manual tuning page keeps the needles: each L or C step shows its effect.
TEST_F(Needles, ManualTuningPageKeepsTheNeedles) {
  ctx->screen.menuState = 4;
  Show(2, false, 30, 3, 1.92, 2.5);
  scr.Save("manual_tune_work2_fwd030W");
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 8);
  EXPECT_EQ(scr.NeedleSamples(kMeterRightPivotX, kMeterRightPivotY, NeedleAngle(CalcolaSWR(1.92), 60), kNeedleRed), 8);
}
