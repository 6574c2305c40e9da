// State 0, the work screen: the saver wake, the information page, the
// attenuator and stand-by cycle, the antenna, the view key and the error key.
#include <atomic>
#include <mutex>
#include <thread>

#include "alarms/errors.h"
#include "display/framebuffer.h"
#include "platform/clock.h"
#include "keys_fixture.h"

// Presses keys through the Short and Long helpers of the Keys fixture and checks what each press
// did to the shared state w and to the command queue read by Queued(). The two parameterised
// suites run one press per table row, while the plain tests follow sequences in which one press
// sets up the next. Nothing answers the queued commands here, so a test that needs the amplifier's
// reply writes bypassFlag or statusB itself.
TEST_F(Keys, AKeyOnTheScreenSaverOnlyWakesTheScreen) {
  w->meter.saverActive = 1;
  // A value far from the present clock, so the comparison below passes only if the waking press
  // stored a new time.
  w->screen.lastKeyTime_s = -100;
  LogCapture cap;
  EXPECT_EQ(Short(4), 0);
  EXPECT_EQ(w->screen.menuState, kStWork);
  EXPECT_EQ(w->meter.saverActive, 0);
  EXPECT_NEAR(double(w->screen.lastKeyTime_s), double(clock_ms() / 1000), 1.0);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "----------> DISATTIVO SAVE SCREEN\n"));
  // The same key again now does its normal job, which shows that the first press was swallowed and
  // not merely delayed.
  Short(4);
  EXPECT_EQ(w->screen.menuState, kStTune);
}

struct InfoCase {
  int key;
  bool lng;
  bool staysOpen;
};

// GoogleTest finds this overload by argument type and prints it in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << "key " << c.key << (c.lng ? " long" : " short"); }

class InfoPage : public Keys, public ::testing::WithParamInterface<InfoCase> {};

// A key pressed on the information page only closes it (key 2 long does
// nothing; key 6 long is the key that opens it).
TEST_P(InfoPage, KeyOnlyClosesThePage) {
  const InfoCase c = GetParam();
  w->screen.screenFlags = kScrInfoPage;
  if (c.lng) Long(c.key);
  else Short(c.key);
  // The whole flag byte is compared, so a press that closed the page but set another page bit
  // would fail too.
  EXPECT_EQ(w->screen.screenFlags, c.staysOpen ? kScrInfoPage : 0);
  EXPECT_EQ(w->screen.menuState, kStWork);
  // Keys 6, 3 and 2 would normally change these three values; they must still hold their starting
  // values.
  EXPECT_EQ(w->screen.workScreen, 1);
  EXPECT_EQ(w->amp.selAntenna, 0);
  EXPECT_EQ(w->amp.tableAttenuator, 0);
  EXPECT_TRUE(Queued().empty());
}

INSTANTIATE_TEST_SUITE_P(
    AllKeys, InfoPage,
    ::testing::Values(InfoCase{1, false, false}, InfoCase{1, true, false}, InfoCase{2, false, false},
                      InfoCase{2, true, true}, InfoCase{3, false, false}, InfoCase{3, true, false},
                      InfoCase{4, false, false}, InfoCase{5, false, false}, InfoCase{6, false, false},
                      InfoCase{6, true, true}),
    [](const ::testing::TestParamInfo<InfoCase>& i) {
      // Test names must be unique and made of letters, digits or underscores, hence forms such as
      // "Key6Long".
      return "Key" + std::to_string(i.param.key) + (i.param.lng ? "Long" : "Short");
    });

struct AttCase {
  const char* name;
  // 0 to 3 are attenuator steps, 4 is stand-by.
  int pos;              // cycle position before
  bool transmitting;
  bool standBy;         // the amplifier reports stand-by
  int posAfter;
  int stepAfter;        // attenuator step after (-1: unchanged)
  // Compared as a whole list, so the order counts and an extra command fails the row.
  std::vector<int> cmds;
  bool error17;
};

