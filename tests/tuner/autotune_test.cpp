// Whole tuning runs: the real link thread on a pty against the emulated
// controller, whose tuner is an L network of relays in front of a load. The
// test raises the transmit flag and keys the emulated carrier, as the
// maker's transceiver would.
#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/link_rig.h"
#include "platform/settings.h"
#include "tuner/autotune.h"
#include "tuner/tune_files.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"
#include "ui/keys.h"

namespace {

constexpr int kRunMs = 60000;  // a full run takes some seconds; a loaded machine more

struct TuneRig : LinkRig {
  // A load at a frequency, carrier keyed, no SWR trip (the tuning sees every SWR).
  void Setup(double f_hz, double r, double x, double drive_w = 0.5) {
    emu.set_frequency_hz(uint64_t(f_hz));
    emu.set_load(r, x);
    emu.set_relay_ms(6.0);
    emu.set_swr_trip(1000, 0);
    emu.set_drive_w(drive_w);
    w()->amp.freq_hz = uint32_t(f_hz);
    w()->tables.bank = 1;
    w()->amp.selAntenna = 0;
    w()->tuner.tuneWord = 0x10000;  // by-pass word, tuner in line
    w()->tuner.tuneBypass = 0;
    w()->meter.transmitFlag = 1;
    Start();
    ASSERT_TRUE(WaitStatusPolls(2));
    from = emu.log_size();
  }

  bool WaitEnd(int ms = kRunMs) {
    return WaitFor([&] { return w()->tuner.tuneStatus.load() == 0; }, ms);
  }

  // SWR the model gives for a word at the emulator's frequency and load.
  double ModelSwr(uint32_t word) {
    zjsim::CtrlEmuState s = emu.state();
    zjsim::CtrlTunerParams p = emu.tuner_params();
    auto z = zjsim::ctrlm_tuner_zin(p, word, double(s.freq_hz), {s.load_r, s.load_x});
    return zjsim::ctrlm_swr(zjsim::ctrlm_gamma(z, p.z0_ohm));
  }

