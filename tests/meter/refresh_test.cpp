// The refresh loop's work besides drawing: working frequency by interface
// mode, the frequency-change reaction, the transceiver's antenna, the
// transceiver-assisted tuning supervision and the screen saver.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "display/framebuffer.h"
#include "meter/refresh.h"
#include "platform/log.h"
#include "support/context.h"

namespace {

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    zlog_quiet_trace(true);
    w()->amp.cpPending = 0;
    w()->amp.bandChangeMem = 100;  // the first forced pass is over
  }
  void TearDown() override { zlog_quiet_trace(false); }
  works* w() { return ctx.get(); }
  // Command numbers queued since the last call, oldest first.
  std::vector<int> Queued() {
    std::vector<int> out;
    int n;
    while (CmdRingTake(w(), &n)) out.push_back(n);
    return out;
  }
  uint8_t Flags() { return w()->tuner.modeFlags.load(); }
  void Supervise(int passes = 1) {
    for (int i = 0; i < passes; ++i) RefreshTuneSupervision(w());
  }

  TestContext ctx;
  TransceiverParams rec{};
};

TEST_F(Refresh, WorkingFrequencyAndReactionByInterfaceMode) {
  const struct {
    int mode;
    uint32_t freq;
    int antennaInput;
    std::vector<int> queued;
  } cases[] = {
      {0, 7100000, 0, {CMD_AN, CMD_TS}},           // Generic: measured frequency, no "FA"
      {1, 3600000, 2, {CMD_FA, CMD_TS}},           // ZIVOVE: the transceiver's active frequency
      {2, 0, 0, {CMD_AN, CMD_FA, CMD_TS}},         // FT-817: the CAT follower's (none decoded yet)
      {-1, 14070000, 2, {}},                       // no interface chosen: nothing changes
  };
  for (const auto& c : cases) {
    TestContext fresh;
    fresh->amp.bandChangeMem = 100;
    fresh->amp.measFreq_hz = 7100000;
    fresh->amp.antennaInput = 2;
    fresh.params.activeFreq = 3600000;
    fresh->tables.modeWorkIdx = c.mode;
    TransceiverParams r{};
    RefreshWorkingFrequency(fresh.get(), &r);
    RefreshFrequencyChange(fresh.get());
    std::vector<int> got;
    int n;
    while (CmdRingTake(fresh.get(), &n)) got.push_back(n);
    EXPECT_EQ(fresh->amp.freq_hz.load(), c.freq) << "mode " << c.mode;
    EXPECT_EQ(fresh->amp.prevFreq_hz.load(), c.freq) << "mode " << c.mode;
    EXPECT_EQ(fresh->amp.antennaInput.load(), c.antennaInput) << "mode " << c.mode;
    EXPECT_EQ(got, c.queued) << "mode " << c.mode;
  }
}

TEST_F(Refresh, BandChangeMemoryForcesOneReactionWithoutAChange) {
  w()->tables.modeWorkIdx = 1;
  ctx.params.activeFreq = 14070000;  // the previous frequency
  w()->amp.bandChangeMem = -1;
  RefreshWorkingFrequency(w(), &rec);
  RefreshFrequencyChange(w());
  EXPECT_EQ(Queued(), (std::vector<int>{CMD_FA, CMD_TS}));
  EXPECT_EQ(w()->amp.bandChangeMem.load(), 100);  // no band row holds it
  RefreshWorkingFrequency(w(), &rec);
  RefreshFrequencyChange(w());
  EXPECT_TRUE(Queued().empty());
  // A real change reacts again (the thresholds went out already).
  ctx.params.activeFreq = 7050000;
  RefreshWorkingFrequency(w(), &rec);
  RefreshFrequencyChange(w());
  EXPECT_EQ(Queued(), (std::vector<int>{CMD_FA}));
}

TEST_F(Refresh, TransceiverAntennaFollowsOnlyInReceiveWithNoTuning) {
  const struct {
    int transmitting, tuneStatus;
    uint8_t txTest;
    bool follows;
    uint8_t txFlag;
  } cases[] = {
      {0, 0, 0x00, true, 0},  {1, 0, 0x00, false, 1}, {2, 0, 0x00, true, 0},
      {0, 1, 0x00, false, 0}, {0, 2, 0x00, true, 0},  {0, 0, 0x10, false, 0},
      {0, 0, 0x20, false, 0}, {0, 0, 0x03, true, 0},
  };
  for (const auto& c : cases) {
    TestContext fresh;
    fresh->amp.antennaInput = 1;
    fresh->tuner.tuneStatus = c.tuneStatus;
    fresh->amp.txTestFlags = c.txTest;
    TransceiverParams r{};
    r.antenna = 2;
    r.transmitting = c.transmitting;
    RefreshZivove(fresh.get(), r);
    int n = -1;
    const bool queued = CmdRingTake(fresh.get(), &n);
    EXPECT_EQ(fresh->meter.transmitFlag.load(), c.txFlag);
    EXPECT_EQ(fresh->amp.antennaInput.load(), c.follows ? 2 : 1) << c.transmitting << c.tuneStatus << int(c.txTest);
    EXPECT_EQ(queued, c.follows);
    if (queued) {
      EXPECT_EQ(n, CMD_AN);
    }
  }
}

