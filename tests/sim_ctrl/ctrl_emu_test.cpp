// The emulated controller over a real pty: framing and check digits, the
// reply to each command, the state the commands keep, the modelled readings
// in the status reply, protection bits and every injected fault.
#include "ctrl_emu.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "ctrl_model.h"
#include "pty_client.h"
#include "support/exec_program.h"

namespace zjsim {
namespace {

constexpr double kK0 = 5.156579e-6, kK1 = 3.3262754e-6, kK2 = 5.5078103e-6, kK3 = -0.007;
constexpr int kAbsentMs = 150;  // how long a withheld reply is waited for

// Body of a reply frame after checking its upper-case check digits.
std::string checked(const std::string& frame) {
  if (frame.size() < 3) {
    ADD_FAILURE() << "short frame '" << frame << "'";
    return {};
  }
  std::string body = frame.substr(2);
  char want[3];
  std::snprintf(want, sizeof want, "%02X", ctrl_crc8(body.data(), body.size()));
  EXPECT_EQ(frame.substr(0, 2), want) << frame;
  return body;
}

// Fields of a status reply, by position.
struct Status {
  int a = -1, b = -1, in = -1, fwd = -1, refl = -1, cur = -1, t1 = -1, t2 = -1, c = -1,
      peak = -1;
};
Status parse_status(const std::string& body) {
  Status s;
  if (body.size() != 37 || body.compare(0, 2, "ST") != 0 || body[36] != ';') {
    ADD_FAILURE() << "not a status reply: " << body;
    return s;
  }
  auto hex = [&](size_t i) { return std::stoi(body.substr(i, 1), nullptr, 16); };
  auto dec = [&](size_t i) { return std::stoi(body.substr(i, 4)); };
  s.a = hex(2);
  s.b = hex(3);
  s.in = dec(4);
  s.fwd = dec(8);
  s.refl = dec(12);
  s.cur = dec(16);
  s.t1 = dec(20);
  s.t2 = dec(24);
  s.c = hex(28) + 16 * hex(29);
  s.peak = dec(32);
  return s;
}

// The system's conversion of the raw temperature (divider and table).
double decode_temp(int raw) { return ctrlm_raw_temp(raw); }

// Best CL/LC tune word for a load by exhaustive search of the model.
uint32_t best_word(double f, std::complex<double> zl) {
  CtrlTunerParams p;
  uint32_t best = 0;
  double best_swr = 1e9;
  for (uint32_t mode : {kTuneModeCL, kTuneModeLC})
    for (int c = 0; c < 512; ++c)
      for (int l = 0; l < 512; ++l) {
        uint32_t w = ctrlm_word(c, l, mode);
        double s = ctrlm_swr(ctrlm_gamma(ctrlm_tuner_zin(p, w, f, zl), p.z0_ohm));
        if (s < best_swr) best_swr = s, best = w;
      }
  return best;
}

std::string mt_cmd(uint32_t word) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "MT1%08X;", word);
  return buf;
}

class CtrlEmuTest : public testing::Test {
 protected:
  void SetUp() override {
    opts_.instant = true;
    opts_.thermal_speed = 0;
    emu_ = std::make_unique<CtrlEmu>(opts_);
    ASSERT_TRUE(emu_->start()) << emu_->last_error();
    cli_ = std::make_unique<PtyClient>(emu_->slave_path());
    ASSERT_TRUE(cli_->ok());
  }
  std::string ask(const std::string& msg) { return checked(cli_->ask(msg)); }
  Status status() { return parse_status(ask("ST;")); }

  CtrlEmuOptions opts_;
  std::unique_ptr<CtrlEmu> emu_;
  std::unique_ptr<PtyClient> cli_;
};

