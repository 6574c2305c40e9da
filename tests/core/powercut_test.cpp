// A power cut while the setup file is being rewritten: the writer process is
// killed at random moments, and the file read back is always whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "setup/setup.h"
#include "tables/band_table.h"
#include "tables/filter_table.h"
#include "support/context.h"
#include "support/sandbox.h"

TEST(SetupPowerCut, KilledWriterLeavesAWholeOldOrNewFile) {
  Sandbox sb;
  TestContext w;
  readSetup(w.get());
  const std::string versionA = sb.read(kSetupFile);
  w->set.PSpar[1] = 4321;
  writeSetup(w.get());
  const std::string versionB = sb.read(kSetupFile);
  ASSERT_NE(versionA, versionB);

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(200, 20000);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) {
        w->set.PSpar[1] = (i & 1) ? 4321 : 1000;
        writeSetup(w.get());
      }
    }
    usleep(delay_us(rng));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::string now = sb.read(kSetupFile);
    ASSERT_TRUE(now == versionA || now == versionB) << "round " << round << ":\n" << now;
  }
}

// The same for the table writers: a bank's band table and the filter table.
TEST(TablePowerCut, KilledWritersLeaveWholeTables) {
  Sandbox sb;
  TestContext w;
  BandRow rows[2] = {{"40m", 7000000, 7300000, 1, 2, 0, 1, 60.0f}, {"20m", 14000000, 14350000, 1, 1, 0, 0, 60.0f}};
  w->tables.modeWorkIdx = 1;
  auto flip = [&](int i) {
    rows[0].power = (i & 1) ? 99.9f : 60.0f;
    BandTableSet(w.get(), rows, 2);
    FilterRowSet(w.get(), 0, FilterRow{1800000, 2000000, uint8_t(i & 1)});
  };
  flip(0);
  SaveTabConfig(w.get(), 2);
  SaveTabFiltri(w.get());
  const std::string bankA = sb.read("/opt/set/antenna_b2.txt"), filterA = sb.read(kFilterFile);
  flip(1);
  SaveTabConfig(w.get(), 2);
  SaveTabFiltri(w.get());
  const std::string bankB = sb.read("/opt/set/antenna_b2.txt"), filterB = sb.read(kFilterFile);
  ASSERT_NE(bankA, bankB);
  ASSERT_NE(filterA, filterB);

  std::mt19937 rng(777);
  std::uniform_int_distribution<int> delay_us(200, 20000);
  for (int round = 0; round < 30; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) {
        flip(i);
        SaveTabConfig(w.get(), 2);
        SaveTabFiltri(w.get());
      }
    }
    usleep(delay_us(rng));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::string bank = sb.read("/opt/set/antenna_b2.txt"), filter = sb.read(kFilterFile);
    ASSERT_TRUE(bank == bankA || bank == bankB) << "round " << round << ":\n" << bank;
    ASSERT_TRUE(filter == filterA || filter == filterB) << "round " << round << ":\n" << filter;
  }
}