void PrintTo(const AttCase& c, std::ostream* os) { *os << c.name; }

class AttenuatorCycle : public Keys, public ::testing::WithParamInterface<AttCase> {};

TEST_P(AttenuatorCycle, Key2Steps) {
  const AttCase& c = GetParam();
  w->amp.tableAttenuator = uint8_t(c.pos);
  // No row ends on step 2, so it tells a step that was left alone (stepAfter -1) from one that was
  // written.
  w->set.Attenuator = 2;
  w->amp.statusB = c.transmitting ? 0x01 : 0x00;
  w->amp.bypassFlag = c.standBy ? 1 : 0;
  Short(2);
  EXPECT_EQ(w->amp.tableAttenuator, c.posAfter);
  EXPECT_EQ(w->set.Attenuator, c.stepAfter < 0 ? 2 : c.stepAfter);
  EXPECT_EQ(Queued(), c.cmds);
  EXPECT_EQ(ExistError(w, kErrCmdNotAvail), c.error17 ? 1 : 0);
}

// Leaving position 4 sends CMD_AB0 only if stand-by was reported, and after CMD_AT, so the 0 dB
// step is ordered before operation resumes. While transmitting, position 3 skips 4 and goes to 0,
// but a press at 4 is refused with an error.
INSTANTIATE_TEST_SUITE_P(
    Table, AttenuatorCycle,
    ::testing::Values(
        AttCase{"ZeroToTwoDb", 0, false, false, 1, 1, {CMD_AT}, false},
        AttCase{"FiveDbToStandBy", 3, false, false, 4, -1, {CMD_AB1}, false},
        AttCase{"StandByToZeroDbAndOperate", 4, false, true, 0, 0, {CMD_AT, CMD_AB0}, false},
        AttCase{"StandByNotYetReportedGivesZeroDb", 4, false, false, 0, 0, {CMD_AT}, false},
        AttCase{"AlreadyStandByAtFourSendsNothing", 3, false, true, 4, -1, {}, false},
        AttCase{"TransmittingSkipsStandBy", 3, true, false, 0, 0, {CMD_AT}, false},
        AttCase{"TransmittingInStandByIsRefused", 4, true, true, 4, -1, {}, true}),
    [](const ::testing::TestParamInfo<AttCase>& i) { return i.param.name; });

TEST_F(Keys, TheDisplayedCycleIsZeroTwoThreeFiveStandByZero) {
  std::vector<std::string> seen;
  for (int i = 0; i < 6; ++i) {
    Short(2);
    for (int c : Queued()) {
      // Without this confirmation the press that leaves position 4 would send no CMD_AB0, as the
      // table above shows.
      if (c == CMD_AB1) w->amp.bypassFlag = 1;  // the controller confirms
      if (c == CMD_AB0) w->amp.bypassFlag = 0;
    }
    seen.push_back(w->amp.bypassFlag ? "StBy" : AttVectStr[w->set.Attenuator.load()]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2", "3", "5", "StBy", "0", "2"}));
}

TEST_F(Keys, RefusalsWhileTransmittingNeverCountRoundToAnOperatingPosition) {
  w->amp.tableAttenuator = 4;
  w->amp.bypassFlag = 1;
  w->amp.statusB = 0x01;
  // 300 presses would carry an 8-bit position past 255 and back through 0 to 3 if each refusal
  // still counted.
  for (int i = 0; i < 300; ++i) Short(2);
  EXPECT_EQ(w->amp.tableAttenuator, 4);
  EXPECT_TRUE(Queued().empty());
  w->amp.statusB = 0;  // transmission over
  Short(2);
  EXPECT_EQ(w->amp.tableAttenuator, 0);
  EXPECT_EQ(Queued(), (std::vector<int>{CMD_AT, CMD_AB0}));
}

TEST_F(Keys, Key3StepsTheAntennaAndSendsIt) {
  std::vector<std::string> sent;
  for (int i = 0; i < 4; ++i) {
    Short(3);
    // The assertion stops the test before Text() is asked for a command that was not queued.
    ASSERT_EQ(Queued(), std::vector<int>{CMD_SA});
    sent.push_back(Text(CMD_SA));
  }
  // The index counts from 0 and the command from 1: the first press moves selAntenna from 0 to 1
  // and sends "SA2;". The third wraps to "SA1;".
  EXPECT_EQ(sent, (std::vector<std::string>{"SA2;", "SA3;", "SA1;", "SA2;"}));
  w->amp.selAntenna = 7;  // out of range: starts again at the first
  Short(3);
  EXPECT_EQ(w->amp.selAntenna, 0);
}

TEST_F(Keys, Key6CyclesTheWorkScreensAndItsLongPressOpensTheInformationPage) {
  LogCapture cap;
  std::vector<int> seen;
  // A page flag left set, to show that a short press also closes an open page.
  w->screen.screenFlags = kScrBankMenu;
  for (int i = 0; i < 5; ++i) {
    Short(6);
    seen.push_back(w->screen.workScreen);
    EXPECT_EQ(w->screen.screenFlags, 0);
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 1}));
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "type to 5\n"));
  Long(6);
  EXPECT_EQ(w->screen.screenFlags, kScrInfoPage);
  EXPECT_EQ(std::string(w->backgroundName), "status");
}