TEST(CtrlCrc, KnownValuesAndFraming) {
  EXPECT_EQ(ctrl_crc8("123456789", 9), 0xA1);
  EXPECT_EQ(ctrl_crc8("", 0), 0x00);
  EXPECT_EQ(ctrl_crc8("ST;", 3), 0x4D);
  EXPECT_EQ(ctrl_crc8("TU1;", 4), 0xEF);
  EXPECT_EQ(ctrl_frame("ST;", false), "4dST;");
  EXPECT_EQ(ctrl_frame("ST;", true), "4DST;");
}

TEST_F(CtrlEmuTest, RepliesToEveryCommandAndKeepsItsState) {
  emu_->set_frequency_hz(14250000);
  struct Case {
    const char* cmd;
    const char* reply;
  } cases[] = {
      {"VSM;", "VSM1.00.00;"},
      {"MR0;", "MR0;"},
      {"SA2;", "SA2;"},
      {"SA;", "SA2;"},
      {"AN3;", "AN3;"},
      {"FA00014250000;", "FA00014250000;"},
      {"FM;", "FM100014250000;"},
      {"MT100808006;", "MT100808006;"},
      {"MT;", "MT100808006;"},
      {"FS10100;", "FS10100;"},
      {"CPFFFF;", "CPFFFF;"},
      {"AT10;", "AT10;"},
      {"MP1;", "MP1;"},
      {"MP0;", "MP0;"},
      {"AB1;", "AB1;"},
      {"TS4095409515003700;", "TS4095409515003700;"},
      {"FN1045;", "FN1045;"},
      {"PS0001000200030004;", "PS0001000200030004;"},
      {"GM00120034;", "GM00120034;"},
      {"SF3000005;", "SF3000005;"},
      {"GS;", "GS0000000000;"},
      {"GS0200000000;", "GS0200000000;"},
      {"GS;", "GS0200000000;"},
      {"TU1;", "TU1;"},
      // Refusals: unknown command and arguments out of range.
      {"XY;", "XY?;"},
      {"SA7;", "SA?;"},
      {"AT21;", "AT?;"},
      {"FN1101;", "FN?;"},
      {"MT10080800;", "MT?;"},
      {"ER0003;", "ER?;"},
      {"ST1;", "ST?;"},
  };
  for (const Case& k : cases) EXPECT_EQ(ask(k.cmd), k.reply) << k.cmd;

  CtrlEmuState s = emu_->state();
  EXPECT_EQ(s.antenna, 2);
  EXPECT_EQ(s.antenna_input, 3);
  EXPECT_EQ(s.fa_hz, 14250000u);
  EXPECT_EQ(s.tune_word, 0x00808006u);
  EXPECT_EQ(s.fs_input, 1);
  EXPECT_EQ(s.fs_period, 100);
  EXPECT_EQ(s.attenuator, 2);
  EXPECT_FALSE(s.protection_on);
  EXPECT_TRUE(s.amp_bypass);
  EXPECT_EQ(s.thresholds[2], 1500);
  EXPECT_EQ(s.fan_pct, 45);
  EXPECT_EQ(s.ps[3], 4);
  EXPECT_EQ(s.gm[0], 12);
  EXPECT_EQ(s.gm[1], 34);
  EXPECT_EQ(s.filter_mask, 5);
  EXPECT_EQ(s.gs_text, "0200000000");
  EXPECT_EQ(s.tuner_state, 1);
  EXPECT_FALSE(s.restart_flag);

  ASSERT_TRUE(emu_->wait_replies(std::size(cases), 1000));
  CtrlEmuCounters c = emu_->counters();
  EXPECT_EQ(c.commands, std::size(cases));
  EXPECT_EQ(c.replies, std::size(cases));
  EXPECT_EQ(c.bad_crc, 0u);
  EXPECT_EQ(emu_->commands().front(), "VSM;");
  EXPECT_EQ(emu_->commands().back(), "ST1;");
}

