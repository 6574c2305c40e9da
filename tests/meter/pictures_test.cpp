// Every work screen stands on its own picture whenever it is shown: VIEW
// pressed at any moment around the end of the start-up (before the first
// refresh pass, between passes, while errors come up and after the link
// error screen) leaves each screen on its picture, by the background's
// recorded name and by its pixels.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "alarms/errors.h"
#include "display/png.h"
#include "meter/refresh.h"
#include "ui/keys.h"
#include "meter_fixture.h"

namespace {

class WorkPictures : public MeterScreenTest {
 protected:
  void SetUp() override {
    MeterScreenTest::SetUp();
    ctx->amp.bandChangeMem = 100;
    ctx->tables.modeWorkIdx = 1;
    // The pictures as their files hold them, to compare the background with.
    for (const char* name : {"img1", "img3", "m5a", "statusB"}) {
      setImageName(ctx.get(), name);
      ASSERT_EQ(getPng(ctx.get(), 1), 0) << name;
      pictures[name].assign(scr.fb->background, scr.fb->background + scr.fb->size);
    }
  }
  // The start-up's end as the entry point leaves it: its last page shown,
  // the first pass still to come.
  void EndOfStartUp() {
    works* w = ctx.get();
    w->screen.workScreen = 1;
    w->screen.menuState = 0;
    w->screen.screenFlags = 0;
    w->screen.pictureReload = 1;
    w->fatalLinkCode = 0;
    ShowPicture(w, "statusB");
  }
  void Pass() {
    LogCapture quiet;  // my_temp is not installed here
    RefreshCompose(ctx.get(), &rec);
  }
  void View() { DecodeTasto(ctx.get(), 6, 0); }
  // The shown work screen is on its picture, by name and by pixels.
  void ExpectOwnPicture(const std::string& when) {
    works* w = ctx.get();
    const int ws = w->screen.workScreen.load();
    const char* want = ws == 2 ? "img3" : ws >= 4 ? "m5a" : "img1";
    EXPECT_STREQ(w->backgroundShown, want) << when << ", work screen " << ws;
    const std::vector<uint8_t>& pic = pictures[want];
    EXPECT_EQ(std::memcmp(scr.fb->background, pic.data(), pic.size()), 0)
        << when << ", work screen " << ws << ": the background is not " << want;
  }

  std::map<std::string, std::vector<uint8_t>> pictures;
};

TEST_F(WorkPictures, ViewPressedAtAnyMomentAroundTheEndOfStartUp) {
  // presses[i]: VIEW presses before pass i (pass 0 is the refresh loop's first).
  const std::vector<std::vector<int>> schedules = {
      {0, 1}, {1}, {2}, {3}, {4}, {5}, {1, 1, 1, 1}, {3, 0, 1, 1}, {0, 0, 3, 0, 2}, {2, 1, 0, 1, 1},
  };
  for (size_t si = 0; si < schedules.size(); ++si) {
    EndOfStartUp();
    const auto& sched = schedules[si];
    for (size_t pass = 0; pass < sched.size(); ++pass) {
      for (int k = 0; k < sched[pass]; ++k) View();
      Pass();
      ExpectOwnPicture("schedule " + std::to_string(si) + ", pass " + std::to_string(pass));
    }
  }
  // The last screen of the walk, to look at.
  scr.Save("view_walk_last");
}

TEST_F(WorkPictures, ViewWhileErrorsComeUpAndAfterTheLinkErrorScreen) {
  works* w = ctx.get();
  EndOfStartUp();
  for (int round = 0; round < 10; ++round) {
    View();
    if (round % 3 == 0) AddErrore(w, kErrAudioRead);
    if (round % 3 == 1) AddErrore(w, kErrCmdNotAvail);
    Pass();
    ExpectOwnPicture("round " + std::to_string(round) + " with errors");
    if (round % 4 == 2) {
      // A link fails and Retry brings the work screen back.
      w->fatalLinkCode = 1;
      Pass();
      w->fatalLinkCode = -1;
      Pass();
      ExpectOwnPicture("round " + std::to_string(round) + " after the link error screen");
    }
    if (round % 3 == 2) {
      DeleteErrore(w, kErrAudioRead);
      DeleteErrore(w, kErrCmdNotAvail);
    }
  }
}

}  // namespace
