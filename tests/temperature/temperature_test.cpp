// Temperature conversion, fan control with hysteresis and the supervision of
// both sensors with their protection commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/temperature.h"
#include "state/works.h"
#include "platform/log.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "tables/fan_table.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct TempFixture : ::testing::Test {
  Sandbox box;
  std::unique_ptr<works> holder = std::make_unique<works>();
  works* w = holder.get();
  std::atomic<char> setup[kSetupSize + 1]{};
  LogCapture log;

  void SetUp() override {
    for (int i = 0; i < kSetupSize; ++i) setup[i] = '0';
    w->Kelosetup = setup;
    InitErrorTable(w);
    w->amp.cpPending = 0;
    w->set.Isteresi1 = 1;
    w->set.Isteresi2 = 3;
  }
  // Takes the pending commands off the ring, oldest first.
  std::vector<int> Take() { return RingDrain(w); }
  std::vector<int> Registry() {
    int buf[kNumErrors];
    int n = ErrorSnapshot(w, buf, kNumErrors);
    return std::vector<int>(buf, buf + n);
  }
  void LoadFans(const char* text) {
    box.write(kFanTableFile, text);
    ReadVentolaFile(w);
  }
  // One status reply's fan step with both sensors at t.
  std::vector<int> FanAt(double t) {
    w->amp.temp1_c = t;
    w->amp.temp2_c = t - 10;
    searchPercentVentola(w);
    return Take();
  }
  std::vector<int> Sensor1(double t) {
    GestTemperatureFunction(w, kErrTemp1Alarm, kErrTemp1After, kErrTemp1Warn, t, 60.0);
    return Take();
  }
};

using Conversion = TempFixture;
using Fan = TempFixture;
using Supervision = TempFixture;

TEST_F(Conversion, ReadingsAcrossTheWholeTable) {
  struct Case {
    unsigned raw;
    double want_c, tol;
  };
  const Case cases[] = {
      {2047, 25.013, 0.005},  // R = 9.995 kilohms
      {0, 125.0, 0},          // shorted sensor reads hot
      {4095, -40.0, 0},       // open sensor: infinite resistance
      {4096, 125.0, 0},       // beyond full scale
      {65535, 125.0, 0},
      {4000, -40.0, 0},       // R = 421 kilohms, above the table
      {372, 88.03, 0.01},     // R = 0.999 kilohms: above the old 80 degree cap
      {3068, 1.880, 0.005},   // R = 29.87 kilohms, between 0 and 5 degrees
  };
  for (const Case& c : cases) EXPECT_NEAR(CalcolaTemp(c.raw), c.want_c, c.tol) << c.raw;
  // A higher reading (lower resistance) is never colder, over the whole scale.
  double prev = CalcolaTemp(4094);
  for (unsigned raw = 4093; raw > 0; --raw) {
    double t = CalcolaTemp(raw);
    ASSERT_GE(t, prev - 1e-9) << raw;
    prev = t;
  }
  EXPECT_DOUBLE_EQ(ConversionCelsius_to_Fahrenheit(100.0), 212.0);
}

TEST_F(Fan, FollowsTheTableWithHysteresis) {
  LoadFans(";temp speed\n0 20\n45 40\n55 70\n65 100\n");
  EXPECT_THAT(FanAt(40), ElementsAre(CMD_FN));
  EXPECT_EQ(FanCommandPercent(w), 20);
  EXPECT_THAT(FanAt(46), ElementsAre(CMD_FN));  // rising into the next row: at once
  EXPECT_EQ(FanCommandPercent(w), 40);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "---> VENTOLA: 40 (46.00°C)\n"));
  char text[16];
  ASSERT_GT(FormatLinearCmd(w, CMD_FN, text, sizeof text), 0);
  EXPECT_STREQ(text, "FN1040;");
  EXPECT_THAT(FanAt(43), IsEmpty());  // 43 is not below 45 - 3
  EXPECT_EQ(w->tables.fanRequest_pct.load(), 20);
  EXPECT_EQ(FanCommandPercent(w), 40);  // a command still queued carries the decided speed
  EXPECT_THAT(FanAt(41.9), ElementsAre(CMD_FN));
  EXPECT_EQ(FanCommandPercent(w), 20);
  EXPECT_THAT(FanAt(41), IsEmpty());
  EXPECT_THAT(FanAt(70), ElementsAre(CMD_FN));  // above the last row: its speed
  EXPECT_EQ(FanCommandPercent(w), 100);
  EXPECT_THAT(FanAt(63), IsEmpty());  // 63 is not below 65 - 3
  EXPECT_THAT(FanAt(61.5), ElementsAre(CMD_FN));
  EXPECT_EQ(FanCommandPercent(w), 70);
  EXPECT_THAT(FanAt(-5), ElementsAre(CMD_FN));  // below the first row: the first row's speed
  EXPECT_EQ(FanCommandPercent(w), 20);
}