TEST_F(CtrlEmuTest, IdentityBlocksCarryThePowerClass) {
  auto block_text = [](const std::string& body) {
    std::string text;
    for (size_t i = 6; i + 1 < body.size() - 1 && i < 6 + 64; i += 2) {
      char c = static_cast<char>(std::stoi(body.substr(i, 2), nullptr, 16));
      if (c == 0) break;
      text += c;
    }
    return text;
  };
  std::string b0 = ask("ER0000;");
  ASSERT_EQ(b0.size(), 6u + 64 + 1);
  EXPECT_EQ(b0.substr(0, 6), "ER0000");
  EXPECT_NE(block_text(b0).find("60"), std::string::npos);
  EXPECT_EQ(ask("ER0001;").substr(0, 6), "ER0001");
  // Block 2: region byte then power-class byte, each as two hexadecimal digits.
  std::string b2 = ask("ER0002;");
  EXPECT_EQ(b2.substr(0, 10), "ER00023030");
  emu_->set_variant(120);
  EXPECT_EQ(ask("ER0002;").substr(0, 10), "ER00023031");
  EXPECT_NE(block_text(ask("ER0000;")).find("120"), std::string::npos);
}

TEST_F(CtrlEmuTest, StatusReportsTheModelledReadings) {
  // Power-up: the restart bit stands until "MR0;" acknowledges it.
  Status s = status();
  EXPECT_EQ(s.c, 0x80);
  EXPECT_EQ(s.b & 1, 0);
  ask("MR0;");
  EXPECT_EQ(status().c, 0);

  ask(mt_cmd(kTuneModeBypass));
  emu_->set_drive_w(2.5);
  s = status();
  EXPECT_EQ(s.b, 1);  // transmitting, stage on, no trip
  EXPECT_EQ(s.a, 0);
  EXPECT_NEAR(kK2 * s.in * s.in, 2.5, 0.02);
  EXPECT_NEAR(kK0 * s.fwd * s.fwd, 30.0, 0.1);
  EXPECT_EQ(s.peak, s.fwd);
  double fwd = kK0 * s.fwd * s.fwd;
  EXPECT_NEAR(kK1 * s.refl * s.refl + kK3 * fwd, 0.0, 0.02);  // matched 50 ohm load
  EXPECT_GT(s.cur, 0);
  CtrlEmuState st = emu_->state();
  EXPECT_NEAR(s.cur / 4096.0 * 14.05, st.current_a, 0.01);
  EXPECT_NEAR(decode_temp(s.t1), st.temp1_c, 0.2);
  EXPECT_NEAR(decode_temp(s.t2), st.temp2_c, 0.2);

  // 100 ohm load: SWR 2, reflected a ninth of forward, as the system computes it.
  emu_->set_load(100, 0);
  s = status();
  fwd = kK0 * s.fwd * s.fwd;
  double refl = kK1 * s.refl * s.refl + kK3 * fwd;
  double rho = std::sqrt(refl / fwd);
  EXPECT_NEAR((1 + rho) / (1 - rho), 2.0, 0.05);
  EXPECT_NEAR(emu_->state().swr, 2.0, 1e-6);

  // Pads show in status A; the 5 dB step lowers the forward power.
  ask("AT11;");
  s = status();
  EXPECT_EQ(s.a, 0xC);
  EXPECT_NEAR(kK0 * s.fwd * s.fwd, 30.0 * std::pow(10.0, -0.5), 0.1);
  ask("AT01;");
  EXPECT_EQ(status().a, 0x4);
  emu_->set_rx_path(true);
  EXPECT_EQ(status().a, 0x5);

  // Stand-by: bit 3, drive straight through without pads.
  ask("AB1;");
  s = status();
  EXPECT_EQ(s.b, 0x9);
  EXPECT_NEAR(kK0 * s.fwd * s.fwd, 2.5, 0.02);
  EXPECT_EQ(s.cur, 0);
}

