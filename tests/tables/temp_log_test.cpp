// The temperature log: its line format, the file through a log run, an alarm
// and the restart, the triggers of the status replies and the temperature
// supervision, failures, and two writers at once.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "alarms/errors.h"
#include "amp/decode.h"
#include "amp/temperature.h"
#include "platform/command.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "amp/temp_log.h"

namespace {

const std::regex kStamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d , ");

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A line without its date and time stamp ("" when the stamp is missing).
std::string Unstamped(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, kStamp)) return "";
  return line.substr(size_t(m.length(0)));
}

// A status reply with the transmit bit as given, all else quiet.
void StatusReply(works* w, bool tx) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X00%04d;", 0, tx ? 1 : 0, 0, 0, 0,
                0, 2047, 2047, 0, 0, 0);
  DecodeCatCmd(w, buf, int(std::strlen(buf)));
}

struct TempLog : ::testing::Test {
  Sandbox box;
  TestContext w;
  std::string File() { return box.read(kTempLogPath); }
};

TEST_F(TempLog, LineFormat) {
  struct Case {
    uint8_t statusB;
    double t1, t2, fwd_w, swr, current_raw;
    uint8_t supply_raw;
    int kind;
    const char* want;
  } const cases[] = {
      {0x01, 25.0, 31.46, 60.0, 1.5, 4096, 100, TEMPLOG_LINE, "1,25.0,31.5,60.0W,1.50,08.5V,14.1A"},
      {0x00, 4.0, 104.0, 5.0, 12.345, 0, 0, TEMPLOG_LINE, "0,04.0,104.0,5.0W,12.35,00.0V,00.0A"},
      {0x0D, -3.2, 80.04, 0.0, 0.0, 2048, 255, TEMPLOG_ALARM,
       "1,-3.2,80.0,0.0W,0.00,21.6V,07.0A -> protezione attiva"},
  };
  for (const Case& c : cases) {
    w->amp.statusB = c.statusB;
    w->amp.temp1_c = c.t1;
    w->amp.temp2_c = c.t2;
    w->amp.pFwd_w = c.fwd_w;
    w->amp.swr = c.swr;
    w->amp.current_raw = c.current_raw;
    w->monitor.reply[3] = c.supply_raw;
    char line[256];
    int n = TempLogFormatLine(w.get(), c.kind, line, sizeof line);
    ASSERT_GT(n, 0) << c.want;
    std::string s(line, size_t(n));
    ASSERT_EQ(s.back(), '\n');
    s.pop_back();
    EXPECT_EQ(Unstamped(s), c.want) << s;
  }
  char tiny[20];
  EXPECT_EQ(TempLogFormatLine(w.get(), TEMPLOG_LINE, tiny, sizeof tiny), -1);
}

TEST_F(TempLog, RunAlarmAndRestartInTheFile) {
  EXPECT_EQ(LogTempFunction(w.get(), TEMPLOG_REMOVE), 0);  // nothing to remove: harmless
  EXPECT_FALSE(box.exists(kTempLogPath));
  ASSERT_EQ(LogTempFunction(w.get(), TEMPLOG_LINE), 0);
  ASSERT_EQ(LogTempFunction(w.get(), TEMPLOG_LINE), 0);
  ASSERT_EQ(LogTempFunction(w.get(), TEMPLOG_ALARM), 0);
  std::vector<std::string> l = Lines(File());
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0] + "\n", kTempLogHeader);
  EXPECT_NE(Unstamped(l[1]), "");
  EXPECT_EQ(l[1].find("protezione"), std::string::npos);
  EXPECT_NE(l[3].find(" -> protezione attiva"), std::string::npos);
  // The first line names each field of a data line, in order.
  auto fields = [](const std::string& t) { return std::count(t.begin(), t.end(), ',') + 1; };
  EXPECT_EQ(fields(l[0]), fields(l[1]));
  EXPECT_EQ(fields(l[0]), fields(l[3]));
  EXPECT_EQ(l[0].rfind(";Time,TX,Temp1,Temp2,FDD,SWR,", 0), 0u);

  ASSERT_EQ(LogTempFunction(w.get(), TEMPLOG_REMOVE), 0);
  EXPECT_FALSE(box.exists(kTempLogPath));
  ASSERT_EQ(LogTempFunction(w.get(), TEMPLOG_LINE), 0);
  EXPECT_EQ(Lines(File()).size(), 2u);

  // A file cut to nothing gets its first line again.
  box.write(kTempLogPath, "");
  ASSERT_EQ(LogTempFunction(w.get(), TEMPLOG_LINE), 0);
  l = Lines(File());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0] + "\n", kTempLogHeader);
}

