// The setup file: the fresh file, the edge cases of reading and writing back,
// refusals that must touch nothing else, and concurrent writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "amp/commands.h"
#include "setup/setup.h"
#include "platform/command.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "tuner/tune_word.h"

namespace {

std::string golden_fresh() {
  std::ifstream in(std::string(ZJ_SOURCE_DIR) + "/tests/core/golden/setup_fresh.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fresh file with one key's line replaced.
std::string fresh_with(const std::string& line) {
  std::string key = line.substr(0, line.find(':') + 1);
  std::stringstream in(golden_fresh()), out;
  std::string l;
  while (std::getline(in, l)) out << (l.rfind(key, 0) == 0 ? line : l) << "\n";
  return out.str();
}

std::string line_of(const std::string& file, const std::string& key) {
  std::stringstream in(file);
  std::string l;
  while (std::getline(in, l))
    if (l.rfind(key + ": ", 0) == 0) return l;
  return "";
}

}  // namespace

TEST(Setup, MissingFileWritesTheFreshFile) {
  Sandbox sb;
  TestContext w;
  LogCapture cap;
  readSetup(w.get());
  EXPECT_EQ(sb.read(kSetupFile), golden_fresh());
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "Init Setup! "));
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't open /opt/set/setup.txt"));
  // First run keeps 240 samples; the saved Multiplier 2 gives 480 next start.
  EXPECT_EQ(w->remote.frameLen, 240);
  TestContext next;
  readSetup(next.get());
  EXPECT_EQ(next->remote.frameLen, 480);
  EXPECT_EQ(sb.read(kSetupFile), golden_fresh());
}

