// The set-up, the keys and the monitor bus on every back-end: the register
// block and the character device's lines (over the simulated block, where the
// board monitor answers), its open failures, and a kernel gpio-sim chip
// where the kernel has one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gpio_rig.h"
#include "platform/log.h"

class OnEveryBackend : public GpioRig, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    backend = GetParam();
    GpioRig::SetUp();
  }
};

TEST_P(OnEveryBackend, SetUpGivesPulledUpKeysAndHighOutputs) {
  for (int pin = kGpioFirstKey; pin < kGpioFirstKey + kGpioKeys; ++pin) EXPECT_TRUE(mon->input_pulled_up(pin)) << pin;
  Passes(1);
  EXPECT_TRUE(g_keyEvents.empty());
  for (int k = 0; k < kGpioKeys; ++k) EXPECT_EQ(b.reported[k], 1);
  for (int pin : {kGpioAlive, kGpioMonClock, kGpioMonData, kGpioUpdate}) EXPECT_TRUE(mon->output_high(pin)) << pin;
  w->screen.serviceFlags = 0x01;  // the armed firmware update holds its line low
  Passes(1);
  EXPECT_FALSE(mon->output_high(kGpioUpdate));
  w->screen.serviceFlags = 0;
  Passes(1);
  EXPECT_TRUE(mon->output_high(kGpioUpdate));
}

TEST_P(OnEveryBackend, ShortAndLongPressesArrive) {
  Passes(1);
  HoldKey(3, 0.2);
  HoldKey(6, 0.7);
  ASSERT_EQ(g_keyEvents.size(), 2u);
  EXPECT_EQ(g_keyEvents[0].key, 3);
  EXPECT_EQ(g_keyEvents[0].mask, 0x00);
  EXPECT_EQ(g_keyEvents[1].key, 6);
  EXPECT_EQ(g_keyEvents[1].mask, 0x20);
}

TEST_P(OnEveryBackend, TheMonitorBusPollsAndFillsEveryReplySlot) {
  mon->set_version(0x21);
  mon->set_reading(1, 141);
  mon->set_reading(2, 177);
  mon->set_reading(3, 163);
  mon->start();
  Passes(700);
  EXPECT_EQ(mon->commands(), (std::vector<uint8_t>{0xB0, 0xB0, 0xD1, 0xD2, 0xD3}));
  EXPECT_EQ(w->monitor.reply[0], 0x21);
  EXPECT_EQ(w->monitor.reply[1], 141);
  EXPECT_EQ(w->monitor.reply[2], 177);
  EXPECT_EQ(w->monitor.reply[3], 163);
  // The data line is an output again after each reply, and a key still reads.
  EXPECT_TRUE(mon->output_high(kGpioMonData));
  HoldKey(2, 0.1);
  ASSERT_EQ(g_keyEvents.size(), 1u);
  EXPECT_EQ(g_keyEvents[0].key, 2);
}

INSTANTIATE_TEST_SUITE_P(Gpio, OnEveryBackend, ::testing::Values("sim:", "gpiochip:sim:"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return i.index == 0 ? std::string("RegisterBlock") : std::string("ChipLines");
                         });

TEST(GpioChipOpen, FailuresGiveTheSetUpExitStatusAndTheirMessage) {
  Sandbox sb;
  LogCapture cap;
  GpioPort port;
  EXPECT_EQ(GpioOpenPort("gpiochip:/dev/gpiochip9", &port), 8);  // nothing under the root
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't open /dev/gpiochip9"));
  EXPECT_EQ(GpioOpenPort("gpiochip:sim:/no/such/folder/gpio.sim", &port), 8);
  EXPECT_EQ(port.ops, nullptr);
  // A file that is no GPIO chip is refused too.
  ASSERT_EQ(mkdir(sb.path("/dev").c_str(), 0755), 0);
  ASSERT_TRUE(std::ofstream(sb.path("/dev/gpiochip0")).good());
  EXPECT_EQ(GpioOpenPort("gpiochip:/dev/gpiochip0", &port), 8);
}

// ---- the kernel's gpio-sim (configfs): a 32-line chip whose line pulls the
// test sets, standing for the keys, and whose output values it reads.
namespace {

constexpr const char* kSimConfig = "/sys/kernel/config/gpio-sim";

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  f.flush();
  return f.good();
}

