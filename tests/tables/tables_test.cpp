// The band configuration, filter and band table files: their notations,
// limits and bad rows, and the selections made from them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "amp/commands.h"
#include "tables/band_thresholds.h"
#include "platform/log.h"
#include "platform/table_file.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "tables/band_table.h"
#include "tables/config_table.h"
#include "tables/filter_table.h"

namespace {

// A usable config row: start, end, then 100 W at 2000 raw for every sensor,
// reflected correction, limits 8 W in, 12 A, 15 W reflected, 75 W forward.
std::string Row(const char* start, const char* end = "0") {
  return std::string(start) + " " + end + " 100 2000 100 2000 100 2000 -0.007 8 12 15 75 1 2 3 4 5 6 7 8 9 10 4\n";
}

}  // namespace

TEST(ConfigFile, NumberNotationsAndCoefficients) {
  Sandbox sb;
  TestContext ctx;
  sb.write(kConfigFile, ";comment\n" + Row("0x1B7740", "0x1E847F") + Row("017000000") + Row("7000000") +
                            "14000000 0 100 2000 100 2000 100 2000 0 8 12 15 75\r\n");
  ReadConfigFile(ctx.get());
  ASSERT_EQ(ctx->tables.configCount.load(), 4);
  const ConfigRow* r = ctx->tables.configRows.get();
  EXPECT_EQ(r[0].start_hz, 1800000u);
  EXPECT_EQ(r[0].end_hz, 1999999u);
  EXPECT_EQ(r[1].start_hz, 017000000u);  // a leading zero is octal
  EXPECT_FLOAT_EQ(r[0].kFwd, 2.5e-5f);   // 100 W / 2000^2
  EXPECT_EQ(r[0].tuneC[4], 10);
  EXPECT_EQ(r[0].tuneStep, 4);
  EXPECT_EQ(r[3].tuneStep, 0);           // the tuner points may be left out
  // Segment rule: the start belongs to its row; the last row only closes one.
  const int count = ctx->tables.configCount.load();
  EXPECT_EQ(ConfigRowFor(r, count, 1800000), 0);
  EXPECT_EQ(ConfigRowFor(r, count, 7000000), 2);
  EXPECT_EQ(ConfigRowFor(r, count, 13999999), 2);
  EXPECT_EQ(ConfigRowFor(r, count, 14000000), -1);
  EXPECT_EQ(ConfigRowFor(r, count, 1799999), -1);
}

// Each bad row is logged once with its line number and skipped; what is
// kept never gives a threshold that is infinite, not a number or off scale.
TEST(ConfigFile, BadRowsAreReportedAndSkipped) {
  const struct {
    std::string line;
    const char* why;
  } bad[] = {
      {"3500000 0 100 0 100 2000 100 2000 0 8 12 15 75\n", "calibration coefficient"},  // raw reading 0
      {"3500000 0 0 2000 100 2000 100 2000 0 8 12 15 75\n", "calibration coefficient"},  // 0 W: coefficient 0
      {"3500000 0 100 2000 100 2000 100 2000 0 -8 12 15 75\n", "negative limit"},
      {"3500000 3000000 100 2000 100 2000 100 2000 0 8 12 15 75\n", "end before start"},
      {"1000000 0 100 2000 100 2000 100 2000 0 8 12 15 75\n", "start not above"},
      {"3500000 0 100 2000 100\n", "too few numbers"},
      {"\n", "too few numbers"},
      {"junk\n", "too few numbers"},
  };
  for (const auto& c : bad) {
    Sandbox sb;
    TestContext ctx;
    LogCapture cap;
    sb.write(kConfigFile, ";head\n" + Row("1800000") + c.line + Row("7000000"));
    ReadConfigFile(ctx.get());
    EXPECT_EQ(ctx->tables.configCount.load(), 2) << c.line;
    EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "/opt/set/config.txt line 3: " + std::string(c.why))) << c.line;
    ctx->amp.freq_hz = 3600000;
    SearchCambioSoglie_TS(ctx.get());
    for (auto& t : ctx->amp.threshold) {
      EXPECT_GE(t.load(), 0) << c.line;
      EXPECT_LE(t.load(), 4095) << c.line;
    }
  }
}

TEST(ConfigFile, AHugeFileKeepsAThousandRowsAndSaysSoOnce) {
  Sandbox sb;
  TestContext ctx;
  std::string text;
  for (int i = 0; i < 10000; ++i) text += Row(std::to_string(1000000 + i * 1000).c_str());
  sb.write(kConfigFile, text);
  LogCapture cap;
  ReadConfigFile(ctx.get());
  EXPECT_EQ(ctx->tables.configCount.load(), kTableRowsUnsized);
  int said = 0;
  for (const LogLine& l : cap.lines())
    if (l.level == LOG_ERR_LEVEL && l.text.find("9000 lines left out") != std::string::npos) ++said;
  EXPECT_EQ(said, 1);
}