  size_t from = 0;
};

TEST(AutoTune, AFullRunEndsOnTheBestSettingAndStoresIt) {
  TuneRig rig;
  rig.Setup(7100000, 12.5, 20);
  works* w = rig.w();
  w->tuner.swrTarget = 0.0;  // never ends early: every state runs
  StartAutotune(w);
  ASSERT_TRUE(rig.WaitEnd());
  const TuneReading best = w->tuner.run.best;
  const uint32_t word = w->tuner.tuneWord.load();
  EXPECT_EQ(word, best.word);
  EXPECT_LT(best.swr, 1.5);
  ASSERT_TRUE(WaitFor([&] { return rig.emu.state().relay_word == word; }));
  EXPECT_NEAR(rig.ModelSwr(word), best.swr, 0.1) << "the relays are left on the best setting";
  // Stored in the memory and the file of bank 1, antenna 1.
  const int idx = AtuIdxSearch(7100000, nullptr, nullptr, nullptr, nullptr);
  TuneSlot s = TuneSlotRaw(w, idx, 0);
  EXPECT_EQ(s.used, 1);
  EXPECT_EQ(s.C, DecodeCapacitaFromTuneval(word));
  EXPECT_EQ(s.L, DecodeInduttanzaFromTuneval(word));
  EXPECT_EQ(s.mode, DecodeModoFromTuneval(word));
  const std::string line = std::to_string(idx) + " 7100000 1 " + std::to_string(s.mode) + " " +
                           std::to_string(s.L) + " " + std::to_string(s.C) + "\n";
  EXPECT_EQ(rig.sb.read("/opt/set/atu_ant1_b1.txt"), line);
  // The operating attenuator and the band thresholds go out again.
  EXPECT_EQ(w->amp.configRow.load(), -2) << "the built-in thresholds were sent again";
  EXPECT_GE(rig.emu.wait_command("AT00;", 3000, rig.from), 0);
  EXPECT_GE(rig.emu.wait_prefix("TS4095", 3000, rig.from), 0);
  EXPECT_FALSE(ExistError(w, kErrTuneMaxSwr));
}

TEST(AutoTune, ReachingTheTargetEndsTheRunAtOnce) {
  TuneRig rig;
  rig.Setup(7100000, 12.5, 20);
  works* w = rig.w();
  w->tuner.swrTarget = 2.0;
  StartAutotune(w);
  ASSERT_TRUE(rig.WaitEnd());
  const AutoTuneRun& r = w->tuner.run;
  EXPECT_LT(r.hist[0].swr, 2.0f);
  EXPECT_GE(r.hist[1].swr, 2.0f) << "the first reading under the target ends it";
  EXPECT_EQ(w->tuner.tuneWord.load(), r.best.word);
  const int idx = AtuIdxSearch(7100000, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(TuneSlotRaw(w, idx, 0).used, 1);
}

struct LimitCase {
  double target;
  int error;
};

class AutoTuneLimit : public ::testing::TestWithParam<LimitCase> {};

// On this load the sweeps alone (the wide search off) take over 200
// readings and never read below 1.1, so they outlast the shortest limit.
TEST_P(AutoTuneLimit, RaisesItsErrorSwitchesTheProtectionOnAndSendsTheBestWord) {
  plat_settings().tune_search = 0;
  TuneRig rig;
  rig.Setup(1850000, 25, 0);
  works* w = rig.w();
  w->tuner.swrTarget = GetParam().target;
  w->set.AutoTuneMaxCicli = 4;  // 100 readings
  w->tuner.tuneWord = 0x00808006;
  StartAutotune(w);
  const bool ended = rig.WaitEnd();
  plat_settings().tune_search = 1;
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ExistError(w, GetParam().error));
  EXPECT_FALSE(ExistError(w, kErrTuneMaxSwr)) << "the best reading is below 6";
  EXPECT_EQ(w->tuner.tuneWord.load(), w->tuner.run.best.word);
  long mp1 = rig.emu.wait_command("MP1;", 3000, rig.from + 10);
  ASSERT_GE(mp1, 0);
  EXPECT_GE(rig.emu.wait_command("AT11;", 3000, size_t(mp1)), 0);
  char text[16];
  std::snprintf(text, sizeof text, "MT1%08X;", unsigned(w->tuner.run.best.word));
  EXPECT_GE(rig.emu.wait_command(text, 3000, rig.from + 10), 0);
  EXPECT_FALSE(rig.sb.exists("/opt/set/atu_ant1_b1.txt"));
}

// The transmitter stops in the middle of a run: no reading is counted and
// no relay switched until it is back.
TEST(AutoTune, NoReadingWhileTheTransmitterIsOff) {
  TuneRig rig;
  rig.Setup(7100000, 200, 50);
  works* w = rig.w();
  w->tuner.swrTarget = 0.0;
  StartAutotune(w);
  ASSERT_TRUE(WaitFor([&] { return w->tuner.run.cnttune.load() > 5; }, kRunMs));
  rig.emu.set_drive_w(0.0);
  ASSERT_TRUE(WaitFor([&] { return w->amp.pFwd_w.load() < kTuneNoRfW; }, kRunMs));
  ASSERT_TRUE(rig.WaitStatusPolls(2));
  const int count = w->tuner.run.cnttune.load();
  const uint32_t word = w->tuner.tuneWord.load();
  ASSERT_TRUE(rig.WaitStatusPolls(20));
  EXPECT_EQ(w->tuner.run.cnttune.load(), count);
  EXPECT_EQ(w->tuner.tuneWord.load(), word);
  EXPECT_EQ(w->tuner.tuneStatus.load(), 1);
  rig.emu.set_drive_w(0.5);
  ASSERT_TRUE(WaitFor([&] { return w->tuner.run.cnttune.load() > count + 3; }, kRunMs)) << "goes on with RF back";
  EscAutoTune(w, 0);
  ASSERT_TRUE(rig.WaitEnd(10000));
}

INSTANTIATE_TEST_SUITE_P(Targets, AutoTuneLimit,
                         ::testing::Values(LimitCase{0.0, kErrTuneTimeout}, LimitCase{1.1, kErrTuneSwr}));

TEST(AutoTune, ABestSwrAboveSixRaisesError18AndStoresNothing) {
  TuneRig rig;
  rig.Setup(1850000, 2, 0);  // the relays reach SWR 7.8 at best on this load
  works* w = rig.w();
  w->tuner.swrTarget = 1.5;
  StartAutotune(w);
  ASSERT_TRUE(rig.WaitEnd());
  EXPECT_GT(w->tuner.run.best.swr, 6.0f);
  EXPECT_TRUE(ExistError(w, kErrTuneMaxSwr));
  EXPECT_EQ(w->tuner.tuneWord.load(), w->tuner.run.best.word) << "the best setting stays in force";
  const int idx = AtuIdxSearch(1850000, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(TuneSlotRaw(w, idx, 0).used, 0);
  EXPECT_FALSE(rig.sb.exists("/opt/set/atu_ant1_b1.txt"));
}

TEST(AutoTune, AbandonFromTheKeysRestoresTheBestSettingMeasured) {
  TuneRig rig;
  rig.Setup(7100000, 200, 50);
  works* w = rig.w();
  w->tuner.swrTarget = 0.0;
  StartAutotune(w);
  ASSERT_TRUE(WaitFor([&] { return w->tuner.run.cnttune.load() > 30; }, kRunMs));
  EscAutoTune(w, 0);  // as the TUNE key does, from another thread
  ASSERT_TRUE(rig.WaitEnd(10000));
  const uint32_t best = w->tuner.run.best.word;
  EXPECT_TRUE(w->tuner.run.measured);
  EXPECT_EQ(w->tuner.tuneWord.load(), best);
  char text[16];
  std::snprintf(text, sizeof text, "MT1%08X;", unsigned(best));
  EXPECT_GE(rig.emu.wait_command(text, 3000, rig.from), 0);
  EXPECT_FALSE(ExistError(w, kErrTuneMaxSwr));
  EXPECT_FALSE(rig.sb.exists("/opt/set/atu_ant1_b1.txt")) << "an abandon stores nothing";
}

TEST(AutoTune, WaitingForTheTransmitterLetsPendingCommandsThrough) {
  TuneRig rig;
  rig.Setup(7100000, 12.5, 0);
  works* w = rig.w();
  w->meter.transmitFlag = 0;
  StartAutotune(w);
  ASSERT_TRUE(WaitFor([&] { return w->tuner.run.state.load() == 2; }));
  IncPNTIn_CMDLinear(CMD_SA, w);
  EXPECT_GE(rig.emu.wait_prefix("SA", 3000, rig.from), 0);
  EXPECT_TRUE(rig.WaitStatusPolls(3));
  EXPECT_EQ(w->tuner.run.cnttune.load(), 0) << "no reading while the transmitter is off";
  EscAutoTune(w, 0);
  ASSERT_TRUE(rig.WaitEnd(10000));
}

// Coming back to a frequency: the recall command sends the stored word in one exchange.
TEST(AutoTune, TheRecallCommandSendsTheStoredWord) {
  TuneRig rig;
  rig.Setup(7100000, 12.5, 0);
  works* w = rig.w();
  const int idx = AtuIdxSearch(7100000, nullptr, nullptr, nullptr, nullptr);
  SaveTuneValsuTabRam(TuneSlot{1, 2, 40, 300}, idx, 0, w);
  IncPNTIn_CMDLinear(CMD_MT_MEM, w);
  uint32_t word = 0;
  {
    TestContext scratch;  // the word the slot makes
    SetC(scratch.get(), 300);
    SetI(scratch.get(), 40);
    SetMode(scratch.get(), 2);
    word = scratch->tuner.tuneWord.load();
  }
  char text[16];
  std::snprintf(text, sizeof text, "MT1%08X;", unsigned(word));
  EXPECT_GE(rig.emu.wait_command(text, 3000, rig.from), 0);
  EXPECT_EQ(w->tuner.tuneBypass.load(), 0);
}

}  // namespace
