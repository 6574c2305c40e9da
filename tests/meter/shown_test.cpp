// The refresh loop composes a frame only when something the screen shows
// changed: passes at rest compose nothing, and every kind of change (a
// controller reply, a key, an error raised and cleared, the followed radio's
// frequency, remote operation, the clock's second, a notice and the readings
// going stale, the peak hold's fall, the screen saver) reaches the screen in
// the next pass. Whole passes (RefreshPass) on the manual clock, painted in
// areas as on the unit.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/decode.h"
#include "display/png.h"
#include "meter/refresh.h"
#include "amp/readings.h"
#include "meter/shown_key.h"
#include "radio/cat_serial.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/screens.h"
#include "meter_fixture.h"
#include "support/sandbox.h"

namespace {

class Shown : public MeterScreenTest {
 protected:
  Sandbox sb;  // the keys save tables and settings: into a sandbox, machine commands only recorded
  void SetUp() override {
    clock_use_manual(true);
    clock_set_us(int64_t(1000) * 1000 * 1000);  // a start well past the saver's delays
    MeterScreenTest::SetUp();
    works* w = ctx.get();
    fbSetAreas(scr.fb, true);
    w->screen.refreshPeriod_us = 0;
    w->amp.bandChangeMem = 100;
    w->tables.modeWorkIdx = 0;
    w->set.SaveScreenIdx = 4;
    w->amp.measFreq_hz = 7100000;
    w->amp.pFwd_w = 30;
    w->amp.pRefl_w = 3;
    w->amp.swr = 1.92;
    w->amp.temp1_c = 41.5;
    w->amp.temp2_c = 39.0;
    w->link.lastReply_ms = clock_ms();
    {
      std::lock_guard<std::mutex> lk(scr.fb->frameMut);
      SetWorkImg(w);
    }
    Passes(3);  // the first frames, and the one after the labels they set
  }
  void TearDown() override {
    MeterScreenTest::TearDown();
    clock_use_manual(false);
  }
  // Whole passes of the loop, 10 ms of the manual clock each; the replies
  // keep coming (the readings stay current).
  void Passes(int n) {
    LogCapture quiet;  // my_temp is not installed here
    for (int i = 0; i < n; ++i) {
      clock_advance_us(10000);
      ctx->link.lastReply_ms = clock_ms();
      RefreshPass(ctx.get(), &rec);
      Drain();
    }
  }
  // The commands the passes queued (no link thread takes them here).
  void Drain() {
    int n;
    while (CmdRingTake(ctx.get(), &n)) {
    }
  }
  uint64_t Composed() { return ctx->meter.framesComposed.load(); }
  uint64_t ScreenGen() { return fbScreenGeneration(scr.fb); }
};

TEST_F(Shown, PassesAtRestComposeNothing) {
  works* w = ctx.get();
  for (int ws : {1, 2, 3}) {
    SCOPED_TRACE(ws);
    w->screen.workScreen = ws;
    Passes(3);
    const uint64_t composed = Composed(), skipped = w->meter.framesSkipped.load(), gen = ScreenGen();
    Passes(50);
    EXPECT_EQ(Composed(), composed);
    EXPECT_EQ(w->meter.framesSkipped.load(), skipped + 50);
    EXPECT_EQ(ScreenGen(), gen);
  }
  // A smoothed temperature that moves below its tenth composes nothing.
  w->screen.workScreen = 1;
  Passes(3);
  const uint64_t still = Composed();
  for (int i = 0; i < 20; ++i) {
    w->amp.temp1_c = 41.51 + 0.001 * i;
    Passes(1);
  }
  EXPECT_EQ(Composed(), still);
  w->amp.temp1_c = 41.56;  // shown as 41.6
  Passes(1);
  EXPECT_EQ(Composed(), still + 1);
  EXPECT_TRUE(ScreensHasText(w, "PA Temp1: 41.6\u00b0C      Temp2: 39.0\u00b0C"));

  // The menu list shows settings of every kind: composed every pass, as before.
  w->screen.menuState = kStMenuList;
  Passes(2);
  const uint64_t composed = Composed();
  Passes(5);
  EXPECT_EQ(Composed(), composed + 5);
}

// Each change: made between two passes, shown by the next one.
TEST_F(Shown, EveryKindOfChangeReachesTheScreenInTheNextPass) {
  works* w = ctx.get();
  const struct {
    const char* what;
    std::function<void()> change;
    std::function<bool()> shown;  // on the screen once the pass ran
  } cases[] = {
      {"a reply of the controller (SA)", [&] { DecodeCatCmd(w, "SA2;", 4); },
       [&] { return ScreensHasText(w, "Ant 2"); }},
      {"the forward power: the needle", [&] { w->amp.pFwd_w = 20; },
       [&] { return scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(20, 60), kNeedleRed) == 8; }},
      {"a reading the decoder wrote", [&] { w->amp.temp1_c = 44.0; },
       [&] { return ScreensHasText(w, "PA Temp1: 44.0\u00b0C      Temp2: 39.0\u00b0C"); }},
      {"a key: the tune menu", [&] { DecodeTasto(w, 4, 0); },
       [&] { return w->screen.menuState.load() == kStTune && ScreensHasText(w, "   Off"); }},
      {"a key: back to the work screen", [&] { DecodeTasto(w, 1, 0); },
       [&] { return w->screen.menuState.load() == kStWork && ScreensHasText(w, "Ant 2"); }},
      {"an error raised", [&] { AddErrore(w, kErrHighSwr); },
       [&] {
         ErrorDescr d{};
         GetErrorDescr(w, kErrHighSwr, &d);
         return ScreensHasText(w, d.label) && ScreensHasText(w, "RESET");
       }},
      {"its text rewritten", [&] { SetErrorLines(w, kErrHighSwr, "SWR", "now"); },
       [&] { return ScreensHasText(w, "now"); }},
      {"the error cleared", [&] { DeleteErrore(w, kErrHighSwr); },
       [&] { return !ScreensHasText(w, "now") && !ScreensHasText(w, "RESET"); }},
      {"the followed FT-817's frequency",
       [&] {
         w->tables.modeWorkIdx = 2;
         const uint8_t reply[5] = {0x01, 0x42, 0x00, 0x00, 0x01};  // 14.200 MHz
         w->radio.lastCommandSent = 3;                           // the follower asked for the frequency
         DecodeCatSerialCmd(w, reply, 5);
       },
       [&] { return w->amp.freq_hz.load() == 14200000u; }},
      {"the followed radio goes silent", [&] { w->radio.catSilent = 1; }, [&] { return true; }},
      {"remote operation", [&] { w->remote.started = 1; }, [&] { return ScreensHasText(w, "Remote"); }},
      {"the remote link fails", [&] { w->remote.error = 1; }, [&] { return ScreensHasText(w, "Remote"); }},
      {"a notice", [&] { ShowNotice(w, "Not while transmitting"); },
       [&] { return ScreensHasText(w, "Not while transmitting"); }},
      {"the notice's time runs out", [&] { clock_advance_us(kNotice_ms * 1000); },
       [&] { return !ScreensHasText(w, "Not while transmitting"); }},
      {"the readings go stale", [&] { w->link.lastReply_ms = clock_ms() - 2 * kReadingsStale_ms; },
       [&] { return ScreensHasText(w, "PA Temp1: --.-\u00b0C      Temp2: --.-\u00b0C"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t composed = Composed(), gen = ScreenGen();
    c.change();
    // One pass; the stale case keeps its old reply time for it.
    {
      LogCapture quiet;
      clock_advance_us(10000);
      RefreshPass(w, &rec);
      Drain();
    }
    EXPECT_GT(Composed(), composed);
    EXPECT_GT(ScreenGen(), gen);
    EXPECT_TRUE(c.shown());
    Passes(2);  // settled again
    const uint64_t settled = Composed();
    Passes(5);
    EXPECT_EQ(Composed(), settled) << "a screen at rest again";
  }
}

TEST_F(Shown, TheClocksSecondReachesTheScreen) {
  works* w = ctx.get();
  w->set.ViewTimeStr = 1;
  Passes(3);
  // The clock of the panel is the wall clock: wait for its next second.
  const std::time_t t0 = std::time(nullptr);
  const uint64_t before = Composed();
  for (int i = 0; i < 3000 && std::time(nullptr) == t0; ++i) {
    Passes(1);
    sleep_ms(1);
  }
  ASSERT_NE(std::time(nullptr), t0);
  Passes(1);
  const uint64_t composed = Composed() - before;
  char text[kDateTextLen];
  GetDataOra(w, text, sizeof text);
  char want[kDateTextLen];
  const std::time_t now = std::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tmv);
  EXPECT_STREQ(text, want);
  EXPECT_GE(composed, 1u);  // the new second was composed
  EXPECT_LE(composed, 4u);  // the passes within one second were not (a second may turn twice meanwhile)
}

TEST_F(Shown, ThePeakHoldsFallIsShownOnItsTimeBase) {
  works* w = ctx.get();
  w->set.EnablePwrPeak = 1;
  w->meter.TimerPeakSec = 300;  // ms of hold
  w->amp.peak_w = 50;
  w->amp.pFwd_w = 0;
  w->amp.pRefl_w = 20;
  Passes(3);
  ASSERT_GT(w->meter.peak[0].hold.load(), 45);  // held, its fall begun
  w->amp.peak_w = 0;
  w->amp.pRefl_w = 0;
  // The fall runs on the clock's 10 ms a pass whether frames are composed or
  // not; after every pass the screen shows the peak needle where the hold is.
  int passes = 0;
  const uint64_t composed = Composed();
  while (w->meter.peak[0].hold.load() > 5 && passes < 200) {
    // The frame shows the hold of its pass: while the hold time runs the
    // fall's step comes after the frame, then the average comes before it.
    const bool holding = w->meter.peak[0].timer_ms.load() > 0;
    const double before = w->meter.peak[0].hold.load();
    Passes(1);
    ++passes;
    const double held = std::min(holding ? before : w->meter.peak[0].hold.load(), 60.0);
    EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(held, 60), kNeedleBlack), 8)
        << "pass " << passes << " hold " << held;
  }
  EXPECT_EQ(w->meter.peak[0].timer_ms.load(), 0);  // the 300 ms hold ran out on the way
  EXPECT_GT(passes, 30);
  // A step of the fall that leaves the needle on its pixels composes nothing.
  EXPECT_GT(Composed() - composed, 10u);
  EXPECT_LT(Composed() - composed, uint64_t(passes));
}

