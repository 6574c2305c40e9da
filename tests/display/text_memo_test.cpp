// A memo gives the text snprintf gives, for every sequence of values: a
// repeat must never hide a change, however small or however signed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "display/text_memo.h"

namespace {

constexpr const char* kTemp = "PA Temp1: %04.01f\u00b0C      Temp2: %04.01f\u00b0C";
constexpr const char* kAmps = "Current: %04.01fA";

struct Step {
  const char* fmt;
  double a, b;
};

// Values in the order a panel meets them: repeats, a change in the last bit,
// a sign of zero, not-a-number, a change of format with the same numbers.
const Step kSteps[] = {
    {kTemp, 25.0, 31.5},  {kTemp, 25.0, 31.5},  {kTemp, 25.04, 31.5},
    {kTemp, 25.04, std::nextafter(31.5, 40.0)}, {kTemp, 0.0, 0.0}, {kTemp, -0.0, 0.0},
    {kTemp, -0.0, 0.0},   {kTemp, std::numeric_limits<double>::quiet_NaN(), 1.0},
    {kAmps, 1.0, 0.0},    {kTemp, 1.0, 0.0},   {kTemp, 1e300, -1e300},
};

TEST(TextMemo, EveryStepReadsAsSnprintfWouldWriteIt) {
  TextMemo<96> memo;
  for (const Step& s : kSteps) {
    char want[96];
    std::snprintf(want, sizeof want, s.fmt, s.a, s.b);
    EXPECT_EQ(std::string(MemoFormat(memo, s.fmt, s.a, s.b)), want) << s.fmt << " " << s.a << " " << s.b;
  }
}

// Integers and a text longer than the memo: cut as snprintf cuts, never past it.
TEST(TextMemo, IntegersAndAShortBuffer) {
  TextMemo<8> memo;
  EXPECT_STREQ(MemoFormat(memo, "Ant %d", 1), "Ant 1");
  EXPECT_STREQ(MemoFormat(memo, "Ant %d", 2), "Ant 2");
  EXPECT_STREQ(MemoFormat(memo, "%d-%d", 1234, 5678), "1234-56");
  EXPECT_STREQ(MemoFormat(memo, "%d-%d", 1234, 5679), "1234-56");
  EXPECT_STREQ(MemoFormat(memo, "%d", -1), "-1");
}

}  // namespace
