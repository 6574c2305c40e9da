// Debounce, press length, long press and auto-repeat of the six keys, one
// pass at a time on the simulated block with the manual clock.
#include "gpio_rig.h"

#include "ui/keys.h"

using Buttons = GpioRig;

TEST_F(Buttons, AFlickeringLevelIsAcceptedOnItsSixthDifferingPass) {
  Passes(1);
  // Five differing passes, three agreeing ones, then the sixth differing one.
  const bool pressed[] = {true, true, true, true, true, false, false, false, true};
  for (size_t i = 0; i < std::size(pressed); ++i) {
    if (pressed[i]) mon->press(3);
    else mon->release(3);
    Passes(1);
    EXPECT_EQ(b.debounced[2], i + 1 == std::size(pressed) ? 0 : 1) << "pass " << i;
  }
}

TEST_F(Buttons, ASecondKeyIsIgnoredWhileTheFirstIsHeld) {
  Passes(1);
  mon->press(2);
  PassUntil(2, 0);
  mon->press(4);
  Passes(40);
  EXPECT_EQ(b.debounced[3], 1);
  mon->release(2);
  PassUntil(2, 1);
  // Key 4 comes after key 2 in the pass: it is taken in the same pass.
  EXPECT_EQ(b.debounced[3], 0);
  mon->release(4);
  PassUntil(4, 1);
  ASSERT_EQ(g_keyEvents.size(), 2u);
  EXPECT_EQ(g_keyEvents[0].key, 2);
  EXPECT_EQ(g_keyEvents[0].mask, 0);
  EXPECT_EQ(g_keyEvents[1].key, 4);
  EXPECT_EQ(g_keyEvents[1].mask, 0);
}

// Presses of a given length with a dispatcher that consumes long presses.
struct PressCase {
  double hold_s;
  std::vector<uint8_t> masks;  // delivered, in order
};

void PrintTo(const PressCase& c, std::ostream* os) { *os << c.hold_s << " s"; }

class PressLength : public GpioRig, public ::testing::WithParamInterface<PressCase> {};

TEST_P(PressLength, GivesItsPresses) {
  const PressCase& c = GetParam();
  Passes(1);
  HoldKey(6, c.hold_s);
  Passes(20);
  ASSERT_EQ(g_keyEvents.size(), c.masks.size());
  for (size_t i = 0; i < c.masks.size(); ++i) {
    EXPECT_EQ(g_keyEvents[i].key, 6);
    EXPECT_EQ(g_keyEvents[i].mask, c.masks[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, PressLength,
                         ::testing::Values(PressCase{0.3, {0x00}},   // short, at release
                                           PressCase{0.6, {0x20}},   // long, consumed: nothing at release
                                           PressCase{0.45, {0x00}}),
                         [](const ::testing::TestParamInfo<PressCase>& i) {
                           return "Held" + std::to_string(int(i.param.hold_s * 1000)) + "ms";
                         });

TEST_F(Buttons, TheLongPressPendingBitComesAboutATenthAndAHalfEarly) {
  Passes(1);
  mon->press(1);
  int64_t down = PassUntil(1, 0);
  while (clock_us() - down < 340000) Passes(1);
  EXPECT_EQ(w->screen.keyFlags & 0x01, 0);
  while (clock_us() - down < 360000) Passes(1);
  EXPECT_EQ(w->screen.keyFlags & 0x01, 1);
  EXPECT_TRUE(g_keyEvents.empty());
}

// Intervals between the long-press calls of a held key whose dispatcher asks
// for auto-repeat: the long-press time, 14 steps 0.1 s apart, then 0.02 s.
TEST_F(Buttons, AHeldRepeatingKeyFollowsTheRepeatTiming) {
  g_keyResult = 1;
  Passes(1);
  mon->press(5);
  int64_t down = PassUntil(5, 0);
  while (clock_us() - down < 2300000) Passes(1);
  mon->release(5);
  PassUntil(5, 1);
  ASSERT_GE(g_keyEvents.size(), 20u);
  const KeyEvent& last = g_keyEvents.back();
  EXPECT_EQ(last.mask, 0) << "the release gives one more short press";
  int64_t prev = down;
  for (size_t i = 0; i + 1 < g_keyEvents.size(); ++i) {
    const KeyEvent& e = g_keyEvents[i];
    EXPECT_EQ(e.key, 5);
    EXPECT_EQ(e.mask, 0x10);
    const int64_t gap = e.at_us - prev, want = i == 0 ? 500000 : i <= 14 ? 100000 : 20000;
    EXPECT_GT(gap, want) << "step " << i;
    EXPECT_LE(gap, want + kGpioPassSleep_us) << "step " << i;
    prev = e.at_us;
  }
}

// The same through the key dispatch: "up C" in manual tuning.
TEST_F(Buttons, HoldingUpCStepsTheCapacitorWithEachRepeatAndOnceMoreAtRelease) {
  b.onKey = nullptr;  // DecodeTasto
  w->screen.menuState = kStManual;
  w->tuner.capC = 480;
  Passes(1);
  mon->press(5);
  std::vector<int64_t> steps;
  int64_t down = PassUntil(5, 0);
  while (clock_us() - down < 2100000) {
    int64_t now = clock_us();
    Passes(1);
    for (int c : Drain())
      if (c == CMD_MT1) steps.push_back(now);
  }
  mon->release(5);
  bool stepAtRelease = false;
  for (int i = 0; i < 20 && b.debounced[4] == 0; ++i) {
    int64_t now = clock_us();
    Passes(1);
    for (int c : Drain()) {
      if (c != CMD_MT1) continue;
      steps.push_back(now);
      stepAtRelease = b.debounced[4] == 1;
    }
  }
  EXPECT_TRUE(stepAtRelease) << "the release gives one more short press";
  ASSERT_GE(steps.size(), 17u);
  EXPECT_GT(steps[0] - down, 500000);
  EXPECT_GT(steps[14] - steps[13], 100000);  // the last of the 14 steps 0.1 s apart
  EXPECT_LE(steps[15] - steps[14], 20000 + kGpioPassSleep_us);
  EXPECT_EQ(w->tuner.capC, 480 + int(steps.size()));
  EXPECT_LT(w->tuner.capC, 511);
  EXPECT_EQ(w->screen.keyFlags & 0x01, 0) << "each event clears the pending bit";
}

TEST_F(Buttons, UpCAtTheTopStillRepeatsWithoutChanging) {
  b.onKey = nullptr;
  w->screen.menuState = kStManual;
  w->tuner.capC = 510;
  Passes(1);
  mon->press(5);
  int64_t down = PassUntil(5, 0);
  int sent = 0;
  while (clock_us() - down < 700000) {
    Passes(1);
    for (int c : Drain()) sent += c == CMD_MT1;
  }
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(w->tuner.capC, 511);
}