TEST(Setup, ReadingAndWritingBack) {
  struct Case {
    const char* line;      // the line put into a fresh file
    const char* written;   // the line writeSetup gives back
    void (*check)(works*);
  };
  const Case cases[] = {
      {"NumAntenna: 3", "NumAntenna: 3", [](works* w) { EXPECT_EQ(w->amp.selAntenna, 2); }},
      {"OffsetPlot: 15", "OffsetPlot: 10", [](works* w) { EXPECT_EQ(w->set.OffsetPlot, 1.0); }},
      {"OffsetPlot: -15", "OffsetPlot: -10", [](works* w) { EXPECT_EQ(w->set.OffsetPlot, -1.0); }},
      {"SWRescAutoTune: 150", "SWRescAutoTune: 150", [](works* w) { EXPECT_DOUBLE_EQ(w->tuner.swrTarget, 1.5); }},
      {"Enable1600: 0", "Enable1600: 0",
       [](works* w) {
         EXPECT_EQ(SetupFlag(w, SP_Enable1600), '0');
         EXPECT_EQ(SetupFlag(w, SP_SpectrumStream), '1');
       }},
      {"EnableLinear:0", "EnableLinear: 1", [](works* w) { EXPECT_EQ(SetupFlag(w, SP_EnableLinear), '1'); }},
      {"MaxTemperature: 655", "MaxTemperature: 655", [](works* w) { EXPECT_DOUBLE_EQ(w->set.MaxTemperature, 65.5); }},
      {"Multiplier: 3", "Multiplier: 3", [](works* w) { EXPECT_EQ(w->remote.frameLen, 720); }},
      {"TcpPort: 7000", "TcpPort: 7000", [](works* w) { EXPECT_EQ(w->remote.tcpPort, 7000); }},
      {"Divide: x4", "Divide: 0", [](works* w) { EXPECT_EQ(w->remote.divider, 0); }},
      {"Divide: 4", "Divide: 4", [](works* w) { EXPECT_EQ(w->remote.divider, 4); }},
      {"BTN_longpress_Time: 8", "BTN_longpress_Time: 8",
       [](works* w) { EXPECT_DOUBLE_EQ(w->monitor.TIME_LONG_PRESS, 0.8); }},
      {"Server: 10.0.0.7", "Server: 10.0.0.7", [](works* w) { EXPECT_STREQ(w->remote.serverAddr, "10.0.0.7"); }},
      {"AutoTuneMode: 1", "AutoTuneMode: 1", [](works* w) { EXPECT_EQ(w->tuner.modeFlags & 1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sandbox sb;
    sb.write(kSetupFile, fresh_with(c.line));
    TestContext w;
    readSetup(w.get());
    c.check(w.get());
    writeSetup(w.get());
    std::string key = std::string(c.written).substr(0, std::string(c.written).find(':'));
    EXPECT_EQ(line_of(sb.read(kSetupFile), key), c.written);
  }
}

// A value outside what its menu allows (or, without a menu, what its command
// field holds) is held to that range when read, so no command to the
// controller ever carries more digits than its format gives.
TEST(Setup, ValuesAreHeldToTheirRangesWhenRead) {
  struct Case {
    const char* line;
    const char* written;   // what the file gets back
    void (*check)(works*);
  };
  const Case cases[] = {
      {"PSpar2: 99999", "PSpar2: 9999", [](works* w) { EXPECT_EQ(w->set.PSpar[1], 9999); }},
      {"PSpar2: -9999", "PSpar2: 0", [](works* w) { EXPECT_EQ(w->set.PSpar[1], 0); }},
      {"PSpar4: 99999", "PSpar4: 9999", [](works* w) { EXPECT_EQ(w->set.PSpar[3], 9999); }},
      {"GMpar1: -9999", "GMpar1: 0", [](works* w) { EXPECT_EQ(w->set.GMpar1, 0); }},
      {"GMpar2: 12345", "GMpar2: 9999", [](works* w) { EXPECT_EQ(w->set.GMpar2, 9999); }},
      {"FreqSensIn: 7", "FreqSensIn: 1", [](works* w) { EXPECT_EQ(w->set.FreqSensIn, 1); }},
      {"FreqPeriodTime: 0", "FreqPeriodTime: 10", [](works* w) { EXPECT_EQ(w->set.FreqPeriodTime, 10); }},
      {"FreqPeriodTime: -5", "FreqPeriodTime: 10", [](works* w) { EXPECT_EQ(w->set.FreqPeriodTime, 10); }},
      {"NumAntenna: 7", "NumAntenna: 3", [](works* w) { EXPECT_EQ(w->amp.selAntenna, 2); }},
      {"NumAntenna: 0", "NumAntenna: 1", [](works* w) { EXPECT_EQ(w->amp.selAntenna, 0); }},
      {"Attenuator: 9", "Attenuator: 3", [](works* w) { EXPECT_EQ(w->set.Attenuator, 3); }},
      {"SaveScreenIdx: -", "SaveScreenIdx: 0", [](works* w) { EXPECT_EQ(w->set.SaveScreenIdx, 0); }},
      {"TempMode: 5", "TempMode: 1", [](works* w) { EXPECT_EQ(w->set.TempMode, 1); }},
      {"SWRescAutoTune: 5000", "SWRescAutoTune: 1000", [](works* w) { EXPECT_DOUBLE_EQ(w->tuner.swrTarget, 10.0); }},
      {"MaxTemperature: 9999", "MaxTemperature: 1250", [](works* w) { EXPECT_DOUBLE_EQ(w->set.MaxTemperature, 125.0); }},
      {"MaxTemperature2: 10", "MaxTemperature2: 200", [](works* w) { EXPECT_DOUBLE_EQ(w->set.MaxTemperature2, 20.0); }},
      {"Peak_Time: 99999", "Peak_Time: 5000", [](works* w) { EXPECT_EQ(w->meter.TimerPeakSec, 5000); }},
      {"MAXbank: 99", "MAXbank: 20", [](works* w) { EXPECT_EQ(w->tables.maxBank, 20); }},
      {"NumBanco: 55", "NumBanco: 19", [](works* w) { EXPECT_EQ(w->tables.bank, 19); }},
      {"BTN_longpress_Time: 0", "BTN_longpress_Time: 3",
       [](works* w) { EXPECT_DOUBLE_EQ(w->monitor.TIME_LONG_PRESS, 0.3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sandbox sb;
    sb.write(kSetupFile, fresh_with(c.line));
    TestContext w;
    LogCapture cap;
    readSetup(w.get());
    c.check(w.get());
    EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "out of range, held to"));
    // Every command built from the setup fits its format exactly.
    char text[64];
    EXPECT_EQ(19, FormatLinearCmd(w.get(), CMD_PS, text, sizeof text)) << text;
    EXPECT_EQ(11, FormatLinearCmd(w.get(), CMD_GM, text, sizeof text)) << text;
    EXPECT_EQ(8, FormatLinearCmd(w.get(), CMD_FS, text, sizeof text)) << text;
    EXPECT_EQ(4, FormatLinearCmd(w.get(), CMD_SA, text, sizeof text)) << text;
    writeSetup(w.get());
    std::string key = std::string(c.written).substr(0, std::string(c.written).find(':'));
    EXPECT_EQ(line_of(sb.read(kSetupFile), key), c.written);
  }
}

// Only a regular file is the setup: a folder, a link to a device or a pipe
// is reported like a missing file, and reading ends.
TEST(Setup, AnythingButARegularFileIsAMissingFile) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    Sandbox sb;
    const std::string real = sb.path(kSetupFile);
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    int made = kind == 0 ? ::mkdir(real.c_str(), 0755)
               : kind == 1 ? ::symlink("/dev/zero", real.c_str())
                           : ::mkfifo(real.c_str(), 0644);
    ASSERT_EQ(0, made);
    TestContext w;
    LogCapture cap;
    w->tables.maxBank = 7;
    readSetup(w.get());
    EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "Init Setup! "));
    EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't open /opt/set/setup.txt"));
    EXPECT_EQ(w->tables.maxBank, 20);  // the defaults
  }
}

