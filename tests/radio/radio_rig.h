// The real radio threads on the slave side of ptys, the emulated radios on the
// master side, in a fresh sandbox root whose device paths link to the ptys.
#pragma once
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "amp/link_rig.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "ft817_emu.h"
#include "pty_line.h"
#include "zor_emu.h"

constexpr const char* kCatDev = "/dev/ttyUSB2";
constexpr const char* kSerDev = "/dev/ttyUSB1";

// The descriptors of this process that lead to a device path (links followed).
inline int OpenDescriptorsOn(const std::string& real_path) {
  std::error_code ec;
  const auto target = std::filesystem::canonical(real_path, ec);
  if (ec) return 0;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2) == target) ++n;
  }
  return n;
}

struct RadioRig {
  RadioRig() : ft817(Opts817()), zor(OptsZor()) {
    zlog_quiet_trace(true);
    std::filesystem::create_directories(sb.path("/dev"));
    EXPECT_TRUE(SetSetupText(w(), SP_CatSerialPort, 13, kCatDev));
    EXPECT_TRUE(SetSetupText(w(), SP_SerPort, 13, kSerDev));
    SetSetupFlag(w(), SP_CatFollowerRun, '0');
    SetSetupFlag(w(), SP_XcvrLinkRun, '0');
    SetSetupFlag(w(), SP_SpectrumStream, '0');
  }
  ~RadioRig() { Stop(); }

  works* w() { return ctx.get(); }

  zjsim::Ft817EmuOptions Opts817() {
    zjsim::Ft817EmuOptions o;
    o.link_path = sb.path(kCatDev);
    return o;
  }
  zjsim::ZorEmuOptions OptsZor() {
    zjsim::ZorEmuOptions o;
    o.link_path = sb.path(kSerDev);
    return o;
  }

  void StartFollower() {
    ASSERT_TRUE(ft817.start()) << ft817.last_error();
    SetSetupFlag(w(), SP_CatFollowerRun, '1');
    StartThreadCATserial(w());
  }
  void StartLink() {
    ASSERT_TRUE(zor.start()) << zor.last_error();
    SetSetupFlag(w(), SP_XcvrLinkRun, '1');
    StartThreadZOR(w());
  }

  void Stop() {
    SetSetupFlag(w(), SP_CatFollowerRun, '0');
    SetSetupFlag(w(), SP_XcvrLinkRun, '0');
    ctx->running = 0;
    JoinThreadKind(TH_CATSER);
    JoinThreadKind(TH_SER);
    ft817.stop();
    zor.stop();
    zlog_quiet_trace(false);
  }

  TransceiverParams Params() {
    TransceiverParams p;
    getParameters(&p, w());
    return p;
  }

  Sandbox sb;
  TestContext ctx;
  zjsim::Ft817Emu ft817;
  zjsim::ZorEmu zor;
};

// A port behind one candidate path: answers "DT;" with `reply` (empty: silent).
struct CatFakePort {
  CatFakePort(const std::string& link, std::string reply) : dev(link), answer(std::move(reply)) {
    zjsim::PtyDevice::Handlers h;
    h.on_bytes = [this](const uint8_t* d, size_t n) {
      heard.append(reinterpret_cast<const char*>(d), n);
      if (heard.find("DT;") != std::string::npos && !answer.empty()) {
        dev.write(answer.data(), answer.size());
        answer.clear();
      }
    };
    EXPECT_TRUE(dev.start(h, 50)) << dev.last_error();
  }
  ~CatFakePort() { dev.stop(); }
  zjsim::PtyDevice dev;
  std::string answer;
  std::string heard;  // device thread only, read after stop
};