TEST_F(Refresh, KeyingUpStartsTheTuningOnceAfterTheHoldOff) {
  w()->meter.transmitFlag = 1;
  Supervise();  // automatic tuning not enabled: nothing
  EXPECT_EQ(Flags(), 0);

  w()->tuner.modeFlags = kTuneModeAuto;
  w()->screen.xcvrHoldoff = 2;
  Supervise();
  EXPECT_EQ(w()->screen.xcvrHoldoff.load(), 1);
  Supervise();
  EXPECT_EQ(w()->screen.xcvrHoldoff.load(), 0);
  EXPECT_EQ(Flags(), kTuneModeAuto);
  w()->meter.tuneSupC = 7;
  Supervise();
  EXPECT_EQ(Flags(), kTuneModeAuto | kTuneModeStarted);
  EXPECT_EQ(w()->meter.tuneSupC.load(), 0);
  Supervise(5);  // still transmitting: started once
  EXPECT_EQ(Flags(), kTuneModeAuto | kTuneModeStarted);

  // A TX test in progress holds the start back.
  w()->tuner.modeFlags = kTuneModeAuto;
  w()->amp.txTestFlags = 0x02;
  Supervise(3);
  EXPECT_EQ(Flags(), kTuneModeAuto);
}

TEST_F(Refresh, TuneCarrierThatDoesNotComeAbandonsWithError14) {
  w()->tuner.modeFlags = kTuneModeAuto | kTuneModeSequence | kTuneModeCarrierSent;
  w()->meter.transmitFlag = 0;
  Supervise(kTuneCarrierPasses);
  EXPECT_EQ(w()->meter.tuneSupC.load(), kTuneCarrierPasses);
  EXPECT_FALSE(ExistError(w(), kErrTuneAbort));
  Supervise();
  EXPECT_TRUE(ExistError(w(), kErrTuneAbort));
  EXPECT_EQ(Flags(), kTuneModeAuto);
}

TEST_F(Refresh, ReceiveRequestClosesTheSequenceAfterADozenPasses) {
  for (int T : {0, 1}) {
    TestContext fresh;
    fresh->tuner.modeFlags = kTuneModeAuto | kTuneModeStarted | kTuneModeRxSent | kTuneModeSequence;
    fresh->meter.transmitFlag = uint8_t(T);
    int passes = 0;
    while ((fresh->tuner.modeFlags.load() & kTuneModeRxSent) && passes < 100) {
      RefreshTuneSupervision(fresh.get());
      ++passes;
    }
    EXPECT_EQ(passes, 13) << "T " << T;
    EXPECT_EQ(fresh->tuner.modeFlags.load(), kTuneModeAuto) << "T " << T;
    // Counters reset only when the transceiver is back in receive.
    EXPECT_EQ(fresh->meter.tuneSupC.load(), T ? 12 : 0);
  }
}

TEST_F(Refresh, SequenceAsksForTheCarrierOnceTheRingIsEmpty) {
  w()->tuner.modeFlags = kTuneModeAuto | kTuneModeSequence;
  w()->meter.transmitFlag = 0;
  w()->meter.tuneSupC = 4;
  IncPNTIn_CMDLinear(CMD_ST, w());
  Supervise();
  EXPECT_EQ(Flags() & kTuneModeCarrierAsk, 0);
  EXPECT_EQ(w()->meter.tuneSupC.load(), 4);
  Queued();
  Supervise();
  EXPECT_EQ(Flags(), kTuneModeAuto | kTuneModeSequence | kTuneModeCarrierAsk);
  EXPECT_EQ(w()->meter.tuneSupC.load(), 0);

  // Transmitting before the carrier was sent: counters start over.
  w()->meter.transmitFlag = 1;
  w()->tuner.modeFlags = kTuneModeAuto | kTuneModeStarted | kTuneModeSequence;
  w()->meter.tuneSupC = 9;
  Supervise();
  EXPECT_EQ(w()->meter.tuneSupC.load(), 0);
  // On the carrier the tuning runs: nothing changes.
  w()->tuner.modeFlags = kTuneModeAuto | kTuneModeStarted | kTuneModeSequence | kTuneModeCarrierSent;
  w()->meter.tuneSupC = 9;
  Supervise(40);
  EXPECT_EQ(w()->meter.tuneSupC.load(), 9);
  EXPECT_FALSE(ExistError(w(), kErrTuneAbort));
}

TEST_F(Refresh, ScreenSaverAfterTheChosenMinutes) {
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  ASSERT_NE(fb, nullptr);
  w()->fb = fb;
  const int64_t now = 1'700'000'000;
  const struct {
    int idx;
    int64_t idle_s;
    bool on;
  } cases[] = {
      {0, 299, false}, {0, 300, true},    {4, 3599, false}, {4, 3600, true},
      {2, 1199, false}, {2, 1200, true},  {9, 3599, false},  // out of range: the longest delay
      {0, -600, false},                                      // the clock went back
  };
  for (const auto& c : cases) {
    w()->meter.saverActive = 0;
    w()->set.SaveScreenIdx = c.idx;
    w()->screen.lastKeyTime_s = now - c.idle_s;
    LogCapture quiet;  // no picture files here: the load is refused and logged
    RefreshScreenSaver(w(), now);
    EXPECT_EQ(w()->meter.saverActive.load(), c.on ? 1 : 0) << c.idx << " " << c.idle_s;
    if (c.on) {
      EXPECT_STREQ(w()->backgroundName, "start");
    }
  }
  w()->fb = nullptr;
  fbFree(fb);
}

}  // namespace
