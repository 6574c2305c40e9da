// The error key and the reset sequences: warning reset, protection reset in
// burst mode with its end, the reset of leftover errors, the remote restart.
#include "alarm_fixture.h"
#include "setup/setup.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ErrorKey = AlarmFixture;

TEST_F(ErrorKey, WithNothingActiveTheKeyKeepsItsFunction) {
  EXPECT_EQ(GPIO_Errori(w), 0);
  EXPECT_THAT(Queued(), IsEmpty());
}

TEST_F(ErrorKey, WarningResetRemovesEveryResettableWarning) {
  Add({4, 12, 9, 6});  // 9 has no warning flag and stays
  ASSERT_EQ(w->alarms.errState.load(), kErrStWarnings);
  EXPECT_EQ(GPIO_Errori(w), 1);
  EXPECT_THAT(Registry(), ElementsAre(9));
  EXPECT_EQ(w->alarms.errState.load(), 0);
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "----------> 1- ERRORI!!\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, ">>> ERRORI: GestErrore\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Del temp err: 4 (0 , 4)\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Del temp err: 12 (0 , 3)\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Del temp err: 6 (1 , 2)\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, ">>> RESTART REMOTE: 0 0 audio 30 30\n"));
}

TEST_F(ErrorKey, OnlyWarningsPendingEmptiesTheRegistry) {
  Add({4, 12, 6});
  EXPECT_EQ(GPIO_Errori(w), 1);
  EXPECT_THAT(Registry(), IsEmpty());
  EXPECT_EQ(w->alarms.errState.load(), 0);
}

// The protection reset: commands queued for a burst, then the end of the
// burst empties the registry; the decoder later clears the protection bits.
TEST_F(ErrorKey, ProtectionResetQueuesBurstAndItsEndEmptiesTheRegistry) {
  struct Case {
    const char* name;
    uint8_t statusB, statusC, bypass;
    std::vector<int> queued;
  };
  const std::vector<Case> cases = {
      {"fault in status C", 0, 0x01, 1, {13, 17, 20, 14}},
      {"SWR trip in status B, bypass off", 0x02, 0, 0, {13, 17, 19, 14}},
      {"fault already gone", 0, 0, 1, {17, 20, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    w->link.burstDrain = 0;
    w->link.errorBurstStage = 0;
    w->alarms.errState = 0;
    VerifyWarningTemporaneiDopoResetBias(w);
    DrainRing();
    log.clear();

    w->amp.statusB = c.statusB;
    w->amp.statusC = c.statusC;
    w->amp.bypassFlag = c.bypass;
    Add({15, 12, 9});
    ASSERT_EQ(w->alarms.errState.load(), kErrStProtection | kErrStWarnings);

    EXPECT_EQ(GPIO_Errori(w), 1);
    EXPECT_EQ(Queued(), c.queued);
    EXPECT_EQ(w->link.burstDrain.load(), 1);
    EXPECT_EQ(w->link.errorBurstStage.load(), 1);
    EXPECT_TRUE(log.has(LOG_TRACE_STREAM, ">>> ERRORI: ResetBiasCmd\n"));
    EXPECT_EQ(log.has(LOG_TRACE_STREAM, ">>> ERRORI: RESET Protezione AMPL!\n"),
              c.queued.front() == 13);
    EXPECT_THAT(Registry(), ElementsAre(15, 12, 9));  // nothing removed until the burst ends

    // The burst has drained (stage 2); the next status reply ends the handling.
    DrainRing();
    w->link.errorBurstStage = 2;
    GestErroreSerial(w);
    EXPECT_THAT(Registry(), IsEmpty());
    EXPECT_EQ(w->alarms.errState.load(), kErrStProtection | kErrStDisplayCleared);
    EXPECT_THAT(Queued(), IsEmpty());
    EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Del ERROR: N: 2 err:12\n"));  // display-error clear
    EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Del temp err: 15 (0 , 2)\n"));
  }
}

TEST_F(ErrorKey, ControllerRestartReplaysTheStartUpCommands) {
  w->amp.statusC = 0x80;
  w->amp.bypassFlag = 0;
  AddErrore(w, 1);
  EXPECT_EQ(GPIO_Errori(w), 1);
  std::vector<int> q = Queued();
  ASSERT_GE(q.size(), size_t(8));
  EXPECT_THAT(std::vector<int>(q.begin(), q.begin() + 5), ElementsAre(13, 0, 36, 37, 38));
  EXPECT_THAT(std::vector<int>(q.end() - 5, q.end()), ElementsAre(13, 32, 17, 19, 14));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Init CRT ... \n"));
}

TEST_F(ErrorKey, LeftoverErrorsAreResetAndRemoved) {
  AddErrore(w, 9);  // no state bit: the key finds the registry non-empty
  w->amp.bypassFlag = 1;
  EXPECT_EQ(GPIO_Errori(w), 1);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "----------> 2- ERRORI!!\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "FOUND ERR: 9 \n"));
  EXPECT_THAT(Queued(), ElementsAre(17, 20, 14));
  EXPECT_THAT(Registry(), IsEmpty());
  EXPECT_EQ(w->link.burstDrain.load(), 0);  // this path is not a burst
}

TEST_F(ErrorKey, TemperatureAlarmOldestKeepsTheKeyFunction) {
  Add({2, 9});
  EXPECT_EQ(w->alarms.errState.load(), 0);
  EXPECT_EQ(GPIO_Errori(w), 0);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, ">>> RESTART REMOTE:"));
  EXPECT_THAT(Registry(), ElementsAre(2, 9));
  EXPECT_THAT(Queued(), IsEmpty());
}

TEST_F(ErrorKey, StateBitsWithEmptyRegistryOnlyRunTheRemoteCheck) {
  w->alarms.errState = kErrStDisplayCleared;  // left over until the decoder clears it
  EXPECT_EQ(GPIO_Errori(w), 1);
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_FALSE(log.has(LOG_TRACE_STREAM, "VerificaEsistonoErrori"));
}

TEST_F(ErrorKey, EndOfBurstWithWarningsOnly) {
  Add({4, 9, 18});
  GestErroreSerial(w);  // warnings go; the leftover error 9 is reset and removed
  EXPECT_THAT(Registry(), IsEmpty());
  EXPECT_EQ(w->alarms.errState.load(), kErrStDisplayCleared);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "FOUND ERR: 9 \n"));
}

TEST_F(ErrorKey, ClearDisplayErrorRemovesTuningErrors) {
  Add({12, 4, 13, 14, 18});
  ClearDisplayError(w);
  EXPECT_THAT(Registry(), ElementsAre(4, 18));
  EXPECT_TRUE(w->alarms.errState.load() & kErrStDisplayCleared);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, " -->reset protezione "));
}

TEST_F(ErrorKey, RemoteRestartOnlyWhenStartedAndFailed) {
  for (int p : {SP_EnableWrite, SP_EnableRead, SP_EnableCAT, SP_EnableFFT}) setup[p] = '1';
  w->remote.error = 1;
  GestErroreRemote(w);  // remote operation not started: nothing
  EXPECT_EQ(w->remote.error.load(), 1);
  EXPECT_FALSE(log.has(LOG_TRACE_STREAM, ">>> RESTART REMOTE!\n"));

  w->remote.started = 1;
  GestErroreRemote(w);  // every thread still running: only the error mark clears
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, ">>> RESTART REMOTE: 1 1 audio 31 31\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, ">>> RESTART REMOTE!\n"));
  EXPECT_EQ(w->remote.error.load(), 0);
  EXPECT_FALSE(log.has(LOG_TRACE_STREAM, "start audio"));
}