std::string read_line(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// A live gpio-sim chip, removed at the end.
struct KernelSimChip {
  std::string dir = std::string(kSimConfig) + "/zorjib-test-" + std::to_string(getpid());
  std::string chip;     // gpiochipN
  std::string devdir;   // the sysfs folder of its lines (sim_gpioN)
  bool made = false;

  bool make(std::string* why) {
    if (mkdir(dir.c_str(), 0755) != 0 || mkdir((dir + "/bank0").c_str(), 0755) != 0) {
      *why = "cannot make " + dir;
      return false;
    }
    made = true;
    if (!write_file(dir + "/bank0/num_lines", "32") || !write_file(dir + "/live", "1")) {
      *why = "cannot bring the chip up";
      return false;
    }
    chip = read_line(dir + "/bank0/chip_name");
    std::string dev = read_line(dir + "/dev_name");
    devdir = "/sys/devices/platform/" + dev + "/" + chip;
    return !chip.empty() && !dev.empty();
  }
  ~KernelSimChip() {
    if (!made) return;
    write_file(dir + "/live", "0");
    rmdir((dir + "/bank0").c_str());
    rmdir(dir.c_str());
  }
  std::string line(int n, const char* attr) const { return devdir + "/sim_gpio" + std::to_string(n) + "/" + attr; }
};

}  // namespace

TEST(GpioKernelSim, ReadsAPressAndDrivesTheOutputs) {
  struct stat st {};
  if (stat(kSimConfig, &st) != 0)
    GTEST_SKIP() << "no gpio-sim here (" << kSimConfig << " missing: configfs or the gpio-sim module absent)";
  KernelSimChip sim;
  std::string why;
  if (!sim.make(&why)) GTEST_SKIP() << "gpio-sim present but unusable: " << why;
  clock_use_manual(true);
  TestContext ctx;
  works* w = ctx.get();
  GpioPort port;
  ASSERT_EQ(GpioOpenPort("gpiochip:" + sim.chip, &port), 0);
  g_keyEvents.clear();
  GpioButtons b;
  b.onKey = RecordKey;
  GpioButtonsInit(&b);
  GpioSetup(w, &port, &b);
  auto passes = [&](int n) {
    for (int i = 0; i < n; ++i) {
      GpioPass(w, &port, &b);
      clock_advance_us(kGpioPassSleep_us);
    }
  };
  passes(2);
  // The pull-ups read as released keys; the outputs are driven high.
  EXPECT_EQ(b.debounced[3], 1);
  for (int pin : {kGpioAlive, kGpioUpdate, kGpioMonClock})
    EXPECT_EQ(read_line(sim.line(pin, "value")), "1") << pin;
  // Key 4 pressed: its line pulled to ground from outside.
  ASSERT_TRUE(write_file(sim.line(kGpioFirstKey + 3, "pull"), "pull-down"));
  passes(60);
  ASSERT_TRUE(write_file(sim.line(kGpioFirstKey + 3, "pull"), "pull-up"));
  passes(60);
  ASSERT_EQ(g_keyEvents.size(), 1u);
  EXPECT_EQ(g_keyEvents[0].key, 4);
  // At rest the key lines give their edges: the edges of that press taken
  // off, the wait times out; key 2 pulled down wakes it.
  ASSERT_NE(port.ops->waitKeys, nullptr);
  for (int i = 0; i < 20 && port.ops->waitKeys(port.ctx, 0); ++i) {
  }
  EXPECT_FALSE(port.ops->waitKeys(port.ctx, 20000));
  ASSERT_TRUE(write_file(sim.line(kGpioFirstKey + 1, "pull"), "pull-down"));
  EXPECT_TRUE(port.ops->waitKeys(port.ctx, 5000000));
  ASSERT_TRUE(write_file(sim.line(kGpioFirstKey + 1, "pull"), "pull-up"));
  passes(60);
  // A bus command clocks the clock line: it ends high again.
  w->monitor.monitorCmd = 0xB0;
  passes(1);
  EXPECT_EQ(read_line(sim.line(kGpioMonClock, "value")), "1");
  EXPECT_EQ(w->monitor.monitorCmd, kMonitorNone);
  GpioClosePort(&port);
  clock_use_manual(false);
}
