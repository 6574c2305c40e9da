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

constexpr size_t kBadRowsLogged = 8;  // bad rows a table reader logs one by one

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

// A started program: its pid and where its error stream goes.
struct Started {
  pid_t pid = -1;
  std::string errPath;
  std::chrono::steady_clock::time_point at;
};

Started start_zorjib(const std::string& root) {
  Started s;
  s.errPath = root + "/stderr.txt";
  s.at = std::chrono::steady_clock::now();
  s.pid = fork();
  if (s.pid == 0) {
    FILE* e = std::freopen(s.errPath.c_str(), "w", stderr);
    (void)e;
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    const char* argv[] = {"zorjib", "--root", root.c_str(), nullptr};
    ExecProgram(ZJ_ZORJIB_BIN, argv);
    _exit(127);
  }
  return s;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Waits up to deadline_s for the text in the error stream; the seconds it
// took, or -1.
double wait_for_text(const Started& s, const std::string& text, double deadline_s) {
  const auto t0 = std::chrono::steady_clock::now();
  while (seconds_since(t0) < deadline_s) {
    if (read_all(s.errPath).find(text) != std::string::npos) return seconds_since(s.at);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// SIGTERM, then waits up to deadline_s for the end (SIGKILL after it).
// true when the program ended on its own; the seconds it took into *took_s.
bool stop_zorjib(const Started& s, double deadline_s, int* status, double* took_s) {
  kill(s.pid, SIGTERM);
  const auto t0 = std::chrono::steady_clock::now();
  while (seconds_since(t0) < deadline_s) {
    if (waitpid(s.pid, status, WNOHANG) == s.pid) {
      *took_s = seconds_since(t0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(s.pid, SIGKILL);
  waitpid(s.pid, status, 0);
  return false;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Start-up tables of 3 GiB each (sparse: no line in them) are read to 1 MiB
// only; the program starts, and SIGTERM ends it.
TEST(Process, HugeTablesDoNotHoldUpTheStartOrTheStop) {
  Sandbox sb;
  for (const char* f : {"/opt/set/config.txt", "/opt/set/setup.txt", "/opt/set/ventola.txt",
                        "/opt/set/platform.conf"}) {
    sb.write(f, "");
    ASSERT_EQ(0, truncate(sb.path(f).c_str(), 3LL << 30)) << f;
  }
  Started s = start_zorjib(sb.root());
  const double read_s = wait_for_text(s, "ModeWorkIdx", 120.0);
  int status = 0;
  double took_s = 0;
  ASSERT_TRUE(stop_zorjib(s, 60.0, &status, &took_s)) << read_all(s.errPath).substr(0, 4000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = read_all(s.errPath);
  EXPECT_GE(read_s, 0) << "the tables after config.txt were never read";
  for (const char* f : {"/opt/set/config.txt", "/opt/set/setup.txt", "/opt/set/ventola.txt"})
    EXPECT_EQ(count_of(err, std::string(f) + ": larger than 1048576 bytes, the rest is not read"), 2u)
        << f << ": once in the system log, once in the trace";
  std::printf("[ measured ] 3 GiB tables: read %.2f s after the start; exit %.2f s after SIGTERM\n",
              read_s, took_s);
}

// A band configuration of a million bad lines: the first few are logged,
// then one count, and start-up goes on at once.
TEST(Process, AMillionBadConfigLinesGiveAFewLogLines) {
  Sandbox sb;
  std::string bad;
  bad.reserve(4'000'000);
  for (int i = 0; i < 1'000'000; ++i) bad += "1 2 3\n";
  sb.write("/opt/set/config.txt", bad);
  Started s = start_zorjib(sb.root());
  const double read_s = wait_for_text(s, "ModeWorkIdx", 120.0);
  int status = 0;
  double took_s = 0;
  ASSERT_TRUE(stop_zorjib(s, 60.0, &status, &took_s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = read_all(s.errPath);
  EXPECT_GE(read_s, 0);
  // Each line goes to the system log and to the trace.
  EXPECT_EQ(count_of(err, "row skipped"), 2u * kBadRowsLogged);
  EXPECT_EQ(count_of(err, "/opt/set/config.txt: 1000 bad rows skipped in all"), 2u);
  EXPECT_LE(count_of(err, "/opt/set/config.txt"), 2u * (kBadRowsLogged + 3));
  std::printf("[ measured ] 1,000,000 bad config lines: tables read %.2f s after the start; %zu lines of log\n",
              read_s, count_of(err, "\n"));
}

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
                           "/opt/set/ventola.txt: 1000 rows kept, 1047572 lines left out",
                           "/opt/set/ventola.txt: larger than 1048576 bytes, the rest is not read",
                           "removed stale temporary file", "Closed!"})
    EXPECT_NE(r.err.find(text), std::string::npos) << "missing: " << text << "\n" << r.err.substr(0, 4000);
  EXPECT_FALSE(sb.exists("/opt/set/setup.txt.tmpK1ll3d"));
  EXPECT_FALSE(sb.exists("/etc/network/interfaces.tmpK1ll3d"));
  // The link to the device was replaced by a fresh setup file.
  EXPECT_NE(sb.read("/opt/set/setup.txt").find("EnableLinear: 1\n"), std::string::npos);
}
