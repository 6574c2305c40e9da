// Loading /opt/set/ventola.txt: good, missing and malformed files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "state/works.h"
#include "platform/log.h"
#include "support/sandbox.h"
#include "tables/fan_table.h"

namespace {

struct FanFile : ::testing::Test {
  Sandbox box;
  std::unique_ptr<works> holder = std::make_unique<works>();
  works* w = holder.get();
  LogCapture log;

  void Load(const std::string& text) {
    box.write(kFanTableFile, text);
    ReadVentolaFile(w);
  }
  int Count() { return w->tables.fanCount.load(); }
  FanRow Row(int i) { return w->tables.fanRows[i]; }
};

TEST_F(FanFile, GoodFileInFileOrderWithTraces) {
  Load(";temp speed\n0 20\n45 40\n55 70\n65 100\n");
  ASSERT_EQ(Count(), 4);
  EXPECT_FLOAT_EQ(Row(1).temp_c, 45.0f);
  EXPECT_EQ(Row(1).speed_pct, 40);
  EXPECT_EQ(Row(3).speed_pct, 100);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "N row Ventola File 4 \n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Setup3 \n"));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "->t:55.00: 70 \n"));
  // Lookups: each row holds up to the next; the last row from its own temperature up.
  EXPECT_EQ(FanSpeedForTemp(w, 44.99), 20);
  EXPECT_EQ(FanSpeedForTemp(w, 45.0), 40);
  EXPECT_EQ(FanSpeedForTemp(w, 80.0), 100);
  EXPECT_EQ(FanSpeedForTemp(w, -10.0), 20);
  EXPECT_DOUBLE_EQ(FanTempForSpeed(w, 70), 55.0);
  EXPECT_DOUBLE_EQ(FanTempForSpeed(w, 50), 0.0);
}

TEST_F(FanFile, MissingFileLeavesTheTableEmpty) {
  Load("0 20\n");
  ReadVentolaFile(w);  // still there
  ASSERT_EQ(Count(), 1);
  std::remove(box.path(kFanTableFile).c_str());
  log.clear();
  ReadVentolaFile(w);
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Ventola File not FOUND!!"));
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "can't open /opt/set/ventola.txt"));
  EXPECT_EQ(FanSpeedForTemp(w, 50.0), -1);

  // Anything but a regular file (a folder, a device, a pipe) counts as missing.
  const std::string real = box.path(kFanTableFile);
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    int made = kind == 0   ? mkdir(real.c_str(), 0755)
               : kind == 1 ? symlink("/dev/zero", real.c_str())
                           : mkfifo(real.c_str(), 0644);
    ASSERT_EQ(made, 0);
    log.clear();
    ReadVentolaFile(w);
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "can't open /opt/set/ventola.txt"));
    ASSERT_EQ(kind == 0 ? rmdir(real.c_str()) : unlink(real.c_str()), 0);
  }
}

// A table without a fixed size keeps its first 1,000 rows and says once how
// many lines it left out (a file of empty lines is a file of rows).
TEST_F(FanFile, KeepsAtMostAThousandRows) {
  std::string text = ";temp speed\n0 20\n";
  for (int i = 0; i < 999; ++i) text += "65 100\n";
  text += "70 30\n";
  for (int i = 0; i < 20000; ++i) text += "\n";
  Load(text);
  ASSERT_EQ(Count(), 1000);
  EXPECT_EQ(Row(0).speed_pct, 20);
  EXPECT_EQ(Row(999).speed_pct, 100);
  EXPECT_EQ(log.count(LOG_TRACE_STREAM, "->t:"), 1000);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "N row Ventola File 1000 \n"));
  EXPECT_EQ(log.count(LOG_ERR_LEVEL, "/opt/set/ventola.txt: 1000 rows kept, 20001 lines left out"), 1);
  EXPECT_EQ(log.count(LOG_ERR_LEVEL, "ventola"), 1);
}

TEST_F(FanFile, LenientRows) {
  struct Case {
    const char* line;
    float temp_c;
    int speed;
  };
  const Case cases[] = {
      {"45.7 33.9", 45.7f, 33},   // fraction of the speed truncated
      {"50,60", 50.0f, 0},        // only white space separates the fields
      {"", 0.0f, 0},              // an empty line is a row
      {"abc 20", 0.0f, 0},
      {"30\t55 trailing words", 30.0f, 55},
      {"-5 -7.9", -5.0f, 0},      // truncated toward zero, then held to 0..100
      {"40 1e99", 40.0f, 0},      // beyond any integer: not a speed
      {"60 100.9", 60.0f, 100},
      {"70 150", 70.0f, 100},     // the fan command has three digits: "FN1100;" at most
      {"80 5000", 80.0f, 100},
      {"0 -20", 0.0f, 0},
      {"nan inf", 0.0f, 0},
      {"6e66 50", 0.0f, 50},      // beyond a float: not a temperature (not infinite)
      {"-4e38 20", 0.0f, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FanRow r = ParseVentolaRow(c.line);
    EXPECT_FLOAT_EQ(r.temp_c, c.temp_c);
    EXPECT_EQ(r.speed_pct, c.speed);
  }
}

TEST_F(FanFile, LineEndsCommentsAndEmptyLines) {
  Load(";c1\r\n0 20\r\n\n45.7 33.9\r\n;c2\n50,60");
  ASSERT_EQ(Count(), 4);
  EXPECT_EQ(Row(0).speed_pct, 20);  // CR LF parses like LF
  EXPECT_FLOAT_EQ(Row(1).temp_c, 0.0f);
  EXPECT_EQ(Row(1).speed_pct, 0);
  EXPECT_FLOAT_EQ(Row(2).temp_c, 45.7f);
  EXPECT_EQ(Row(2).speed_pct, 33);
  EXPECT_FLOAT_EQ(Row(3).temp_c, 50.0f);
  EXPECT_EQ(Row(3).speed_pct, 0);

  Load(";only\n;comments\n");
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "N row Ventola File 0 \n"));
}

TEST_F(FanFile, SingleRowAndOverlongLines) {
  Load("30 55\n");
  for (double t : {-40.0, 29.9, 30.0, 125.0}) EXPECT_EQ(FanSpeedForTemp(w, t), 55);
  // A line over 255 characters reads as several lines; both passes agree.
  std::string longLine = "10 20" + std::string(300, ' ') + "x\n";
  Load(longLine + "60 90\n");
  ASSERT_EQ(Count(), 3);  // 255 characters, the rest of the line, the next line
  EXPECT_EQ(Row(0).speed_pct, 20);
  EXPECT_EQ(Row(1).speed_pct, 0);
  EXPECT_EQ(Row(2).speed_pct, 90);
}

}  // namespace