// A setup file is read up to the first 1,000 lines, with one line saying how
// much was left out.
TEST(Setup, OnlyTheFirstThousandLinesAreRead) {
  Sandbox sb;
  std::string text = "PSpar1: 5\n";
  for (int i = 0; i < 998; ++i) text += "\n";
  text += "PSpar3: 6\nPSpar1: 7\n";
  for (int i = 0; i < 5000; ++i) text += "\n";
  sb.write(kSetupFile, text);
  TestContext w;
  LogCapture cap;
  readSetup(w.get());
  EXPECT_EQ(w->set.PSpar[0], 5);
  EXPECT_EQ(w->set.PSpar[2], 6);
  EXPECT_EQ(1, cap.count(LOG_ERR_LEVEL, "/opt/set/setup.txt: 1000 rows kept, 5001 lines left out"));
}

TEST(Setup, WindowsLineEndsReadTheSame) {
  Sandbox sb;
  std::string text = fresh_with("LinPort: /dev/ttyS3"), crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  sb.write(kSetupFile, crlf);
  TestContext w;
  readSetup(w.get());
  EXPECT_EQ(SetupText(w.get(), SP_LinPort), "/dev/ttyS3");
  EXPECT_EQ(w->tables.maxBank, 20);
  writeSetup(w.get());
  EXPECT_EQ(sb.read(kSetupFile), text);
}

TEST(Setup, RefusedValuesTouchNothingElse) {
  Sandbox sb;
  // 13 characters do not fit LinPort's 13 places with the terminator; the
  // next place (NumAntenna) must keep its value.
  sb.write(kSetupFile,
           "NumAntenna: 2\nLinPort: /dev/ttyAMA10\nPSpar2: 7\nPSpar2: x7\nGMpar1: \n"
           "AudioIn: a-very-long-device-name\nEnableGPIO: \n"
           // a carriage return left over (two before the line feed) and a
           // control character inside a text: neither could be written back
           "EnableFFT: \r\r\nCatPort: /dev/tty\001S1\n");
  TestContext w;
  LogCapture cap;
  readSetup(w.get());
  EXPECT_EQ(SetupText(w.get(), SP_LinPort), "/dev/ttyAMA0");
  EXPECT_EQ(SetupFlag(w.get(), SP_NumAntenna), '2');
  EXPECT_EQ(w->amp.selAntenna, 1);
  EXPECT_EQ(SetupText(w.get(), SP_AudioIn), "hw:1");
  EXPECT_EQ(w->set.PSpar[1], 7);  // a value that is not a number keeps the previous one
  EXPECT_EQ(w->set.GMpar1, 2);
  EXPECT_EQ(SetupFlag(w.get(), SP_EnableGPIO), '1');
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "LinPort value longer than 12 characters"));
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "PSpar2 is not a number"));
  EXPECT_EQ(SetupFlag(w.get(), SP_EnableFFT), '0');
  EXPECT_EQ(SetupText(w.get(), SP_CatPort), "/dev/ttyUSB0");
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "EnableFFT value holds a control character"));
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "CatPort value holds a control character"));
}

TEST(Setup, ScaledValuesAreRoundedWhenWritten) {
  Sandbox sb;
  TestContext w;
  readSetup(w.get());
  w->set.MaxTemperature = 0.5 + 0.1 + 0.1 + 0.1;
  w->meter.PeakDecrement = 0.7;
  w->tuner.swrTarget = 1.15;
  writeSetup(w.get());
  std::string f = sb.read(kSetupFile);
  EXPECT_EQ(line_of(f, "MaxTemperature"), "MaxTemperature: 8");
  EXPECT_EQ(line_of(f, "Peak_ValDec"), "Peak_ValDec: 7");
  EXPECT_EQ(line_of(f, "SWRescAutoTune"), "SWRescAutoTune: 115");
}

TEST(Setup, ReadLogsEveryKey) {
  Sandbox sb;
  sb.write(kSetupFile, fresh_with("Divide: 3"));
  TestContext w;
  LogCapture cap;
  readSetup(w.get());
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "EnableKeyb: -1-"));
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "AudioIn: -hw:1-"));
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "PSpar2: -1000-"));
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "MaxTemperature: -600-"));
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "Divide: -3- -3-"));
  EXPECT_EQ(int(cap.lines().size()), 64);
}

TEST(Setup, ConcurrentWritersNeverMixTheirFiles) {
  Sandbox sb;
  TestContext w;
  readSetup(w.get());
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 25; ++i) writeSetup(w.get());
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(sb.read(kSetupFile), golden_fresh());
}

