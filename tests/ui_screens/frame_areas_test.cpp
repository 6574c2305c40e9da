// The panel repainted in areas must be the panel drawn whole: over a scripted
// session (start, a drive ramp, every menu state, errors, the screen saver)
// each frame the area path puts on the screen is compared, pixel for pixel,
// with a full redraw of the same state.
#include <cmath>

#include "meter/refresh.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "state/radio_state.h"
#include "screen_fixture.h"
#include "support/sandbox.h"
#include "ui/keys.h"

namespace {

struct FrameAreasSession : ScreenFixture {
  Sandbox sb;
  TransceiverParams rec{};

  void SetUp() override {
    ScreenFixture::SetUp();
    fbSetAreas(fb, true);
    fb->areas.verify = true;
    w->amp.bypassFlag = 0;
  }
  void Passes(int n) {
    LogCapture quiet;  // my_temp is not installed here
    for (int i = 0; i < n; ++i) {
      RefreshCompose(w, &rec);
      RefreshAdvanceCounters(w, 10);
    }
  }
  void Key(int key, bool lng = false) {
    DecodeTasto(w, key, lng ? uint8_t(1u << (key - 1)) : 0);
    Passes(3);
  }
};

}  // namespace

TEST_F(FrameAreasSession, EveryFrameEqualsAFullRedraw) {
  w->screen.workScreen = 1;
  {
    std::lock_guard<std::mutex> lk(fb->frameMut);
    SetWorkImg(w);
  }
  Passes(5);
  // A drive ramp moves the needles and the values, then rests.
  for (int i = 0; i <= 40; ++i) {
    const double p = 60.0 * std::sin(i * 0.08);
    w->amp.pFwd_w = std::max(p, 0.0);
    w->amp.pIn_w = std::max(p / 12.0, 0.0);
    w->amp.pRefl_w = std::max(p / 30.0, 0.0);
    w->amp.swr = 1.0 + i * 0.05;
    w->amp.temp2_c = 30.0 + i * 0.3;
    Passes(2);
  }
  w->amp.pFwd_w = w->amp.pIn_w = w->amp.pRefl_w = 0.0;
  Passes(400);  // the peak holds run out and the needles come to rest
  const uint64_t before = fb->areas.stats.unchanged;
  Passes(20);
  EXPECT_GT(fb->areas.stats.unchanged, before) << "a panel at rest is not drawn again";

  // Every work screen, and the menus behind the keys.
  for (int i = 0; i < 5; ++i) Key(6);
  const int keys[] = {4, 6, 3, 5, 2, 4, 1, 1, 1,      // tune menu, manual tuning, save tune, back
                      5, 3, 4, 6, 5, 4, 6, 1,         // menu list, a setting, back
                      1, 2, 3, 1};                    // error-free key 1, attenuator, antenna
  for (int k : keys) Key(k);
  Key(1, true);  // bank menu
  for (int k : {4, 3, 6, 3, 4, 5, 1, 5, 2, 2, 1, 5, 3, 2, 1, 1}) Key(k);
  Key(1, true);
  Key(6, true);  // information page
  Passes(5);
  Key(1);
  // Errors come and go.
  AddErrore(w, 4);
  AddErrore(w, 7);
  Passes(5);
  Key(1);
  Passes(5);
  // The screen saver, and a key that ends it.
  RefreshScreenSaver(w, w->screen.lastKeyTime_s.load() + 3600);
  Passes(5);
  Key(3);
  Passes(5);

  const FrameAreaStats& st = fb->areas.stats;
  EXPECT_EQ(st.mismatches, 0u);
  EXPECT_GT(st.partial, 0u);
  EXPECT_GT(st.frames, 500u);
}

// The needles swept over their whole range, on every work screen, with and
// without peak needles: the slanting lines are repainted in pieces along
// their length, and each of those frames must still be the full redraw.
TEST_F(FrameAreasSession, NeedlesOverTheirRangeEqualAFullRedraw) {
  MeterState& m = w->meter;
  m.number_ofStep_meter_FWD = m.number_ofStep_meter_REFL = m.number_ofStep_meter_SWR = m.number_ofStep_meter_PW = 60;
  for (int screen : {1, 2, 3}) {
    for (int peaks : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "work screen " << screen << ", peaks " << peaks);
      w->screen.workScreen = screen;
      w->set.EnablePwrPeak = peaks;
      w->screen.lastKeyTime_s = clock_ms() / 1000;  // no screen saver over the sweep
      w->meter.saverActive = 0;
      {
        std::lock_guard<std::mutex> lk(fb->frameMut);
        SetWorkImg(w);
      }
      Passes(3);
      const FrameAreaStats before = fb->areas.stats;
      // Up the scale in small steps and down in large ones, past its end.
      for (int i = 0; i <= 130; ++i) {
        const double p = i <= 70 ? i * 0.9 : (130 - i) * 1.05;
        w->amp.pFwd_w = p;
        w->amp.pIn_w = p / 10.0;
        w->amp.pRefl_w = p / 4.0;
        w->amp.swr = 1.0 + p / 20.0;
        Passes(1);
      }
      const FrameAreaStats& st = fb->areas.stats;
      EXPECT_EQ(st.mismatches, before.mismatches);
      EXPECT_GT(st.partial - before.partial, 100u) << "moving needles are repainted in areas";
    }
  }
}
