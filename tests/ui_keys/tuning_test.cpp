// The tune menu and manual tuning: ATU by-pass, entering manual tuning, the
// commands of the long key 6, manual steps under the tune-word lock, the
// network mode, the test transmission and the TUNE key.
#include <atomic>
#include <thread>

#include "alarms/errors.h"
#include "keys_fixture.h"
#include "platform/clock.h"
#include "ui/screens.h"
#include "tuner/tune_word.h"

TEST_F(Keys, TheAtuKeyTogglesTheBypass) {
  w->screen.menuState = kStTune;
  Short(5);
  EXPECT_EQ(w->tuner.tuneBypass, 1);
  EXPECT_EQ(Queued(), std::vector<int>{CMD_MT_BYPASS});
  Short(5);  // back in line: the tune memory is recalled, with none stored all relays go off
  EXPECT_EQ(w->tuner.tuneBypass, 0);
  EXPECT_EQ(Queued(), std::vector<int>{CMD_MT_OFF});
}

TEST_F(Keys, TheLongKey6OfTheTuneMenuResendsTheAmplifierState) {
  w->screen.menuState = kStTune;
  w->tables.modeWorkIdx = 0;
  Long(6);
  EXPECT_EQ(Queued(), (std::vector<int>{CMD_MP0, CMD_CP, CMD_TS, CMD_AB0, CMD_AN, CMD_SA, CMD_AT}));
  w->tables.modeWorkIdx = 1;  // a transceiver interface also gets the frequency
  Long(6);
  EXPECT_EQ(Queued(), (std::vector<int>{CMD_MP0, CMD_CP, CMD_FA, CMD_TS, CMD_AB0, CMD_AN, CMD_SA, CMD_AT}));
  EXPECT_EQ(w->screen.menuState, kStTune);
}

TEST_F(Keys, Key6EntersManualTuningWithItsLabelsAndOnlyThenClearsTheFlag) {
  w->screen.menuState = kStTune;
  w->tuner.indL = 17;
  w->tuner.capC = 300;
  w->tuner.tuneWord = 0x40000;  // LC
  Short(6);
  EXPECT_EQ(w->screen.menuState, kStManual);
  EXPECT_EQ(w->screen.manualTune, 1);
  EXPECT_EQ(Queued(), std::vector<int>{CMD_MT_QUERY});
  EXPECT_EQ(Label(kStManual, 5), "     17");
  EXPECT_EQ(Label(kStManual, 9), "     300");
  EXPECT_EQ(Label(kStManual, 1), "LC");
  w->screen.menuState = kStTune;
  Short(6);
  EXPECT_EQ(w->screen.manualTune, 0);
  EXPECT_EQ(w->screen.menuState, kStTune);
  w->tuner.tuneStatus = 1;
  Short(1);
  EXPECT_EQ(w->screen.menuState, kStTune) << "BACK waits for the tuning to end";
}

struct StepCase {
  int key;
  int l, c;             // before
  int lAfter, cAfter;
};

void PrintTo(const StepCase& s, std::ostream* os) {
  *os << "key " << s.key << " L " << s.l << " C " << s.c;
}

class ManualStep : public Keys, public ::testing::WithParamInterface<StepCase> {};

// Each step changes one value within 0..511, sets its relay bits and sends
// the tune word; a long press asks for repeats.
TEST_P(ManualStep, StepsOneValue) {
  const StepCase& s = GetParam();
  w->screen.menuState = kStManual;
  w->tuner.indL = s.l;
  w->tuner.capC = s.c;
  w->tuner.tuneWord = 0x800000;
  EXPECT_EQ(Short(s.key), 0);
  EXPECT_EQ(w->tuner.indL, s.lAfter);
  EXPECT_EQ(w->tuner.capC, s.cAfter);
  EXPECT_EQ(Queued(), std::vector<int>{CMD_MT1});
  EXPECT_EQ(Long(s.key), 1);
  Queued();
  EXPECT_EQ(w->tuner.lock, 0);
  EXPECT_EQ(w->tuner.tuneWord & 0x800000u, 0x800000u) << "the mode bit stays";
}

INSTANTIATE_TEST_SUITE_P(Keys2To5, ManualStep,
                         ::testing::Values(StepCase{2, 5, 9, 4, 9}, StepCase{2, 0, 9, 0, 9},
                                           StepCase{3, 5, 9, 6, 9}, StepCase{3, 511, 9, 511, 9},
                                           StepCase{4, 5, 9, 5, 8}, StepCase{4, 5, 0, 5, 0},
                                           StepCase{5, 5, 9, 5, 10}, StepCase{5, 5, 511, 5, 511}));

TEST_F(Keys, ManualStepsSetTheRelayBitsOfTheWord) {
  w->screen.menuState = kStManual;
  w->tuner.capC = 2;
  w->tuner.indL = 0;
  w->tuner.tuneWord = 0x800000;
  Short(5);  // C 3
  Short(3);  // L 1
  EXPECT_EQ(w->tuner.tuneWord, 0x00808006u);
  w->tuner.capC = 4;
  Short(5);  // C 5: bits 0x8000 and 0x10, L and mode untouched
  EXPECT_EQ(w->tuner.tuneWord, 0x00808012u);
  w->tuner.indL = 255;
  Short(3);  // L 256: only bit 21 among the L bits
  EXPECT_EQ(w->tuner.tuneWord & 0x2A2AAAu, 0x200000u);
}