// A fan command the full ring refuses is not taken as sent: the next status
// reply asks for it again.
TEST_F(Fan, RefusedCommandIsAskedForAgain) {
  LoadFans("0 20\n45 40\n");
  EXPECT_THAT(FanAt(30), ElementsAre(CMD_FN));
  while (IncPNTIn_CMDLinear(CMD_MP0, w) >= 0) {
  }
  w->amp.temp1_c = 50;
  searchPercentVentola(w);
  EXPECT_EQ(FanCommandPercent(w), 20);
  Take();
  EXPECT_THAT(FanAt(50), ElementsAre(CMD_FN));
  EXPECT_EQ(FanCommandPercent(w), 40);
}

TEST_F(Fan, HotterSensorDrives) {
  LoadFans("0 20\n45 40\n");
  w->amp.temp1_c = 30;
  w->amp.temp2_c = 50;
  searchPercentVentola(w);
  EXPECT_EQ(FanCommandPercent(w), 40);
}

TEST_F(Fan, NoTableNoCommand) {
  ReadVentolaFile(w);  // missing file
  for (double t : {0.0, 50.0, 120.0}) EXPECT_THAT(FanAt(t), IsEmpty());
  LoadFans(";only a comment\n");
  for (double t : {0.0, 50.0, 120.0}) EXPECT_THAT(FanAt(t), IsEmpty());
}

// Limit 60, hysteresis 1: warning, alarm with protection, end of the alarm,
// warning again beside the after-alarm error.
TEST_F(Supervision, WarningAlarmAndItsEnd) {
  EXPECT_THAT(Sensor1(59.5), IsEmpty());
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1Warn));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "!!!! WARNING: Quasi in Temperatura!! (23)\n"));

  EXPECT_THAT(Sensor1(60.5), ElementsAre(CMD_MP1, CMD_AT_FULL, CMD_AB0));
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1Alarm));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "!!!!  TEMP ALLARM: 60.50 (2)\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "PROTEZIONE ON -------------\n"));
  EXPECT_THAT(Sensor1(61.0), IsEmpty());  // queued once per alarm
  EXPECT_THAT(Sensor1(59.5), IsEmpty());  // within the hysteresis the alarm holds

  EXPECT_THAT(Sensor1(58.9), ElementsAre(CMD_AB1));
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1After));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "!!!! END TEMPERATURE ERROR (2)\n"));

  EXPECT_THAT(Sensor1(59.5), IsEmpty());
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1After, kErrTemp1Warn));
  EXPECT_THAT(Sensor1(50.0), IsEmpty());
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1After));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "!!!! WARNING: Warning Temperatura Rientrato!! (23)\n"));

  EXPECT_THAT(Sensor1(65.0), ElementsAre(CMD_MP1, CMD_AT_FULL, CMD_AB0));  // next alarm
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1Alarm));  // after-alarm removed
}

TEST_F(Supervision, SensorsAreIndependent) {
  Sensor1(70.0);
  GestTemperatureFunction(w, kErrTemp2Alarm, kErrTemp2After, kErrTemp2Warn, 79.5, 80.0);
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1Alarm, kErrTemp2Warn));
  GestTemperatureFunction(w, kErrTemp2Alarm, kErrTemp2After, kErrTemp2Warn, 81.0, 80.0);
  EXPECT_THAT(Take(), ElementsAre(CMD_MP1, CMD_AT_FULL, CMD_AB0));
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1Alarm, kErrTemp2Alarm));
  EXPECT_EQ(VerifyError(w), 0);  // alarms and warnings alone do not make key 1 "RESET"
}

