// The emulated IQ stream under a test's sandbox root, for tests whose code
// starts the spectrum thread: the unit's iq_source points at it while this
// lives; at the end the thread is stopped and joined before the emulator.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "setup/setup.h"
#include "threads/threads.h"
#include "iq_emu.h"
#include "platform/settings.h"
#include "support/sandbox.h"

struct IqSource {
  static constexpr const char* kSock = "/run/zoriq.sock";

  // listen: start the emulated stream now (else the socket is absent: no device).
  IqSource(const Sandbox& sb, works* w, bool listen = true, zjsim::IqEmuOptions o = {}) : w_(w) {
    std::filesystem::create_directories(sb.path("/run"));
    saved_ = plat_settings().iq_source;
    plat_settings().iq_source = std::string("sim:") + kSock;
    o.socket_path = sb.path(kSock);
    if (o.block_period_ms == IqEmuDefaultPeriod()) o.block_period_ms = 5;
    opts_ = o;
    if (listen) Listen();
  }
  ~IqSource() {
    SetSetupFlag(w_, SP_EnableFFT, '0');
    JoinThreadKind(TH_FFT);
    if (emu) emu->stop();
    plat_settings().iq_source = saved_;
  }
  // Starts a fresh emulated stream at the socket path (the old one stopped).
  void Listen() {
    if (emu) emu->stop();
    emu = std::make_unique<zjsim::IqEmu>(opts_);
    EXPECT_TRUE(emu->start()) << emu->last_error();
  }
  static int IqEmuDefaultPeriod() { return zjsim::IqEmuOptions{}.block_period_ms; }

  std::unique_ptr<zjsim::IqEmu> emu;

 private:
  works* w_;
  zjsim::IqEmuOptions opts_;
  std::string saved_;
};