TEST_F(CtrlEmuTest, TunerMatchesTheLoadOnlyAtTheRightWord) {
  const double f = 7.1e6;
  emu_->set_frequency_hz(7100000);
  emu_->set_load(12.5, 0);
  emu_->set_drive_w(1.0);
  emu_->set_swr_trip(100, 0);  // watch the SWR without tripping
  ask("MR0;");
  uint32_t match = best_word(f, {12.5, 0});
  EXPECT_EQ(ctrlm_word_net(match), kNetCL);  // low load: capacitor on the transmitter side
  ask(mt_cmd(match));
  EXPECT_LT(emu_->state().swr, 1.1);
  Status s = status();
  double fwd = kK0 * s.fwd * s.fwd;
  EXPECT_LT(kK1 * s.refl * s.refl + kK3 * fwd, 0.01 * fwd);

  uint32_t off = ctrlm_word(0, ctrlm_word_l(match), kTuneModeCL);
  ask(mt_cmd(off));
  EXPECT_GT(emu_->state().swr, 3.0);
  ask(mt_cmd(kTuneModeBypass));
  EXPECT_NEAR(emu_->state().swr, 4.0, 1e-6);
  // The same word at another frequency no longer matches.
  ask(mt_cmd(match));
  emu_->set_frequency_hz(14200000);
  EXPECT_GT(emu_->state().swr, 2.0);
}

TEST_F(CtrlEmuTest, TemperaturesRiseWithPowerAndFallWithFan) {
  ask("MR0;");
  ask(mt_cmd(kTuneModeBypass));
  Status cold = status();
  EXPECT_NEAR(decode_temp(cold.t2), 25.0, 0.2);
  emu_->set_drive_w(5.0);
  status();
  emu_->advance_thermal_s(1200);
  Status hot = status();
  double t2_hot = decode_temp(hot.t2), t1_hot = decode_temp(hot.t1);
  EXPECT_GT(t2_hot, 60.0);
  EXPECT_GT(t1_hot, 35.0);
  EXPECT_LT(t1_hot, t2_hot);
  EXPECT_NEAR(t2_hot, emu_->state().temp2_c, 0.3);

  ask("FN1100;");
  emu_->advance_thermal_s(600);
  double t2_fan = decode_temp(status().t2);
  EXPECT_LT(t2_fan, t2_hot - 15.0);
  emu_->set_drive_w(0);
  emu_->advance_thermal_s(1200);
  EXPECT_NEAR(decode_temp(status().t2), 25.0, 1.0);
}

// The tuning start's "CPFFFF;" then "MP0;": with the protection off a
// mismatch latches no SWR trip; "MP1;" or new thresholds arm it again.
TEST_F(CtrlEmuTest, ProtectionOffHoldsTheSwrTripBack) {
  ask("MR0;");
  ask(mt_cmd(kTuneModeBypass));
  emu_->set_drive_w(5.0);
  emu_->set_load(12.5, 0);
  ask("TS4095409540954095;");  // no threshold latches: only the SWR trip is watched
  EXPECT_EQ(status().b & 0x2, 0x2);
  ask("CPFFFF;");
  ask("MP0;");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status().b, 0x1) << "no trip, the stage on";
  EXPECT_FALSE(emu_->state().swr_tripped);
  ask("TS4095409540954095;");
  EXPECT_EQ(status().b & 0x2, 0x2) << "new thresholds arm the trip";
  ask("CPFFFF;");
  ask("MP0;");
  EXPECT_EQ(status().b, 0x1);
  ask("MP1;");
  EXPECT_EQ(status().b & 0x4, 0x4) << "protection on holds the stage off";
  EXPECT_FALSE(emu_->state().swr_trip_held);
}