// The first transmission of a run restarts the log; the alarm ends the run,
// and the next transmission (not the one still going on) starts over. With
// logging off nothing is touched.
TEST_F(TempLog, TriggersOfTheStatusRepliesAndTheAlarm) {
  InitErrorTable(w.get());
  w->amp.cpPending = 0;
  box.write(kTempLogPath, "old log\n");
  StatusReply(w.get(), true);
  EXPECT_EQ(File(), "old log\n");

  w->set.EnableLOGTemp = 1;
  LogCapture cap;
  StatusReply(w.get(), false);
  EXPECT_EQ(File(), "old log\n");
  StatusReply(w.get(), true);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "REMOVE file LOG \n"));
  EXPECT_EQ(w->tables.tempLogFlags.load(), 1);
  std::vector<std::string> l = Lines(File());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0] + "\n", kTempLogHeader);
  StatusReply(w.get(), true);  // the run goes on: lines come from the refresh loop
  EXPECT_EQ(Lines(File()).size(), 2u);

  GestTemperatureFunction(w.get(), kErrTemp1Alarm, kErrTemp1After, kErrTemp1Warn, 61.0, 60.0);
  EXPECT_EQ(w->tables.tempLogFlags.load(), 0);
  l = Lines(File());
  ASSERT_EQ(l.size(), 3u);
  EXPECT_NE(l[2].find(" -> protezione attiva"), std::string::npos);

  StatusReply(w.get(), true);  // still keyed: the alarm line stays
  EXPECT_EQ(Lines(File()).size(), 3u);
  StatusReply(w.get(), false);
  StatusReply(w.get(), true);
  l = Lines(File());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].find("protezione"), std::string::npos);
}

TEST_F(TempLog, FailuresWriteNothingAndAreLogged) {
  plat_settings().remount = true;
  LogCapture cap;
  cmd_set_recorded_result([](const char* cmd) { return std::strstr(cmd, "rw") ? 32 : 0; });
  EXPECT_EQ(LogTempFunction(w.get(), TEMPLOG_LINE), -1);
  cmd_set_recorded_result(nullptr);
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't mount rw /opt/set/ error 32"));
  EXPECT_FALSE(box.exists(kTempLogPath));
  EXPECT_EQ(cmd_recorded().size(), 1u);  // no read-only remount without the read-write one

  // Something that is not a file at the path: refused, never waited on; the
  // read-only remount still follows.
  ASSERT_EQ(mkfifo(box.path(kTempLogPath).c_str(), 0644), 0);
  cmd_clear_recorded();
  EXPECT_EQ(LogTempFunction(w.get(), TEMPLOG_LINE), -1);
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't open /opt/set/LOGtemp.txt"));
  ASSERT_EQ(cmd_recorded().size(), 2u);
  EXPECT_NE(cmd_recorded()[1].find("-r /opt/set"), std::string::npos);
}

// The link thread and the refresh loop log at once: every line arrives whole
// and every remount pair is closed before the next one opens.
TEST_F(TempLog, TwoWritersAtOnce) {
  plat_settings().remount = true;
  constexpr int kEach = 60;
  auto writer = [this](int kind) {
    for (int i = 0; i < kEach; ++i) LogTempFunction(w.get(), kind);
  };
  std::thread a(writer, TEMPLOG_LINE), b(writer, TEMPLOG_ALARM);
  a.join();
  b.join();
  std::vector<std::string> l = Lines(File());
  ASSERT_EQ(l.size(), size_t(1 + 2 * kEach));
  int alarms = 0;
  for (size_t i = 1; i < l.size(); ++i) {
    std::string u = Unstamped(l[i]);
    EXPECT_TRUE(std::regex_match(u, std::regex("0,[0-9.,VWA-]+( -> protezione attiva)?"))) << l[i];
    alarms += u.find("protezione") != std::string::npos;
  }
  EXPECT_EQ(alarms, kEach);
  // Lines queued while another is written share its remount pair: at most
  // one pair a line, and every pair whole.
  std::vector<std::string> cmds = cmd_recorded();
  ASSERT_GE(cmds.size(), 2u);
  ASSERT_LE(cmds.size(), size_t(4 * kEach));
  ASSERT_EQ(cmds.size() % 2, 0u);
  for (size_t i = 0; i < cmds.size(); ++i)
    EXPECT_EQ(cmds[i].find("-r /opt/set") != std::string::npos, i % 2 == 1) << i << " " << cmds[i];
}

}  // namespace