TEST_F(Keys, AManualStepWaitsForTheTuneWordLock) {
  w->screen.menuState = kStManual;
  w->tuner.capC = 100;
  w->tuner.lock = 1;  // held by the link thread
  std::atomic<bool> done{false};
  std::thread keys([&] {
    Short(5);
    done = true;
  });
  sleep_ms(30);
  EXPECT_FALSE(done);
  EXPECT_EQ(w->tuner.capC, 100);
  EXPECT_EQ(CmdRingPending(w), 0);
  StopSemaforoTuneval(w);
  keys.join();
  EXPECT_EQ(w->tuner.capC, 101);
  EXPECT_EQ(Queued(), std::vector<int>{CMD_MT1});
  EXPECT_EQ(w->tuner.lock, 0);
}

TEST_F(Keys, TheLongBackKeyCyclesTheNetworkMode) {
  w->screen.menuState = kStManual;
  w->tuner.tuneWord = 0;
  std::vector<uint32_t> modes;
  for (int i = 0; i < 4; ++i) {
    Long(1);
    EXPECT_EQ(Queued(), std::vector<int>{CMD_MT1});
    modes.push_back(w->tuner.tuneWord & 0x850000u);
  }
  EXPECT_EQ(modes, (std::vector<uint32_t>{0x800000, 0x40000, 0x10000, 0x800000}));
  EXPECT_EQ(w->tuner.tuneBypass, 0);
  EXPECT_EQ(w->screen.menuState, kStManual);
  w->tuner.tuneStatus = 1;
  Long(1);
  EXPECT_TRUE(Queued().empty()) << "not while a tuning runs";
}

TEST_F(Keys, StartTxAndStopTxRequestTheTestTransmission) {
  w->screen.menuState = kStManual;
  w->amp.statusA = 0x01;  // separate receive path
  w->amp.antennaInput = 3;
  Short(6);
  EXPECT_EQ(w->amp.txTestFlags, kTxTestRequest | kTxTestWanted | kTxTestRxPathOff);
  EXPECT_EQ(Queued(), std::vector<int>{CMD_AN});
  EXPECT_EQ(Text(CMD_AN), "AN0;");
  EXPECT_EQ(Label(kStManual, 10), "StopTX");
  w->amp.txTestFlags.fetch_or(kTxTestFromDecoder);
  w->amp.txTestFlags.fetch_and(uint8_t(~kTxTestRequest));  // the transceiver link acted
  Short(6);
  EXPECT_EQ(w->amp.txTestFlags, kTxTestRequest);
  EXPECT_EQ(Label(kStManual, 10), "StartTX");
}

TEST_F(Keys, TheTuneKeyStopsARunningTuningOrStartsOne) {
  w->screen.menuState = kStTune;
  LogCapture cap;
  w->tuner.enabled = 0x80;  // no tuner installed
  Short(4);
  EXPECT_FALSE(cap.has(LOG_TRACE_STREAM, "c-START TUNE"));
  w->tuner.enabled = 0;
  w->tuner.modeFlags = 0x01;
  w->tuner.tuneWord = 0x00808006;
  Short(4);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "c-START TUNE (1)!!\n"));
  EXPECT_EQ(w->tuner.tuneStatus, 1);
  EXPECT_EQ(w->link.burstDrain, 1);
  EXPECT_EQ(w->tuner.run.state, 0);
  EXPECT_EQ(Queued(), (std::vector<int>{CMD_MP1, CMD_AT_TUNE, CMD_TS, CMD_CP, CMD_MP0}));
  EXPECT_EQ(w->amp.threshold[0], 4095);
  // Stopped with no link thread running: ended at once, the old word queued
  // to go out, the operating attenuator and the thresholds sent again.
  Short(4);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "esc tune TUNEMENU\n"));
  EXPECT_EQ(w->tuner.tuneStatus, 0);
  EXPECT_EQ(w->tuner.tuneWord, 0x00808006u);
  EXPECT_EQ(Queued(), (std::vector<int>{CMD_AT, CMD_TS, CMD_MT1}));
  EXPECT_FALSE(ExistError(w, kErrTuneMaxSwr)) << "an abandon raises no error 18";
  w->tuner.tuneBypass = 1;
  Short(4);
  EXPECT_EQ(cap.count(LOG_TRACE_STREAM, "c-START TUNE"), 1) << "a by-passed tuner is not tuned";
}

// Every TUNE press that starts nothing says why, for about two seconds.
TEST_F(Keys, ARefusedTuneSaysWhyForAboutTwoSeconds) {
  clock_use_manual(true);
  w->screen.menuState = kStTune;
  const struct {
    uint8_t enabled, flags, bypass;
    const char* notice;
  } cases[] = {
      {0x80, 0x01, 0, "TUNE: no ATU installed"},
      {0x00, 0x00, 0, "TUNE: Auto Tune is Off"},
      {0x00, 0x09, 0, "TUNE: a tuning sequence runs"},
      {0x00, 0x01, 1, "TUNE: ATU by-passed"},
  };
  for (const auto& c : cases) {
    w->tuner.enabled = c.enabled;
    w->tuner.modeFlags = c.flags;
    w->tuner.tuneBypass = c.bypass;
    Short(4);
    EXPECT_EQ(w->tuner.tuneStatus, 0) << c.notice;
    EXPECT_EQ(NoticeNow(w), c.notice);
    clock_advance_us((kNotice_ms - 1) * 1000);
    EXPECT_EQ(NoticeNow(w), c.notice) << "still shown";
    clock_advance_us(1000);
    EXPECT_EQ(NoticeNow(w), "") << "gone after its time";
  }
  EXPECT_TRUE(Queued().empty());
  clock_use_manual(false);
}