TEST_F(Shown, TheScreenSaverComesOnAndAKeyEndsIt) {
  works* w = ctx.get();
  w->set.SaveScreenIdx = 0;
  const uint64_t gen = ScreenGen();
  clock_advance_us(int64_t(SaveScreen[0]) * 60 * 1000 * 1000);
  Passes(1);
  EXPECT_EQ(w->meter.saverActive.load(), 1);
  EXPECT_STREQ(w->backgroundName, "start");
  EXPECT_GT(ScreenGen(), gen);
  Passes(3);
  const uint64_t resting = Composed();
  Passes(10);
  EXPECT_EQ(Composed(), resting) << "the saver's picture is not composed again";

  DecodeTasto(w, 3, 0);  // a key only ends the saver
  const uint64_t gen2 = ScreenGen();
  Passes(1);
  EXPECT_EQ(w->meter.saverActive.load(), 0);
  EXPECT_GT(ScreenGen(), gen2);
  EXPECT_TRUE(ScreensHasText(w, "Ant 1"));
}

// Another thread that puts a picture on the screen (a remote frame, the
// start-up) is drawn over by the next pass, as when every pass composed.
TEST_F(Shown, AFrameFlushedByAnotherThreadIsComposedOver) {
  works* w = ctx.get();
  {
    std::lock_guard<std::mutex> lk(scr.fb->frameMut);
    setImageName(w, "start");
    getPng(w, 1);
    fbSetBack(scr.fb);
    fbRealize(scr.fb);
  }
  const uint64_t composed = Composed();
  Passes(1);
  EXPECT_GT(Composed(), composed);
  EXPECT_STRNE(w->backgroundName, "start");
}

