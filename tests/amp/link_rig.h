// The real link thread on the slave side of a pty, the emulated controller on
// the master side, in a fresh sandbox root whose /dev/ttyAMA0 is the pty.
#pragma once
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "amp/linear.h"
#include "setup/setup.h"
#include "ctrl_emu.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "support/context.h"
#include "support/sandbox.h"

// Polls pred every millisecond of real time; true once it holds.
inline bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// How many entries of v equal s.
inline int Count(const std::vector<std::string>& v, const std::string& s) {
  int n = 0;
  for (const auto& x : v) n += x == s;
  return n;
}

// Index of the first entry equal to s at or after from, -1 if none.
inline long Find(const std::vector<std::string>& v, const std::string& s, size_t from = 0) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] == s) return long(i);
  return -1;
}

struct LinkRig {
  explicit LinkRig(zjsim::CtrlEmuOptions opts = {}) : emu(opts) { zlog_quiet_trace(true); }
  ~LinkRig() { Stop(); }

  works* w() { return ctx.get(); }

  // Starts the emulator and the link thread on its pty.
  void Start() {
    ASSERT_TRUE(emu.start()) << emu.last_error();
    std::filesystem::create_directories(sb.path("/dev"));
    ASSERT_EQ(0, ::symlink(emu.slave_path().c_str(), sb.path("/dev/ttyAMA0").c_str()));
    ASSERT_TRUE(SetSetupText(w(), SP_LinPort, 13, "/dev/ttyAMA0"));
    th = std::thread(Linear, w());
    ASSERT_TRUE(WaitFor([&] { return w()->link.linkThread.load() != std::thread::id(); }));
  }

  void Stop() {
    ctx->running = 0;
    if (th.joinable()) th.join();
    emu.stop();
    zlog_quiet_trace(false);
  }

  // Good-check commands the emulator received from index from on.
  std::vector<std::string> Cmds(size_t from = 0) const {
    std::vector<std::string> all = emu.commands();
    if (from >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
  }

  // Waits until the emulator has received at least n commands.
  bool WaitCmds(size_t n, int timeout_ms = 5000) {
    return WaitFor([&] { return emu.log_size() >= n; }, timeout_ms);
  }

  // Waits until the link has sent a command and is polling for its reply.
  bool WaitReplyWait() {
    return WaitFor([&] {
      return w()->link.linearProcessStatus.load() == 2 && w()->link.counterrortimeout.load() > 0;
    });
  }

  // Waits for the next n status replies to be decoded.
  bool WaitStatusPolls(uint32_t n) {
    uint32_t base = w()->link.stats.answered[1].load();
    return WaitFor([&] { return w()->link.stats.answered[1].load() >= base + n; });
  }

  Sandbox sb;
  TestContext ctx;
  zjsim::CtrlEmu emu;
  std::thread th;
};

// The manual clock for one test: a timer moves only when the test says so.
struct ManualClock {
  ManualClock() { clock_use_manual(true); }
  ~ManualClock() { clock_use_manual(false); }
  void Advance_ms(int ms) { clock_advance_us(int64_t(ms) * 1000); }
};
