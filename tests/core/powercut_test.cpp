// A power cut while the setup file is being rewritten: the writer process is
// killed at random moments, and the file read back is always whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "core/setup.h"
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