TEST_F(Keys, Key1LongOpensTheBankMenuWithTheInterfaceName) {
  w->tables.modeWorkIdx = 2;
  EXPECT_EQ(Long(1), 0);
  EXPECT_EQ(w->screen.menuState, kStBank);
  EXPECT_EQ(w->screen.screenFlags, kScrBankMenu);
  EXPECT_EQ(Label(kStBank, 3), " FT-817");
  EXPECT_EQ(std::string(w->backgroundName), "statusB");
}

TEST_F(Keys, WhileErrorsAreShownKey1IsTheirResetKey) {
  w->screen.menuState = kStTune;
  AddErrore(w, kErrCmdNotAvail);
  ASSERT_EQ(ExistError(w, kErrCmdNotAvail), 1);
  Short(1);
  // With an error active, key 1 must not also leave the tune menu; the second press, with the
  // error gone, does that.
  EXPECT_EQ(w->screen.menuState, kStTune) << "the press was used by the reset";
  EXPECT_EQ(ExistError(w, kErrCmdNotAvail), 0);
  Short(1);
  EXPECT_EQ(w->screen.menuState, kStWork);
}

TEST_F(Keys, EveryEventClearsTheLongPressPendingBit) {
  // The second bit must survive, so clearing the whole byte would fail here.
  w->screen.keyFlags = kKeyLongPending | kKeyAtuNotSaved;
  Short(4);
  EXPECT_EQ(w->screen.keyFlags, kKeyAtuNotSaved);
  w->screen.keyFlags = kKeyLongPending;
  w->screen.menuState = kStLinkError;
  Short(2);  // no meaning here
  EXPECT_EQ(w->screen.keyFlags, 0);
}

TEST_F(Keys, APictureChangeWaitsForTheFrameBeingComposed) {
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  ASSERT_NE(fb, nullptr);
  w->fb = fb;
  std::atomic<bool> done{false};
  // Declared outside the locked block because join() must come after frameMut is released; joining
  // inside would deadlock.
  std::thread keys;
  {
    std::lock_guard<std::mutex> lk(fb->frameMut);  // the refresh loop composing
    keys = std::thread([&] {
      Long(6);  // the information page loads its picture
      done = true;
    });
    // Time for the key thread to reach the lock. A slow thread leaves done false as well, so the
    // delay cannot cause a false failure.
    sleep_ms(30);
    EXPECT_FALSE(done);
  }
  keys.join();
  EXPECT_EQ(w->screen.screenFlags, kScrInfoPage);
  // Cleared before the buffer is freed so that w keeps no dangling pointer for the fixture's
  // teardown.
  w->fb = nullptr;
  fbFree(fb);
}