// The audit composes the passes that found nothing new all the same: over
// keys in every state the work screen has, replies, errors, notices, the
// saver and the drive coming and going, no frame changed the screen behind
// its key. A label written past SetKeloLabel (no change count) is caught.
TEST_F(Shown, TheAuditFindsNoFrameTheKeyMissed) {
  works* w = ctx.get();
  w->meter.shownAudit = 1;
  w->set.EnablePwrPeak = 1;
  w->set.ViewTimeStr = 1;
  const struct {
    int key;
    uint8_t longMask;
  } keys[] = {{3, 0}, {2, 0}, {6, 0}, {6, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}, {2, 0}, {6, 0},
              {4, 0}, {6, 0}, {1, 0}, {6, 0}, {6, 0}, {2, 0}, {3, 0}, {3, 0}, {2, 0}, {1, 0}};
  int i = 0;
  for (const auto& k : keys) {
    SCOPED_TRACE(i);
    DecodeTasto(w, k.key, k.longMask);
    Passes(3);
    // One change at a time, each with passes of its own.
    const std::function<void()> changes[] = {
        [&] { w->amp.pFwd_w = 10.0 * (i % 4); },
        [&] { w->amp.peak_w = 12.0 * (i % 3); },
        [&] { w->amp.pRefl_w = 1.5 * (i % 2); },
        [&] { w->amp.pIn_w = 0.5 * (i % 3); },
        [&] { w->amp.swr = 1.0 + 0.1 * i; },
        [&] { w->amp.temp2_c = 39.0 + 0.37 * i; },
        [&] { w->amp.current_raw = 100.0 * (i % 3); },
        [&] { w->monitor.reply[3] = uint8_t(100 + i % 2); },
        [&] { w->amp.statusB = uint8_t(i % 2); },
        [&] { w->amp.statusA = uint8_t(i % 2); },
        [&] { w->amp.attConfirmed = i % 4; },
        [&] { w->tuner.tuneBypass = uint8_t(i % 2); },
        [&] { w->amp.measFreq_hz = 7000000u + 100000u * uint32_t(i % 3); },
        [&] { if (i % 5 == 0) AddErrore(w, kErrHighSwr); },
        [&] { if (i % 5 == 2) DeleteErrore(w, kErrHighSwr); },
        [&] { if (i % 7 == 3) ShowNotice(w, "TUNE: ATU by-passed"); },
        [&] { if (i % 6 == 1) DecodeCatCmd(w, i % 4 ? "SA1;" : "SA3;", 4); },
        [&] { if (i % 8 == 4) DecodeCatCmd(w, "AB1;", 4); },
        [&] { if (i % 8 == 6) DecodeCatCmd(w, "AB0;", 4); },
        [&] { w->remote.started = uint8_t(i % 3 == 0); },
        [&] { w->alarms.tempAlarm[kErrTemp2Alarm] = uint8_t(i % 4 == 1); },
    };
    for (const auto& change : changes) {
      change();
      Passes(3);
    }
    Passes(40);  // the peak falls, the notice runs out
    ++i;
  }
  clock_advance_us(int64_t(SaveScreen[4]) * 60 * 1000 * 1000);  // the saver, and a key that ends it
  Passes(5);
  DecodeTasto(w, 3, 0);
  Passes(5);
  EXPECT_EQ(w->meter.shownMissed.load(), 0u);
  EXPECT_GT(w->meter.framesSkipped.load(), 500u);  // the audit had passes to check

  // A label written past its helper moves no count: the audit sees the frame change.
  {
    std::lock_guard<std::mutex> lk(w->screen.labelMut);
    std::snprintf(w->screen.Kelomenu[w->screen.menuState.load()].labels[0], kKeloLabelLen, "HIDDEN");
  }
  LogCapture quiet;
  Passes(2);
  EXPECT_GE(w->meter.shownMissed.load(), 1u);
}

}  // namespace
