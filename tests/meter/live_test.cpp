// The refresh loop thread running against the emulated controller, read by
// the real link thread on a pty: the needles follow the emulated power
// within one pass, on the state the drawing pass uses and on the screen.
#include <thread>

#include "amp/link_rig.h"
#include "setup/setup.h"
#include "meter/refresh.h"
#include "platform/clock.h"
#include "meter_fixture.h"

namespace {

class LiveMeters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MeterScreen::LoadFonts(); }
  static void TearDownTestSuite() { MeterScreen::UnloadFonts(); }
  void SetUp() override {
    scr.Open(w());
    w()->amp.cpPending = 0;
    w()->tables.modeWorkIdx = 0;  // Generic: the controller's own frequency counter
    w()->screen.lastKeyTime_s = (clock_ms() / 1000);
    SetSetupFlag(w(), SP_EnableTime, '1');
    rig.Start();
    loop = std::thread(timer, w());
  }
  void TearDown() override {
    rig.Stop();  // running := 0 ends both threads
    if (loop.joinable()) loop.join();
    scr.Close(w());
  }
  works* w() { return rig.w(); }

  // Waits until the reading has stayed put for a few status replies, then
  // for the next two passes to end: the second one started after the
  // reading settled, so it drew it. Returns the settled forward power.
  double SettleAndPass(double* refl) {
    double last = -1;
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(rig.WaitStatusPolls(3));
      const double now = w()->amp.pFwd_w.load();
      if (now == last) break;
      last = now;
    }
    *refl = w()->amp.pRefl_w.load();
    const uint64_t p0 = w()->meter.passes.load();
    EXPECT_TRUE(WaitFor([&] { return w()->meter.passes.load() >= p0 + 2; }));
    return last;
  }

  LinkRig rig;
  MeterScreen scr;
  std::thread loop;
};

TEST_F(LiveMeters, NeedlesFollowTheEmulatedPowerWithinOnePass) {
  const struct {
    double drive_w, load_r;
    double min_fwd, max_fwd;
  } steps[] = {{2.5, 50, 29, 31}, {4.0, 100, 47, 49}, {0, 50, 0, 0}};
  for (const auto& s : steps) {
    rig.emu.set_load(s.load_r, 0);
    rig.emu.set_drive_w(s.drive_w);
    double refl = 0;
    const double fwd = SettleAndPass(&refl);
    SCOPED_TRACE(s.drive_w);
    EXPECT_GE(fwd, s.min_fwd);
    EXPECT_LE(fwd, s.max_fwd);
    EXPECT_NEAR(w()->meter.angFwd.load(), NeedleAngle(fwd, 60), 1e-12);
    EXPECT_NEAR(w()->meter.angRight.load(), NeedleAngle(refl, 60), 1e-12);
    if (s.load_r != 50) {
      EXPECT_GT(refl, 3.0);  // a 2:1 load reflects a ninth
    }
    // The flushed frame shows the needles where the state says.
    EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(fwd, 60), kNeedleRed), 8);
    EXPECT_EQ(scr.NeedleSamples(kMeterRightPivotX, kMeterRightPivotY, NeedleAngle(refl, 60), kNeedleRed), 8);
  }
  scr.Save("live_work1_after");
  EXPECT_GT(w()->meter.passes.load(), 0u);
}

}  // namespace