TEST(ConfigFile, MissingOrNotAFileKeepsTheBuiltInBehaviour) {
  Sandbox sb;
  TestContext ctx;
  LogCapture cap;
  ReadConfigFile(ctx.get());
  EXPECT_EQ(ctx->tables.configCount.load(), 0);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "Config File not FOUND!!"));
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't open /opt/set/config.txt"));
  ctx->amp.freq_hz = 7050000;
  SearchCambioSoglie_TS(ctx.get());
  SearchCambioSoglie_TS(ctx.get());
  EXPECT_EQ(RingDrain(ctx.get()), std::vector<int>{CMD_TS});
  char buf[32];
  FormatLinearCmd(ctx.get(), CMD_TS, buf, sizeof buf);
  EXPECT_STREQ(buf, "TS4095409515003700;");
}

TEST(Thresholds, OneRowSendsOnceUntilATuningForgetsIt) {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  // 8 W in at 5 W = 953 raw, 12 A, 15 W reflected at 10 W = 1734, 75 W forward at 60 W = 3411.
  sb.write(kConfigFile,
           "1800000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n"
           "7000000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n"
           "8000000 0\n");
  ReadConfigFile(w);
  ASSERT_EQ(w->tables.configCount.load(), 2);  // the closing row is too short, and skipped
  sb.write(kConfigFile,
           "1800000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n"
           "7000000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n"
           "8000000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n");
  ReadConfigFile(w);
  for (uint32_t f : {7050000u, 7100000u}) {
    w->amp.freq_hz = f;
    SearchCambioSoglie_TS(w);
  }
  EXPECT_EQ(RingDrain(w), std::vector<int>{CMD_TS});
  char buf[32];
  FormatLinearCmd(w, CMD_TS, buf, sizeof buf);
  EXPECT_STREQ(buf, "TS1205381321233498;");  // sqrt(8/k_in), sqrt(75/k_fwd), sqrt(15/k_refl), 12 A
  w->amp.configRow = -1;  // the end of a tuning
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(RingDrain(w), std::vector<int>{CMD_TS});
  w->amp.freq_hz = 3600000;  // row 0
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(RingDrain(w), std::vector<int>{CMD_TS});
  EXPECT_EQ(w->amp.configRow.load(), 0);
}

TEST(FilterFile, LoadSelectAndSave) {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  std::string text = ";head\n";
  const char* rows[10] = {"1800000 2000000 1",   "0x6ACFC0 7300000 1", "7000000 7300000 1",
                          "10100000 10150000 2", "14000000 14350000 1", "0 0 0",
                          "0 0 0",               "0 54000000 1",       "1 2 1",
                          "3 4 1"};
  for (const char* r : rows) text += std::string(r) + "\r\n";
  sb.write(kFilterFile, text);
  LoadTabFiltri(w);
  FilterRow r;
  ASSERT_TRUE(FilterRowGet(w, 1, &r));
  EXPECT_EQ(r.start_hz, 7000000u);
  ASSERT_TRUE(FilterRowGet(w, 3, &r));
  EXPECT_EQ(r.enabled, 2);

  const struct {
    uint32_t f;
    int mask;  // mask after the selection
    bool sent;
  } steps[] = {
      {7100000, 0x02, true},    // rows 1 and 2 both hold it: the lower index wins
      {7300000, 0x02, false},   // the stop frequency still belongs to it; same mask, nothing sent
      {10120000, 0x80, true},   // row 3 is enabled only as 2: the by-pass row takes it
      {60000000, 0x80, false},  // no row: mask and controller stay
  };
  for (const auto& s : steps) {
    w->amp.freq_hz = s.f;
    SetFilterFromfreq(w);
    EXPECT_EQ(w->amp.filterMask.load(), s.mask) << s.f;
    EXPECT_EQ(RingDrain(w), s.sent ? std::vector<int>{CMD_SF} : std::vector<int>{}) << s.f;
  }
  SaveTabFiltri(w);
  const std::string saved = sb.read(kFilterFile);
  EXPECT_EQ(saved.rfind(";Fstart(hz)\tFstop         enabled", 0), 0u);
  EXPECT_NE(saved.find("10100000\t\t10150000\t\t2 \n"), std::string::npos);  // 2 stays 2
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 9);               // header and eight rows
}

TEST(FilterFile, MissingFileSelectsNothing) {
  Sandbox sb;
  TestContext ctx;
  LogCapture cap;
  LoadTabFiltri(ctx.get());
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "Filter File not FOUND!!"));
  ctx->amp.freq_hz = 7100000;
  SetFilterFromfreq(ctx.get());
  EXPECT_TRUE(RingDrain(ctx.get()).empty());
}

