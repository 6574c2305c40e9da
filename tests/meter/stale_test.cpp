// Readings the controller has not confirmed for over a second are not shown
// as current: on the work screen (values, needles, strip, information page)
// and in the remote status record, until a reply is accepted again. The
// age runs on the manual clock.
#include <string>

#include "amp/band_change.h"
#include "amp/commands.h"
#include "meter/refresh.h"
#include "display/png.h"
#include "ui/screens.h"
#include "meter_fixture.h"

namespace {

class StaleReadings : public MeterScreenTest {
 protected:
  void SetUp() override {
    clock_use_manual(true);
    MeterScreenTest::SetUp();
    works* w = ctx.get();
    w->amp.bandChangeMem = 100;
    w->amp.pFwd_w = 30;
    w->amp.pRefl_w = 3;
    w->amp.swr = 1.92;
    w->amp.temp1_c = 41.5;
    w->amp.temp2_c = 39.0;
    w->link.lastReply_ms = clock_ms();  // the link runs and has just been answered
  }
  void TearDown() override {
    MeterScreenTest::TearDown();
    clock_use_manual(false);
  }
  void Show(int ws, uint8_t flags = 0) {
    works* w = ctx.get();
    w->screen.workScreen = ws;
    w->screen.screenFlags = flags;
    {
      std::lock_guard<std::mutex> lk(scr.fb->frameMut);
      SetWorkImg(w);
    }
    LogCapture quiet;  // my_temp is not installed here
    RefreshCompose(w, &rec);
  }
  std::string Record() {
    char buf[kStatusRecordSize];
    CreaBufferDiStato(ctx.get(), buf);
    return std::string(buf + 10, 30);
  }
};

TEST_F(StaleReadings, ShownAsStaleAfterASecondWithoutAReplyUntilOneComes) {
  works* w = ctx.get();
  Show(1);
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 8);
  EXPECT_TRUE(ScreensHasText(w, "PA Temp1: 41.5\u00b0C      Temp2: 39.0\u00b0C"));
  EXPECT_EQ(Record().find('-'), std::string::npos);

  clock_advance_us(kReadingsStale_ms * 1000);  // exactly a second: still current
  Show(1);
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 8);

  clock_advance_us(1000);
  for (int ws : {1, 2, 3}) {
    Show(ws);
    SCOPED_TRACE(ws);
    EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 0);
    EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(0, 60), kNeedleRed), 8);
    EXPECT_EQ(scr.NeedleSamples(kMeterRightPivotX, kMeterRightPivotY, NeedleAngle(0, 60), kNeedleRed), 8);
    EXPECT_TRUE(ScreensHasText(w, "PA Temp1: --.-\u00b0C      Temp2: --.-\u00b0C", 10, 327));
    EXPECT_TRUE(ScreensHasText(w, "PA Voltage: -----       Current: --.-A", 415, 327));
  }
  scr.Save("work3_stale");
  EXPECT_EQ(Record(), std::string(30, '-'));
  w->tables.modeWorkIdx = 2;  // the page then starts no transceiver link
  Show(1, kScrInfoPage);
  EXPECT_TRUE(ScreensHasText(w, "FWD:--, RFL:-- , PW:--, SWR:--"));

  LinkReplyAccepted(w);  // replies come back
  Show(1);
  EXPECT_EQ(scr.NeedleSamples(kMeterLeftPivotX, kMeterLeftPivotY, NeedleAngle(30, 60), kNeedleRed), 8);
  EXPECT_TRUE(ScreensHasText(w, "PA Temp1: 41.5\u00b0C      Temp2: 39.0\u00b0C"));
  EXPECT_EQ(Record().find('-'), std::string::npos);
}

}  // namespace
