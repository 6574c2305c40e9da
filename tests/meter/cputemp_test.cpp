// ReadCPUTemp with the real my_temp program on a made-up thermal folder, read
// at most every 5 s on the manual clock; a missing my_temp is logged once and
// leaves the temperatures unknown. The program's output contract, whole.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "amp/readings.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "support/context.h"

namespace fs = std::filesystem;

namespace {

class CpuTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zjmytemp.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "thermal/thermal_zone0");
    fs::create_directories(dir_ / "thermal/thermal_zone1");
    Zone(0, "47234");
    Zone(1, "51000");
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    clock_use_manual(true);
    clock_set_us(5'000'000);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    clock_use_manual(false);
    fs::remove_all(dir_);
  }
  void Zone(int n, const char* milli) {
    std::ofstream(dir_ / ("thermal/thermal_zone" + std::to_string(n)) / "temp") << milli << "\n";
  }
  // my_temp on the PATH: the packaged program, reading the made-up zones.
  void Install(const std::string& thermalDir) {
    const fs::path p = dir_ / "bin/my_temp";
    std::ofstream(p) << "#!/bin/sh\nexec " << ZJ_MY_TEMP << " " << thermalDir << "\n";
    fs::permissions(p, fs::perms::owner_all);
    setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void NoMyTemp() { setenv("PATH", (dir_ / "empty").c_str(), 1); }

  fs::path dir_;
  std::string oldPath_;
  TestContext ctx;
};

TEST_F(CpuTemp, ReadsBothZonesAtMostEveryFiveSeconds) {
  Install((dir_ / "thermal").string());
  ReadCPUTemp(ctx.get());
  EXPECT_EQ(ctx->meter.cpuTempKnown.load(), kCpuTempKnown | kGpuTempKnown);
  EXPECT_NEAR(ctx->meter.cpuTemp_c.load(), 47.2, 1e-9);
  EXPECT_NEAR(ctx->meter.gpuTemp_c.load(), 51.0, 1e-9);

  Zone(0, "60000");
  clock_advance_us(4'999'000);
  ReadCPUTemp(ctx.get());  // within the period: not run again
  EXPECT_NEAR(ctx->meter.cpuTemp_c.load(), 47.2, 1e-9);
  clock_advance_us(1'000);
  ReadCPUTemp(ctx.get());
  EXPECT_NEAR(ctx->meter.cpuTemp_c.load(), 60.0, 1e-9);
}

// The program alone: the lines the unit reads, zones in name order, lines
// that are no number passed over, no zone at all an exit status of 1.
TEST_F(CpuTemp, TheProgramPrintsItsTwoLines) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> zones;  // zone folder, temp file text
    int status;
    const char* out;
  } cases[] = {
      {{{"thermal_zone0", "47234\n"}, {"thermal_zone1", "51000\n"}}, 0, "47.2\ntemp=51.0'C\n"},
      {{{"thermal_zone0", "-5250\n"}}, 0, "-5.2\ntemp=-5.2'C\n"},
      {{{"thermal_zone0", "hot\n"}, {"thermal_zone1", ""}, {"thermal_zone2", "38000"}, {"thermal_zone3", "39950\n"}},
       0, "38.0\ntemp=40.0'C\n"},
      {{{"thermal_zone0", "4x\n"}}, 1, ""},
      {{}, 1, ""},
  };
  for (const Case& c : cases) {
    const fs::path t = dir_ / "cases";
    fs::remove_all(t);
    fs::create_directories(t);
    for (const auto& [zone, text] : c.zones) {
      fs::create_directories(t / zone);
      std::ofstream(t / zone / "temp") << text;
    }
    const std::string cmd = std::string(ZJ_MY_TEMP) + " " + t.string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    EXPECT_EQ(WEXITSTATUS(st), c.status) << c.out;
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(CpuTemp, OneZoneServesBothAndNoZoneLeavesThemUnknown) {
  fs::remove_all(dir_ / "thermal/thermal_zone1");
  Install((dir_ / "thermal").string());
  ReadCPUTemp(ctx.get());
  EXPECT_EQ(ctx->meter.cpuTempKnown.load(), kCpuTempKnown | kGpuTempKnown);
  EXPECT_NEAR(ctx->meter.gpuTemp_c.load(), 47.2, 1e-9);

  Install((dir_ / "empty").string());
  clock_advance_us(5'000'000);
  LogCapture log;
  ReadCPUTemp(ctx.get());
  EXPECT_EQ(ctx->meter.cpuTempKnown.load(), 0);
  EXPECT_EQ(ctx->meter.myTempMissing.load(), 0);  // it ran; the board just has no zone
  EXPECT_EQ(log.count(LOG_ERR_LEVEL, "my_temp"), 0);
}

TEST_F(CpuTemp, MissingCommandIsLoggedOnceAndTheProgramGoesOn) {
  NoMyTemp();
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    ReadCPUTemp(ctx.get());
    clock_advance_us(5'000'000);
  }
  EXPECT_EQ(log.count(LOG_ERR_LEVEL, "my_temp cannot be run"), 1);
  EXPECT_EQ(ctx->meter.cpuTempKnown.load(), 0);
  EXPECT_EQ(ctx->meter.myTempMissing.load(), 1);

  Install((dir_ / "thermal").string());
  ReadCPUTemp(ctx.get());
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "my_temp runs again"));
  EXPECT_EQ(ctx->meter.cpuTempKnown.load(), kCpuTempKnown | kGpuTempKnown);
}

}  // namespace