// While faults are suppressed the protection still goes on, once, without
// "AB0;"; the alarm error shows as soon as suppression ends.
TEST_F(Supervision, AlarmDuringSuppressionQueuesProtectionOnce) {
  w->amp.cpPending = 1;
  EXPECT_THAT(Sensor1(62.0), ElementsAre(CMD_MP1, CMD_AT_FULL));
  EXPECT_THAT(Sensor1(62.0), IsEmpty());
  EXPECT_THAT(Sensor1(62.0), IsEmpty());
  EXPECT_THAT(Registry(), IsEmpty());
  w->amp.cpPending = 0;
  EXPECT_THAT(Sensor1(62.0), IsEmpty());
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1Alarm));
  EXPECT_THAT(Sensor1(55.0), ElementsAre(CMD_AB1));
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1After));
}

// A protection reset while still too hot: the registry is emptied and the
// next status switches the protection on again.
TEST_F(Supervision, ProtectionResetWhileHotRaisesTheAlarmAgain) {
  EXPECT_THAT(Sensor1(62.0), ElementsAre(CMD_MP1, CMD_AT_FULL, CMD_AB0));
  VerifyWarningTemporaneiDopoResetBias(w);
  EXPECT_THAT(Registry(), IsEmpty());
  EXPECT_THAT(Sensor1(62.0), ElementsAre(CMD_MP1, CMD_AT_FULL, CMD_AB0));
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1Alarm));
}

// With the temperature log on, an alarm ends the log run so the next
// transmission starts a new log.
TEST_F(Supervision, AlarmEndsTheTemperatureLogRun) {
  w->set.EnableLOGTemp = 1;
  w->tables.tempLogFlags = 1;
  Sensor1(59.9);
  EXPECT_EQ(w->tables.tempLogFlags.load(), 1);
  Sensor1(60.1);
  EXPECT_EQ(w->tables.tempLogFlags.load(), 0);
}

}  // namespace

// An alarm while the ring is full: the protection goes out first, once each
// and in order, and nothing pending is lost; a ring refilled during the alarm
// does not hold back its end either.
TEST_F(Supervision, ProtectionGoesAheadOfAFullRing) {
  std::vector<int> pending;
  while (IncPNTIn_CMDLinear(CMD_MT_QUERY, w) >= 0) pending.push_back(CMD_MT_QUERY);
  ASSERT_EQ(pending.size(), 29u);
  GestTemperatureFunction(w, kErrTemp1Alarm, kErrTemp1After, kErrTemp1Warn, 61.0, 60.0);
  EXPECT_EQ(w->alarms.tempAlarm[kErrTemp1Alarm].load(), 1);
  for (int i = 0; i < 5; ++i)  // every later status reply while hot: nothing more
    GestTemperatureFunction(w, kErrTemp1Alarm, kErrTemp1After, kErrTemp1Warn, 61.0, 60.0);
  std::vector<int> want = {CMD_MP1, CMD_AT_FULL, CMD_AB0};
  want.insert(want.end(), pending.begin(), pending.end());
  EXPECT_EQ(Take(), want);

  // Refilled during the alarm; the cooling queues "AB1;" ahead of it.
  while (IncPNTIn_CMDLinear(CMD_MT_QUERY, w) >= 0) {
  }
  EXPECT_THAT(Sensor1(61.0), testing::Contains(CMD_MT_QUERY));
  while (IncPNTIn_CMDLinear(CMD_MT_QUERY, w) >= 0) {
  }
  std::vector<int> got = Sensor1(58.0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], CMD_AB1);
  EXPECT_EQ(std::count(got.begin(), got.end(), CMD_AB1), 1);
  EXPECT_EQ(got.size(), 30u);
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1After));
}

// Should the protection lane itself be full, the alarm is not armed and the
// next status reply queues its protection again, whole.
TEST_F(Supervision, RefusedProtectionIsQueuedAgainWhole) {
  const int one[1] = {CMD_MP0};
  int filled = 0;
  while (QueueProtectionCmds(w, one, 1)) ++filled;
  ASSERT_EQ(filled, kProtLaneSlots - 1);
  GestTemperatureFunction(w, kErrTemp1Alarm, kErrTemp1After, kErrTemp1Warn, 61.0, 60.0);
  EXPECT_EQ(w->alarms.tempAlarm[kErrTemp1Alarm].load(), 0);
  EXPECT_THAT(Registry(), ElementsAre(kErrTemp1Alarm));
  EXPECT_EQ(Take(), std::vector<int>(size_t(filled), CMD_MP0));
  EXPECT_THAT(Sensor1(61.0), ElementsAre(CMD_MP1, CMD_AT_FULL, CMD_AB0));
  EXPECT_EQ(w->alarms.tempAlarm[kErrTemp1Alarm].load(), 1);
}