TEST(Setup, RemountPairAroundEveryWrite) {
  Sandbox sb;
  plat_settings().remount = true;
  TestContext w;
  readSetup(w.get());  // missing file: a fresh one inside the pair
  const std::vector<std::string> pair = {"mount -o remount defaults,rw /opt/set",
                                         "mount -v -n -o remount -r /opt/set"};
  EXPECT_EQ(cmd_recorded(), pair);

  // The write fails (a folder stands where the file goes): the read-only
  // remount still follows.
  cmd_clear_recorded();
  std::filesystem::remove(sb.path(kSetupFile));
  std::filesystem::create_directories(sb.path(kSetupFile));
  LogCapture cap;
  EXPECT_EQ(writeSetup(w.get()), 0);
  EXPECT_EQ(cmd_recorded(), pair);
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't write /opt/set/setup.txt"));

  // The read-write remount fails: nothing is written, no read-only remount.
  std::filesystem::remove(sb.path(kSetupFile));
  cmd_clear_recorded();
  cmd_set_recorded_result([](const char* c) { return std::string(c).find(",rw") != std::string::npos ? 32 : 0; });
  writeSetup(w.get());
  cmd_set_recorded_result(nullptr);
  EXPECT_EQ(cmd_recorded(), std::vector<std::string>{pair[0]});
  EXPECT_FALSE(sb.exists(kSetupFile));
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't mount rw /opt/set/ error 32"));
}

TEST(Setup, RestoringDefaultsKeepsTheRunTimeState) {
  Sandbox sb;
  TestContext w;
  readSetup(w.get());
  w->running = 0;  // a stop already asked for
  w->remote.sockFD = 7;
  w->amp.variantPower = '1';
  w->amp.cpPending = 0;
  w->tables.bank = 4;
  // The link, the controller and the tuner in the middle of a protection-reset burst.
  struct Field {
    const char* name;
    std::function<void()> set;
    std::function<bool()> kept;
  } const fields[] = {
      {"burst drain", [&] { w->link.burstDrain = 1; }, [&] { return w->link.burstDrain == 1; }},
      {"error-burst stage", [&] { w->link.errorBurstStage = 1; }, [&] { return w->link.errorBurstStage == 1; }},
      {"hold-off", [&] { w->link.errorHoldoff_ms = 1500; }, [&] { return w->link.errorHoldoff_ms == 1500; }},
      {"retry total", [&] { w->link.retryTotal = 12; }, [&] { return w->link.retryTotal == 12; }},
      {"bypass flag", [&] { w->amp.bypassFlag = 0; }, [&] { return w->amp.bypassFlag == 0; }},
      {"tune word", [&] { w->tuner.tuneWord = 0x00812345; }, [&] { return w->tuner.tuneWord == 0x00812345u; }},
      {"tune-word bypass", [&] { w->tuner.tuneBypass = 1; }, [&] { return w->tuner.tuneBypass == 1; }},
      {"fatal link code", [&] { w->fatalLinkCode = 1; }, [&] { return w->fatalLinkCode == 1; }},
      {"thresholds sent", [&] { w->amp.threshold[2] = 1234; }, [&] { return w->amp.threshold[2] == 1234; }},
      // A frequency put back to a default would be a band change to a band nobody uses.
      {"working frequency", [&] { w->amp.freq_hz = 7100000; }, [&] { return w->amp.freq_hz == 7100000u; }},
      {"selected antenna", [&] { w->amp.selAntenna = 2; }, [&] { return w->amp.selAntenna == 2; }},
      {"board monitor request", [&] { w->monitor.monitorCmd = 0x55; }, [&] { return w->monitor.monitorCmd == 0x55; }},
  };
  for (const Field& f : fields) f.set();
  IncPNTIn_CMDLinear(CMD_MP0, w.get());
  IncPNTIn_CMDLinear(CMD_CP, w.get());
  w->tuner.lock = 1;  // a tuning holds the tune word
  initSetup(w.get());
  for (const Field& f : fields) EXPECT_TRUE(f.kept()) << f.name;
  EXPECT_EQ(w->running, 0);
  EXPECT_EQ(w->remote.sockFD, 7);
  EXPECT_EQ(w->amp.variantPower, '1');
  EXPECT_EQ(w->amp.cpPending, 0);
  // The burst still drains and reaches its second stage.
  NextCmdPriority(w.get(), 1);
  NextCmdPriority(w.get(), 1);
  NextCmdPriority(w.get(), 1);
  EXPECT_EQ(w->link.errorBurstStage, 2);
  EXPECT_EQ(w->link.burstDrain, 0);
  StopSemaforoTuneval(w.get());
  // The settings and the context defaults come back.
  EXPECT_EQ(w->tables.bank, 1);
  EXPECT_EQ(w->tables.modeWorkIdx, -1);
}
