// The whole program on a root with none of the unit's devices: it starts,
// reports what it cannot open, keeps running and stops in order on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/exec_program.h"
#include "support/sandbox.h"

namespace {

struct RunResult {
  int status = -1;
  std::string err;  // the error stream, with the system-log copy
};

// Runs zorjib on a root, sends SIGTERM after the given seconds, collects its output.
RunResult run_zorjib(const std::string& root, double seconds) {
  std::string errPath = root + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    FILE* e = std::freopen(errPath.c_str(), "w", stderr);
    (void)e;
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    const char* argv[] = {"zorjib", "--root", root.c_str(), nullptr};
    ExecProgram(ZJ_ZORJIB_BIN, argv);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  kill(pid, SIGTERM);
  RunResult r;
  waitpid(pid, &r.status, 0);
  std::ifstream in(errPath);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  return r;
}

}  // namespace

TEST(Process, StartsWithoutDevicesAndStopsInOrderOnSigterm) {
  Sandbox sb;
  RunResult r = run_zorjib(sb.root(), 9.0);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  for (const char* text : {"START Main", "ZOR JIB version 0.051", "Init CRT ... ", "Init Setup! ",
                           "can't open /opt/set/setup.txt", "Unable to open device /dev/ttyAMA0",
                           "Loading ... 5", "Close..", "Communicator operations end",
                           "Communicator joined Linear end", "Closed!"})
    EXPECT_NE(r.err.find(text), std::string::npos) << "missing: " << text << "\n" << r.err;
  EXPECT_TRUE(sb.exists("/opt/set/setup.txt"));
}

TEST(Process, RemoteFlagsAreStartedTogetherAndSaved) {
  Sandbox sb;
  sb.write("/opt/set/setup.txt", "EnableRead: 1\nEnableLinear: 0\nEnableGPIO: 0\nEnableKeyb: 0\n");
  RunResult r = run_zorjib(sb.root(), 11.0);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  std::string setup = sb.read("/opt/set/setup.txt");
  for (const char* line : {"EnableRead: 1\n", "EnableWrite: 1\n", "EnableCAT: 1\n", "EnableFFT: 1\n"})
    EXPECT_NE(setup.find(line), std::string::npos) << line;
  EXPECT_NE(r.err.find("REMOTE STOP"), std::string::npos);
}

// Start-up with bad files: a setup that links to a device, a fan table of
// millions of empty lines and temporary files of writes cut short. The
// program reads what it can, removes the stale files and still stops on
// SIGTERM during start-up.
TEST(Process, BadFilesAtStartAndAStopDuringStartUp) {
  Sandbox sb;
  ASSERT_EQ(0, symlink("/dev/zero", sb.path("/opt/set/setup.txt").c_str()));
  sb.write("/opt/set/ventola.txt", "0 20\n" + std::string(3000000, '\n'));
  sb.write("/opt/set/setup.txt.tmpK1ll3d", "EnableLinear: ");
  sb.write("/etc/network/interfaces.tmpK1ll3d", "address ");
  RunResult r = run_zorjib(sb.root(), 1.5);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  for (const char* text : {"can't open /opt/set/setup.txt", "N row Ventola File 1000 \n",
                           "/opt/set/ventola.txt: 1000 rows kept, 2999001 lines left out",
                           "removed stale temporary file", "Closed!"})
    EXPECT_NE(r.err.find(text), std::string::npos) << "missing: " << text << "\n" << r.err.substr(0, 4000);
  EXPECT_FALSE(sb.exists("/opt/set/setup.txt.tmpK1ll3d"));
  EXPECT_FALSE(sb.exists("/etc/network/interfaces.tmpK1ll3d"));
  // The link to the device was replaced by a fresh setup file.
  EXPECT_NE(sb.read("/opt/set/setup.txt").find("EnableLinear: 1\n"), std::string::npos);
}
