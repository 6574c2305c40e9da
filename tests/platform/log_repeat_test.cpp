// The log's repeat limiter on the manual clock: a message that comes once a
// step is logged once, then as a count at most every ten seconds.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/log.h"

namespace {

struct ManualClockFixture : ::testing::Test {
  ManualClockFixture() { clock_use_manual(true); }
  ~ManualClockFixture() override { clock_use_manual(false); }
};

using LogRepeat = ManualClockFixture;

}  // namespace

// A dead line for 60 s at one failure a second, and at 68 a second as the
// unmended link gave: the first line, then one count line every 10 s.
TEST_F(LogRepeat, AMessageOfEveryStepIsLoggedOnceThenCountedEveryTenSeconds) {
  struct Case {
    int per_s;
  } cases[] = {{1}, {68}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_s);
    LogCapture cap;
    const int64_t step_us = 1000000 / c.per_s;
    const std::string key = "test.dead." + std::to_string(c.per_s);
    long long sent = 0;
    for (int64_t t = 0; t < 60000000; t += step_us, ++sent) {
      clock_set_us(t);
      zlog_repeat(LOG_ERR_LEVEL, key.c_str(), "timeout %d\n", 0);
    }
    EXPECT_EQ(1, cap.count(LOG_ERR_LEVEL, "timeout 0\n"));
    EXPECT_EQ(5, cap.count(LOG_ERR_LEVEL, "timeout 0 (repeated "));
    EXPECT_EQ(6, static_cast<int>(cap.lines().size()));
    // Every occurrence is accounted for: the first line plus the counts,
    // the last of which is still held when the run ends.
    zlog_repeat_end(key.c_str());
    long long total = 0;
    for (const LogLine& l : cap.lines()) {
      size_t at = l.text.find("(repeated ");
      total += at == std::string::npos ? 1 : std::stoll(l.text.substr(at + 10));
    }
    EXPECT_EQ(sent, total);
  }
}

// Keys are apart; a message keyed by its text; a run that ended, or a
// message back after a quiet spell, is logged again in full.
TEST_F(LogRepeat, KeysAreApartAndAnEndedRunStartsAgain) {
  LogCapture cap;
  zlog_repeat(LOG_ERR_LEVEL, "test.a", "line a %d", 1);
  zlog_repeat(LOG_ERR_LEVEL, "test.b", "line b");
  zlog_repeat(LOG_ERR_LEVEL, "test.a", "line a %d", 2);
  zlog_repeat(LOG_INFO_LEVEL, nullptr, "by text");
  zlog_repeat(LOG_INFO_LEVEL, nullptr, "by text");
  EXPECT_EQ(1, cap.count(LOG_ERR_LEVEL, "line a 1"));
  EXPECT_EQ(0, cap.count(LOG_ERR_LEVEL, "line a 2"));
  EXPECT_EQ(1, cap.count(LOG_ERR_LEVEL, "line b"));
  EXPECT_EQ(1, cap.count(LOG_INFO_LEVEL, "by text"));
  // Ending a run logs what it held back; the next message is a new run.
  zlog_repeat_end("test.a");
  EXPECT_EQ(1, cap.count(LOG_ERR_LEVEL, "line a 2 (repeated 1 times)"));
  zlog_repeat(LOG_ERR_LEVEL, "test.a", "line a %d", 3);
  EXPECT_EQ(1, cap.count(LOG_ERR_LEVEL, "line a 3"));
  // Back after more than the period with nothing held: the text in full.
  clock_advance_us(kLogRepeatPeriod_us + 1);
  zlog_repeat(LOG_ERR_LEVEL, "test.b", "line b");
  EXPECT_EQ(2, cap.count(LOG_ERR_LEVEL, "line b"));
  EXPECT_EQ(0, cap.count(LOG_ERR_LEVEL, "line b (repeated"));
  zlog_repeat_end("test.b");
  zlog_repeat_end("test.a");
}

// A trace line keeps its line end last.
TEST_F(LogRepeat, TraceCountLineKeepsItsLineEnd) {
  LogCapture cap;
  zlog_quiet_trace(true);
  for (int i = 0; i < 3; ++i) {
    zlog_repeat(LOG_TRACE_STREAM, "test.trace", "retry %c%c\n", 'S', 'T');
    clock_advance_us(kLogRepeatPeriod_us / 2);
  }
  zlog_quiet_trace(false);
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "retry ST\n"));
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "retry ST (repeated 2 times)\n"));
  zlog_repeat_end("test.trace");
}
