// Scales, needle geometry, SWR scale, dBm conversion, value texts and the
// system readings' conversions, as tables of cases.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "meter/meters.h"
#include "amp/readings.h"
#include "support/context.h"

namespace {

TEST(Meters, CalcolaSWRFollowsTheScalePairs) {
  const struct {
    double swr, pos;
  } cases[] = {
      {-3.0, 0},  {0.5, 0},   {1.0, 0},   {1.25, 5.5}, {1.5, 11},  {2.5, 25},  {4.5, 38},
      {9.5, 49},  {10, 50},   {55, 55},   {99.0, 59.8889}, {100, 60}, {250, 60},
  };
  for (const auto& c : cases) EXPECT_NEAR(CalcolaSWR(c.swr), c.pos, 1e-3) << "SWR " << c.swr;
}

TEST(Meters, NeedleAngleAndEndPoint) {
  // Hand-worked from the scale formula with its constant 3.141692653 and the
  // needle of length 200 and offset 15; end points rounded down.
  const struct {
    double v;
    int steps, px, py;
    double theta;
    int x, y;
  } cases[] = {
      {0, 60, 210, 260, 0.75400623672, 62, 125},     // left end
      {30, 60, 210, 260, 0.0, 209, 74},              // half scale: 209.9993, 74.99999998
      {60, 60, 210, 260, -0.75400623672, 357, 125},  // right end
      {120, 120, 210, 260, -0.75400623672, 357, 125},
      {15, 60, 590, 260, 0.37700311836, 510, 87},
      {45, 60, 590, 260, -0.37700311836, 669, 87},
      {NAN, 60, 210, 260, 0.75400623672, 62, 125},        // not a number: left end, never an int of NaN
      {INFINITY, 60, 210, 260, -0.75400623672, 357, 125},  // infinite: right end
  };
  for (const auto& c : cases) {
    const double t = NeedleAngle(c.v, c.steps);
    EXPECT_NEAR(t, c.theta, 1e-9) << c.v << "/" << c.steps;
    int x = 0, y = 0;
    NeedleEnd(c.px, c.py, t, &x, &y);
    EXPECT_EQ(x, c.x) << c.v << "/" << c.steps;
    EXPECT_EQ(y, c.y) << c.v << "/" << c.steps;
  }
  // A scale without steps keeps every value at the left end instead of dividing by zero.
  EXPECT_NEAR(NeedleAngle(30, 0), 0.75400623672, 1e-9);
}

TEST(Meters, DbmConversionAndValueTexts) {
  EXPECT_NEAR(ConvertW_to_dBm(1), 30, 1e-9);
  EXPECT_NEAR(ConvertW_to_dBm(100), 50, 1e-9);
  EXPECT_NEAR(ConvertW_to_dBm(0.0005), -3.0103, 1e-4);
  EXPECT_NEAR(ConvertW_to_dBm(0.001), 0, 1e-9);

  TestContext ctx;
  const struct {
    int units;
    double watts;
    const char* text;
  } cases[] = {
      {0, 80, "80.0W"},     {0, 0, "0.0W"},       {0, 5.25, "5.2W"},
      {1, 1, "30.0dBm"},    {1, 100, "50.0dBm"},  {1, 0.001, "0.0dBm"},
      {1, 0.0005, "---dBm"}, {1, 0, "---dBm"},    {1, -1, "---dBm"},
  };
  for (const auto& c : cases) {
    ctx->set.PowerUnits = c.units;
    char text[32];
    FormatPowerValue(ctx.get(), c.watts, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.watts << " units " << c.units;
  }
}

TEST(Readings, SupplyVoltageAndFahrenheit) {
  TestContext ctx;
  const struct {
    uint8_t variant;
    unsigned raw;
    double volts;
  } cases[] = {
      {'1', 255, 63.8}, {'0', 255, 21.6333}, {255, 255, 21.6333}, {'1', 0, 0},
      {'0', 0x1FF, 21.6333},  // only the low byte is the reading
      {'1', 128, 32.0251},
  };
  for (const auto& c : cases) {
    ctx->amp.variantPower = c.variant;
    EXPECT_NEAR(CalvTensVadcAmp(ctx.get(), c.raw), c.volts, 1e-3) << c.raw << " variant " << int(c.variant);
  }
  EXPECT_DOUBLE_EQ(ConversionCelsius_to_Fahrenheit(100), 212);
  EXPECT_DOUBLE_EQ(ConversionCelsius_to_Fahrenheit(-40), -40);
}

TEST(Readings, MyTempOutputIsReadOnlyAsFarAsItGoes) {
  const struct {
    const char* out;
    uint8_t known;
    double cpu, gpu;
  } cases[] = {
      {"47.2\ntemp=51.0'C\n", kCpuTempKnown | kGpuTempKnown, 47.2, 51.0},
      {"47.2\ntemp=51.0'C\nextra 99\n", kCpuTempKnown | kGpuTempKnown, 47.2, 51.0},
      {"-5.0\ntemp=-5.0'C", kCpuTempKnown | kGpuTempKnown, -5.0, -5.0},
      {"100.5\ntemp=100.5'C\n", kCpuTempKnown | kGpuTempKnown, 100.5, 100.0},  // four characters: "100."
      {"47.2\n", kCpuTempKnown, 47.2, 0},
      {"47.2\ntemp\n", kCpuTempKnown, 47.2, 0},  // second line shorter than its field
      {"47.2\ntemp=", kCpuTempKnown, 47.2, 0},
      {"", 0, 0, 0},
      {"sensor fault\ntemp=??\n", 0, 0, 0},
      {"\ntemp=40.0'C\n", kGpuTempKnown, 0, 40.0},
      // Only the first 31 characters of a line count: a figure after them is not read.
      {"                                47.2\ntemp=51.0'C\n", kGpuTempKnown, 0, 51.0},
  };
  for (const auto& c : cases) {
    double cpu = 0, gpu = 0;
    EXPECT_EQ(ParseMyTemp(c.out, &cpu, &gpu), c.known) << c.out;
    EXPECT_NEAR(cpu, c.cpu, 1e-9) << c.out;
    EXPECT_NEAR(gpu, c.gpu, 1e-9) << c.out;
  }
}

TEST(Readings, DateTextChangesOnlyWithTheSecond) {
  TestContext ctx;
  setenv("TZ", "UTC", 1);
  tzset();
  char text[kDateTextLen];
  ReadDataOraAt(ctx.get(), 1700000000);
  GetDataOra(ctx.get(), text, sizeof text);
  EXPECT_STREQ(text, "2023-11-14 22:13:20");
  // Asked again within the same second: the text is not made again.
  std::snprintf(ctx->meter.dateText, sizeof ctx->meter.dateText, "kept");
  ReadDataOraAt(ctx.get(), 1700000000);
  GetDataOra(ctx.get(), text, sizeof text);
  EXPECT_STREQ(text, "kept");
  ReadDataOraAt(ctx.get(), 1700000001);
  GetDataOra(ctx.get(), text, sizeof text);
  EXPECT_STREQ(text, "2023-11-14 22:13:21");
  char small[5];
  GetDataOra(ctx.get(), small, sizeof small);
  EXPECT_STREQ(small, "2023");
}

}  // namespace