TEST_F(CtrlEmuTest, ProtectionBitsTripAndClear) {
  ask("MR0;");
  ask(mt_cmd(kTuneModeBypass));
  emu_->set_drive_w(5.0);
  EXPECT_EQ(status().b, 1);

  // SWR 4 at 60 W: SWR protection (B bit 1) and the stage off (bit 2),
  // the drive now passes through.
  emu_->set_load(12.5, 0);
  Status s = status();
  EXPECT_EQ(s.b, 0x7);
  EXPECT_NEAR(kK0 * s.fwd * s.fwd, 5.0, 0.05);
  EXPECT_TRUE(emu_->state().swr_tripped);
  // A clear with the mismatch still there trips again; after a match it holds.
  ask("CPFFFF;");
  EXPECT_EQ(status().b, 0x7);
  ask(mt_cmd(best_word(7.1e6, {12.5, 0})));
  ask("CPFFFF;");
  EXPECT_EQ(status().b, 0x1);

  // Threshold trips latch status C bits until "CPFFFF;".
  struct Case {
    const char* ts;
    int bit;
  } cases[] = {
      {"TS0500409540953700;", 0x20},  // drive: 5 W reads about 952
      {"TS4095100040953700;", 0x04},  // forward
      {"TS4095409500003700;", 0x02},  // reflected (the directivity term keeps it above 0)
      {"TS4095409540950500;", 0x01},  // current
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ts);
    ask(k.ts);
    s = status();
    EXPECT_EQ(s.c, k.bit);
    EXPECT_EQ(s.b & 4, 4);
    ask("TS4095409540953700;");
    EXPECT_EQ(status().c, k.bit);  // latched
    ask("CPFFFF;");
    s = status();
    EXPECT_EQ(s.c, 0);
    EXPECT_EQ(s.b, 1);
  }

  // "MP1;" holds the stage off; injected faults latch like detected ones.
  ask("MP1;");
  s = status();
  EXPECT_EQ(s.b, 0x5);
  EXPECT_NEAR(kK0 * s.fwd * s.fwd, 5.0, 0.05);
  ask("MP0;");
  emu_->inject_status_c(0x48);
  EXPECT_EQ(status().c, 0x48);
  ask("CPFFFF;");
  EXPECT_EQ(status().c, 0);
}

TEST_F(CtrlEmuTest, BadCheckDigitsAreRefusedAndCounted) {
  ask("MR0;");
  // Wrong value.
  std::string bad = ctrl_frame("SA3;", false);
  bad[0] = bad[0] == '0' ? '1' : '0';
  cli_->send_raw(bad);
  EXPECT_EQ(checked(cli_->read_frame()), "SA!;");
  // Right value in upper case: commands carry lower-case digits.
  cli_->send_raw("4DST;");
  EXPECT_EQ(checked(cli_->read_frame()), "ST!;");
  // Garbage letters.
  cli_->send_raw("zz12;");
  EXPECT_EQ(checked(cli_->read_frame()), "?\?!;");  // no letters to echo
  EXPECT_EQ(emu_->state().antenna, 1);
  CtrlEmuCounters c = emu_->counters();
  EXPECT_EQ(c.bad_crc, 3u);
  std::vector<CtrlCmdRecord> r = emu_->records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].text, "SA3;");
  EXPECT_FALSE(r[1].crc_ok);
  EXPECT_EQ(emu_->commands(), std::vector<std::string>{"MR0;"});
  // Digits-only check values match in either case, so "ST;" is still fine.
  EXPECT_EQ(ask("SA3;"), "SA3;");
}

TEST(CtrlEmuLenient, UpperCaseCheckDigitsAcceptedWhenAsked) {
  CtrlEmuOptions o;
  o.instant = true;
  o.strict_lower_crc = false;
  CtrlEmu emu(o);
  ASSERT_TRUE(emu.start());
  PtyClient cli(emu.slave_path());
  cli.send_raw("4DST;");
  EXPECT_EQ(checked(cli.read_frame()).substr(0, 2), "ST");
  EXPECT_EQ(emu.counters().bad_crc, 0u);
}

