// The transceiver-assisted tuning, whole: the link thread against the
// emulated controller, the transceiver link against the emulated transceiver
// whose transmissions drive the controller, and the refresh loop's
// frequency and supervision steps every 10 ms.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "meter/refresh.h"
#include "radio/serial_link.h"
#include "radio_rig.h"
#include "tuner/autotune.h"
#include "ui/keys.h"
#include "zor_emu.h"

namespace {

constexpr int kRunMs = 60000;

struct ZorTuneRig : LinkRig {
  zjsim::ZorEmu zor{Opts()};
  std::thread refresh;
  std::atomic<bool> stop{false};

  zjsim::ZorEmuOptions Opts() {
    zjsim::ZorEmuOptions o;
    o.link_path = sb.path(kSerDev);
    return o;
  }

  void Begin(uint32_t hz) {
    zlog_quiet_trace(true);
    emu.set_frequency_hz(hz);
    emu.set_load(12.5, 20);
    emu.set_relay_ms(6.0);
    emu.set_swr_trip(1000, 0);
    zor.set_frequency_hz(hz);
    zor.set_drive_sink([this](double watts) { emu.set_drive_w(watts); });
    works* v = w();
    v->tables.bank = 1;
    v->tables.modeWorkIdx = 1;
    v->amp.selAntenna = 0;
    v->tuner.tuneWord = 0x10000;
    v->tuner.tuneBypass = 0;
    v->tuner.swrTarget = 2.0;
    v->tuner.modeFlags = kTuneModeAuto;
    ASSERT_TRUE(SetSetupText(v, SP_SerPort, 13, kSerDev));
    std::filesystem::create_directories(sb.path("/dev"));
    ASSERT_TRUE(zor.start()) << zor.last_error();
    Start();
    SetSetupFlag(v, SP_XcvrLinkRun, '1');
    StartThreadZOR(v);
    refresh = std::thread([this] {
      TransceiverParams rec{};
      works* x = w();
      while (!stop.load()) {
        RefreshWorkingFrequency(x, &rec);
        RefreshFrequencyChange(x);
        RefreshZivove(x, rec);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    ASSERT_GE(emu.wait_prefix("FA", 10000), 0) << "the transceiver's frequency reached the controller";
    ASSERT_TRUE(WaitStatusPolls(2));
  }

  ~ZorTuneRig() {
    stop = true;
    if (refresh.joinable()) refresh.join();
    SetSetupFlag(w(), SP_XcvrLinkRun, '0');
    ctx->running = 0;
    JoinThreadKind(TH_SER);
    zor.stop();
  }

  bool WaitIdle(int ms = kRunMs) {
    return WaitFor([&] { return w()->tuner.tuneStatus.load() == 0; }, ms);
  }
};

// Keying up with automatic tuning on starts one tuning on that transmission;
// its end sends "RX;" and the supervision closes the sequence.
TEST(ZorTuning, KeyingUpStartsOneTuningThatEndsWithReceive) {
  ZorTuneRig rig;
  LogCapture cap;
  ASSERT_NO_FATAL_FAILURE(rig.Begin(7100000));
  works* w = rig.w();
  rig.zor.set_tx(true);
  ASSERT_TRUE(WaitFor([&] { return w->tuner.tuneStatus.load() == 1; }, 10000));
  ASSERT_TRUE(rig.WaitIdle());
  ASSERT_GE(rig.zor.wait_command("RX;", 10000), 0);
  EXPECT_FALSE(rig.zor.state().transmitting);
  ASSERT_TRUE(WaitFor([&] { return w->tuner.modeFlags.load() == kTuneModeAuto; }, 10000));
  EXPECT_TRUE(w->tuner.run.measured);
  EXPECT_EQ(cap.count(LOG_TRACE_STREAM, "START AUTO TUNE"), 1);
  EXPECT_FALSE(ExistError(w, kErrTuneAbort));
}

// The TUNE key: the supervision asks for the tune carrier, the tuning runs
// on it, and the transceiver goes back to receive at its end.
TEST(ZorTuning, TheTuneKeyRunsOnTheTuneCarrier) {
  ZorTuneRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Begin(7100000));
  works* w = rig.w();
  GoTune(w);
  ASSERT_GE(rig.zor.wait_command("TX2;", 10000), 0);
  ASSERT_TRUE(WaitFor([&] { return rig.zor.state().tune_carrier; }));
  ASSERT_TRUE(rig.WaitIdle());
  const long rx = rig.zor.wait_command("RX;", 10000);
  ASSERT_GE(rx, 0);
  const auto cmds = rig.zor.commands();
  EXPECT_EQ(cmds[0], "TU120;");
  EXPECT_EQ(cmds[1], "TX2;");
  EXPECT_EQ(rx, 2);
  EXPECT_TRUE(w->tuner.run.measured) << "readings were taken on the carrier";
  EXPECT_LT(w->tuner.run.best.swr, 2.0f);
  ASSERT_TRUE(WaitFor([&] { return (w->tuner.modeFlags.load() & 0x1E) == 0; }, 10000));
}

// A transceiver that takes the request but sends no carrier: the tuning is
// given up with error 14.
TEST(ZorTuning, ACarrierThatNeverComesGivesError14) {
  ZorTuneRig rig;
  rig.zor.set_refuse_carrier(true);
  ASSERT_NO_FATAL_FAILURE(rig.Begin(7100000));
  works* w = rig.w();
  GoTune(w);
  ASSERT_GE(rig.zor.wait_command("TX2;", 10000), 0);
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrTuneAbort) != 0; }, 15000));
  ASSERT_TRUE(rig.WaitIdle(15000));
  EXPECT_EQ(w->tuner.modeFlags.load() & (kTuneModeSequence | kTuneModeCarrierSent), 0);
  EXPECT_FALSE(rig.zor.state().transmitting);
}

}  // namespace