TEST(BandFile, EdgeCases) {
  const struct {
    const char* name;
    std::string text;
    int count, iface;
    const char* row0;  // name of row 0 after loading
  } cases[] = {
      {"header only", "!817\n", 0, 2, ""},
      {"nine-character name", "!Zor\nABCDEFGHI 1800000 2000000 1 1 0 0 1.0\n", 11, 1, "160m"},
      {"twelve rows", "", 11, 0, "r0"},
      {"zero end resets edges, keeps settings", "x 1800000 0 1 2 0 3 5.0\n", 11, 0, "160m"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    TestContext ctx;
    std::string text = c.text;
    if (text.empty())
      for (int i = 0; i < 12; ++i)
        text += "r" + std::to_string(i) + " " + std::to_string(1000000 * (i + 1)) + " " +
                std::to_string(1000000 * (i + 1) + 1000) + " 1 1 0 0 0.0\n";
    sb.write("/opt/set/antenna_b4.txt", text);
    EXPECT_EQ(LoadTabConfig(ctx.get(), 4), c.iface) << c.name;
    EXPECT_EQ(BandRowCount(ctx.get()), c.count) << c.name;
    BandRow r{};
    BandRowGet(ctx.get(), 0, &r);
    EXPECT_STREQ(r.name, c.row0) << c.name;
    EXPECT_EQ(ctx->amp.bandChangeMem.load(), -1) << c.name;  // the refresh loop evaluates again
  }
  // Settings survive the reset of the edges.
  Sandbox sb;
  TestContext ctx;
  sb.write("/opt/set/antenna_b4.txt", "x 1800000 0 1 2 0 3 5.0\n");
  LoadTabConfig(ctx.get(), 4);
  BandRow r{};
  BandRowGet(ctx.get(), 0, &r);
  EXPECT_EQ(r.end_hz, 2000000u);
  EXPECT_EQ(r.antenna, 2);
  EXPECT_EQ(r.attStep, 3);
}

TEST(BandFile, SaveLoadRoundTripAndBankFiles) {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  EXPECT_EQ(LoadTabConfig(w, 3), 0);  // missing: the default table with default settings
  ASSERT_EQ(BandRowCount(w), 11);
  BandRow r{};
  BandRowGet(w, 10, &r);
  EXPECT_STREQ(r.name, "6m");
  EXPECT_EQ(r.tunerBypass, 1);
  EXPECT_EQ(r.antenna, 1);
  BandRow rows[2] = {{"40m", 7000000, 7300000, 1, 2, 0, 3, 12.5f}, {"20m", 14000000, 14350000, 0, 3, 1, 1, 0.0f}};
  BandTableSet(w, rows, 2);
  w->tables.modeWorkIdx = 2;
  SaveTabConfig(w, 3);
  EXPECT_EQ(sb.read("/opt/set/antenna_b3.txt"),
            "!817\n40m 7000000 7300000 1 2 0 3 12.5\n20m 14000000 14350000 0 3 1 1 0.0\n");
  TestContext other;
  EXPECT_EQ(LoadTabConfig(other.get(), 3), 2);
  ASSERT_EQ(BandRowCount(other.get()), 2);
  BandRowGet(other.get(), 0, &r);
  EXPECT_EQ(r.antenna, 2);
  EXPECT_FLOAT_EQ(r.power, 12.5f);
  // Banks 0 and above 19 share antenna.txt.
  SaveTabConfig(w, 25);
  EXPECT_TRUE(sb.exists("/opt/set/antenna.txt"));
  EXPECT_EQ(LoadTabConfig(other.get(), 0), 2);
}

// A power figure that rounds up to the bound as a float reads as 0 from the
// start, so the file saved from the table reads back the same (it read as
// its rounded value first and as 0 after the first save).
TEST(BandFile, AFigureJustUnderTheBoundReadsTheSameAfterASave) {
  Sandbox sb;
  TestContext ctx;
  sb.write("/opt/set/antenna_b2.txt", "!Gen\n160m 1800000 2000000 1 1 0 0 2.99999999999999e38\n"
                                      "80m 3500000 4000000 1 1 0 0 2.5e38\n");
  LoadTabConfig(ctx.get(), 2);
  SaveTabConfig(ctx.get(), 2);
  const std::string first = sb.read("/opt/set/antenna_b2.txt");
  LoadTabConfig(ctx.get(), 2);
  SaveTabConfig(ctx.get(), 2);
  EXPECT_EQ(sb.read("/opt/set/antenna_b2.txt"), first);
  BandRow r{};
  BandRowGet(ctx.get(), 0, &r);
  EXPECT_EQ(r.power, 0.0f);
  BandRowGet(ctx.get(), 1, &r);
  EXPECT_FLOAT_EQ(r.power, 2.5e38f);
}