TEST_F(CtrlEmuTest, FramingEdgeCases) {
  // Two commands in one write: two replies in order.
  cli_->send_raw(ctrl_frame("SA2;", false) + ctrl_frame("SA;", false));
  EXPECT_EQ(checked(cli_->read_frame()), "SA2;");
  EXPECT_EQ(checked(cli_->read_frame()), "SA2;");
  // Frames with no message after the check digits are ignored.
  cli_->send_raw(";");
  cli_->send_raw("4;");
  EXPECT_EQ(cli_->read_frame(kAbsentMs), "");
  // A full buffer without ';' is dropped; the next frame is read afresh.
  cli_->send_raw(std::string(256, 'x'));
  EXPECT_EQ(ask("SA3;"), "SA3;");
  EXPECT_EQ(emu_->counters().overflow, 1u);
  EXPECT_EQ(emu_->counters().commands, 3u);
}

TEST_F(CtrlEmuTest, DroppedRepliesStillAct) {
  emu_->inject_drop(2);
  EXPECT_EQ(cli_->ask("SA2;", kAbsentMs), "");
  EXPECT_EQ(cli_->ask("SA3;", kAbsentMs), "");
  EXPECT_EQ(ask("SA;"), "SA3;");
  // The reply reaches the client just before the emulator counts it.
  ASSERT_TRUE(emu_->wait_replies(1, 1000));
  CtrlEmuCounters c = emu_->counters();
  EXPECT_EQ(c.dropped, 2u);
  EXPECT_EQ(c.commands, 3u);
  EXPECT_EQ(c.replies, 1u);
}

TEST_F(CtrlEmuTest, WrongCheckOnReplies) {
  emu_->inject_bad_crc(2);
  for (int i = 0; i < 2; ++i) {
    std::string f = cli_->ask("SA2;");
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f.substr(2), "SA2;");
    char right[3];
    std::snprintf(right, sizeof right, "%02X", ctrl_crc8("SA2;", 4));
    EXPECT_NE(f[0], right[0]);
    EXPECT_NE(f[1], right[1]);
  }
  EXPECT_EQ(ask("SA2;"), "SA2;");
}

TEST_F(CtrlEmuTest, ErrorMarksRefuseWithoutActing) {
  emu_->inject_errmark(1);
  EXPECT_EQ(ask("SA2;"), "SA&;");
  EXPECT_EQ(emu_->state().antenna, 1);
  EXPECT_EQ(ask("SA2;"), "SA2;");
  EXPECT_EQ(emu_->state().antenna, 2);
}

TEST_F(CtrlEmuTest, GarbageOnTheLine) {
  emu_->inject_garbage(40);
  std::string noise = cli_->read_quiet(kAbsentMs);
  EXPECT_EQ(noise.size(), 40u);
  EXPECT_EQ(noise.find(';'), std::string::npos);

  emu_->inject_garbage_prefix(12);
  std::string f = cli_->ask("SA2;");
  ASSERT_EQ(f.size(), 12u + 6u);
  EXPECT_EQ(f.find(';'), f.size() - 1);
  EXPECT_EQ(checked(f.substr(12)), "SA2;");
  EXPECT_EQ(ask("SA;"), "SA2;");  // only the next reply
}

TEST_F(CtrlEmuTest, SilenceThenAnswersAgain) {
  emu_->inject_silence_s(0.3);
  EXPECT_EQ(cli_->ask("SA2;", kAbsentMs), "");
  EXPECT_EQ(emu_->counters().silenced, 1u);
  EXPECT_EQ(emu_->state().antenna, 1);  // ignored, not acted upon
  std::string f;
  for (int i = 0; i < 40 && f.empty(); ++i) f = cli_->ask("SA;", 100);
  EXPECT_EQ(checked(f), "SA1;");
  EXPECT_GE(emu_->wait_command("SA2;", 0), 0);  // the silenced command was received
}

