// The error registry: arrival order, traces, state bits, suppression, texts,
// and concurrent adds and deletes.
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "alarm_fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ErrorRegistry = AlarmFixture;

TEST_F(ErrorRegistry, AddsOnceInArrivalOrderAndDeletesWithTraces) {
  Add({15, 4, 15, 12, 6});
  EXPECT_THAT(Registry(), ElementsAre(15, 4, 12, 6));
  EXPECT_EQ(log.count(LOG_TRACE_STREAM, "err:15"), 1);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Add: N: 1 err:15\n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Add: N: 4 err:6\n"));
  EXPECT_EQ(ExistError(w, 12), 1);
  EXPECT_EQ(ExistError(w, 13), 0);
  EXPECT_EQ(ExistError(w, 25), 0);
  EXPECT_EQ(ExistError(w, -1), 0);
  EXPECT_EQ(ExistAnError(w), 15);

  DeleteErrore(w, 4);  // later entries move up one slot
  EXPECT_THAT(Registry(), ElementsAre(15, 12, 6));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Del ERROR: N: 3 err:4\n"));

  log.clear();
  DeleteErrore(w, 4);  // absent: nothing changes, nothing printed
  AddErrore(w, 12);    // present: the same
  AddErrore(w, 99);    // out of range
  EXPECT_THAT(Registry(), ElementsAre(15, 12, 6));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(ErrorRegistry, LatchesProtectionAndWarningBitsOnce) {
  AddErrore(w, 9);  // flags 0: no bit
  EXPECT_EQ(w->alarms.errState.load(), 0);
  AddErrore(w, 1);  // protection error
  EXPECT_EQ(w->alarms.errState.load(), kErrStProtection);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, " -->set protezione 0x1\n"));
  AddErrore(w, 19);  // protection and warning: only the warning bit is new
  EXPECT_EQ(w->alarms.errState.load(), kErrStProtection | kErrStWarnings);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, " -->tasto reset errore 0x5\n"));
  AddErrore(w, 4);
  EXPECT_EQ(log.count(LOG_TRACE_STREAM, "-->set protezione"), 1);
  EXPECT_EQ(log.count(LOG_TRACE_STREAM, "-->tasto reset errore"), 1);
}

TEST_F(ErrorRegistry, SuppressionHoldsBackControllerFaultsOnly) {
  w->amp.cpPending = 1;  // before the controller's first "CP" answer
  for (int n : {1, 3, 15, 16, 19, 2, 0, 22, 21, 23, 24}) AddErrore(w, n);
  EXPECT_THAT(Registry(), IsEmpty());
  EXPECT_EQ(w->alarms.errState.load(), 0);
  Add({4, 17, 8});  // a silent controller still shows "Comm"; the system's own errors show
  EXPECT_THAT(Registry(), ElementsAre(4, 17, 8));
  w->amp.cpPending = 0;
  AddErrore(w, 15);
  EXPECT_EQ(ExistError(w, 15), 1);
}

TEST_F(ErrorRegistry, VerifyErrorIgnoresTemperatureAlarmsAndWarnings) {
  EXPECT_EQ(VerifyError(w), 0);
  Add({2, 22, 23, 24});
  EXPECT_EQ(VerifyError(w), 0);
  AddErrore(w, 0);  // after-alarm counts as a real error
  EXPECT_EQ(VerifyError(w), 1);
}

TEST_F(ErrorRegistry, DescriptorsAndRunTimeTexts) {
  static_assert(sizeof(ErrorDescr) == 61);
  ErrorDescr d{};
  ASSERT_EQ(GetErrorDescr(w, 4, &d), 0);
  EXPECT_STREQ(d.label, "Comm");
  EXPECT_STREQ(d.text, "warn ");
  SetErrorText(w, 4, "Err FA");  // the link's abandoned frequency command
  SetErrorText(w, 15, "SENS PW");
  SetErrorText(w, 15, "a label far longer than the twenty-nine characters of a line");
  ASSERT_EQ(GetErrorDescr(w, 4, &d), 0);
  EXPECT_STREQ(d.text, "Err FA");
  ASSERT_EQ(GetErrorDescr(w, 15, &d), 0);
  EXPECT_EQ(std::strlen(d.text), size_t(kErrTextLen - 1));
  EXPECT_EQ(GetErrorDescr(w, 25, &d), -1);
  ASSERT_EQ(GetErrorDescr(w, 22, &d), 0);
  EXPECT_EQ(d.flags, kErrFlagRed);
  EXPECT_STREQ(d.label, "2-High");
  // Each sensor's warning names its sensor, as its alarm does.
  for (int n : {kErrTemp1Alarm, kErrTemp1Warn, kErrTemp1After}) {
    ASSERT_EQ(GetErrorDescr(w, n, &d), 0);
    EXPECT_EQ(d.label[0], '1') << n << " " << d.label;
  }
  for (int n : {kErrTemp2Alarm, kErrTemp2Warn, kErrTemp2After}) {
    ASSERT_EQ(GetErrorDescr(w, n, &d), 0);
    EXPECT_EQ(d.label[0], '2') << n << " " << d.label;
  }
}

// Adds and deletes from several threads at once, with readers: the registry
// stays a list of distinct numbers whose count matches its entries.
TEST_F(ErrorRegistry, ConcurrentAddsAndDeletesKeepTheListConsistent) {
  zlog_quiet_trace(true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> th;
  for (int t = 0; t < 4; ++t)
    th.emplace_back([this, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 4000; ++i) {
        int n = int(rng() % kNumErrors);
        if (rng() & 1) AddErrore(w, n); else DeleteErrore(w, n);
      }
    });
  std::thread reader([this, &stop] {
    while (!stop.load()) {
      std::vector<int> r = Registry();
      std::set<int> u(r.begin(), r.end());
      ASSERT_EQ(u.size(), r.size());
      VerifyError(w);
      ExistAnError(w);
    }
  });
  std::thread resetter([this] {
    for (int i = 0; i < 200; ++i) { VerifyWarningTemporanei(w); ClearDisplayError(w); }
  });
  for (auto& t : th) t.join();
  resetter.join();
  stop = true;
  reader.join();
  zlog_quiet_trace(false);

  std::vector<int> r = Registry();
  std::set<int> u(r.begin(), r.end());
  EXPECT_EQ(u.size(), r.size());
  EXPECT_EQ(int(r.size()), w->alarms.count.load());
  for (int n = 0; n < kNumErrors; ++n) EXPECT_EQ(ExistError(w, n), u.count(n) ? 1 : 0);
}