TEST_F(CtrlEmuTest, RestartRestoresPowerUpStateAndRaisesTheRestartBit) {
  ask("MR0;");
  ask("SA3;");
  ask("AT11;");
  ask("FN1050;");
  ask("MP1;");
  EXPECT_EQ(status().c, 0);
  emu_->inject_restart();
  Status s = status();
  EXPECT_EQ(s.c, 0x80);
  EXPECT_EQ(s.a, 0);
  CtrlEmuState st = emu_->state();
  EXPECT_EQ(st.antenna, 1);
  EXPECT_EQ(st.attenuator, 0);
  EXPECT_EQ(st.fan_pct, 0);
  EXPECT_FALSE(st.protection_on);
  ask("CPFFFF;");
  EXPECT_EQ(status().c, 0x80);  // only the acknowledgement clears it
  ask("MR0;");
  EXPECT_EQ(status().c, 0);

  // With a boot time the controller first stays silent.
  emu_->inject_restart(0.3);
  EXPECT_EQ(cli_->ask("ST;", kAbsentMs), "");
}

// A replaced controller: the old pty goes (a line open on it hangs up), a
// controller at power-up answers on another pty, the log goes on.
TEST_F(CtrlEmuTest, ReplugHangsUpTheLineAndAnswersAtPowerUpOnANewPty) {
  ask("MR0;");
  ask("SA3;");
  const std::string old_path = emu_->slave_path();
  const size_t logged = emu_->log_size();
  ASSERT_TRUE(emu_->replug()) << emu_->last_error();
  EXPECT_NE(old_path, emu_->slave_path());
  const int old_fd = ::open(old_path.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_LT(old_fd, 0);  // the old device has gone
  if (old_fd >= 0) ::close(old_fd);
  cli_ = std::make_unique<PtyClient>(emu_->slave_path());
  ASSERT_TRUE(cli_->ok());
  EXPECT_EQ(status().c, 0x80);  // restart bit of a controller at power-up
  EXPECT_EQ(1, emu_->state().antenna);
  EXPECT_EQ(logged + 1, emu_->log_size());
}

TEST_F(CtrlEmuTest, CommandLogAndWaits) {
  size_t from = emu_->log_size();
  std::thread sender([this] { cli_->send(mt_cmd(0x00012345)); });
  long at = emu_->wait_command("MT100012345;", 2000, from);
  sender.join();
  EXPECT_EQ(checked(cli_->read_frame()), "MT100012345;");
  EXPECT_EQ(at, static_cast<long>(from));
  EXPECT_EQ(emu_->wait_prefix("MT1", 0, from), at);
  EXPECT_EQ(emu_->wait_command("MT100012345;", 20, at + 1), -1);
  EXPECT_TRUE(emu_->wait_replies(1, 2000));
  emu_->clear_log();
  EXPECT_TRUE(emu_->records().empty());
  EXPECT_EQ(emu_->log_size(), 1u);  // indexes keep counting
  ask("ST;");
  EXPECT_EQ(emu_->wait_command("ST;", 0, 1), 1);
}

TEST(CtrlEmuDelay, RealisticModeAnswersToo) {
  CtrlEmuOptions o;  // processing delay on
  CtrlEmu emu(o);
  ASSERT_TRUE(emu.start());
  PtyClient cli(emu.slave_path());
  EXPECT_EQ(checked(cli.ask("VSM;")), "VSM1.00.00;");
  emu.stop();
  EXPECT_FALSE(emu.running());
  EXPECT_EQ(emu.state().antenna, 1);  // state stays readable
}

#ifdef ZJ_CTRL_EMU_BIN
TEST(CtrlEmuProgram, PrintsItsPtyAndAnswersUntilKilled) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const char* argv[] = {ZJ_CTRL_EMU_BIN, "--instant", "--variant", "120", nullptr};
    ExecProgram(ZJ_CTRL_EMU_BIN, argv);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
  {
    PtyClient cli(line);
    EXPECT_EQ(checked(cli.ask("ER0002;")).substr(0, 10), "ER00023031");
  }
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}
#endif

}  // namespace
}  // namespace zjsim
