// Whole behaviour of the link: the real link thread on a pty against the
// emulated controller.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "tables/band_thresholds.h"
#include "amp/decode.h"
#include "setup/init.h"
#include "link_rig.h"
#include "platform/serial.h"
#include "tuner/tune_word.h"

TEST(LinkEmu, StartUpListGoesOutInOrderBetweenStatusPolls) {
  LinkRig rig;
  LogCapture cap;
  InitErrorTable(rig.w());
  InitMicroCmd(rig.w());
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "Init CRT ... \n"));
  const std::vector<std::string> list = {
      "VSM;",   "ER0000;", "ER0001;", "ER0002;", "MP0;", "TS4095409515003700;", "AN0;", "SA1;", "FS00001;",
      "MT100000000;", "PS0001100000000000;", "GM00020100;", "GS;", "CPFFFF;", "MR0;"};
  rig.Start();
  const size_t want = 2 * list.size() + 4;
  ASSERT_TRUE(rig.WaitCmds(want));
  std::vector<std::string> got = rig.Cmds();
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ("ST;", got[2 * i]) << i;
    EXPECT_EQ(list[i], got[2 * i + 1]) << i;
  }
  // With the ring empty the controller sees the status poll and "FM;" in turn.
  for (size_t i = 2 * list.size(); i < want; ++i) EXPECT_EQ(i % 2 ? "FM;" : "ST;", got[i]) << i;
  // Every command was answered on its first sending.
  works* w = rig.w();
  EXPECT_EQ(0, w->link.retryTotal.load());
  for (int c : {0, 36, 37, 38, 17, 22, 21, 7, 12, 11, 24, 33, 34, 13, 32})
    EXPECT_EQ(1u, w->link.stats.answered[c].load()) << c;
  EXPECT_EQ(0u, rig.emu.counters().bad_crc);
  // What the replies told.
  char v[16];
  AmpCopyFwVersion(w, v, sizeof v);
  EXPECT_STREQ("1.00.00", v);
  uint8_t id[32];
  AmpCopyIdentity(w, 0, id);
  EXPECT_EQ(0, std::memcmp(id, "ZJ-AMP60 controller (emulated)", 30));
  EXPECT_EQ('0', w->amp.variantPower.load());
  EXPECT_EQ(60, w->meter.number_ofStep_meter_FWD.load());
  EXPECT_EQ(0, w->amp.cpPending.load() & 1);
  EXPECT_EQ(1, w->link.resetAck.load());
  char gs[11];
  AmpCopyGeneralSettings(w, gs, sizeof gs);
  EXPECT_STREQ("0000000000", gs);
  EXPECT_NEAR(25.0, w->amp.temp1_c.load(), 1.0);
  EXPECT_EQ(-1, ExistAnError(w));
}

// A command that is never answered: four sendings 1.5 s apart on the link's
// clock, then the link error and the status poll. The tune-word lock holds
// the link just before it sends the by-pass tune word, so the silence starts
// exactly with that command.
TEST(LinkEmu, UnansweredCommandIsSentFourTimesThenTheLinkErrorOnce) {
  ManualClock clk;
  LinkRig rig;
  works* w = rig.w();
  InitErrorTable(w);
  LogCapture cap;
  rig.Start();
  ASSERT_TRUE(rig.WaitCmds(4));
  w->tuner.lock = 1;
  IncPNTIn_CMDLinear(CMD_MT_BYPASS, w);
  ASSERT_TRUE(WaitFor([&] { return w->link.lastCmdNumber.load() == CMD_MT_BYPASS; }));
  rig.emu.inject_silence_s(3600);
  size_t from = rig.emu.log_size();
  StopSemaforoTuneval(w);
  const std::string mt = "MT100010000;";
  for (int k = 1; k <= 4; ++k) {
    ASSERT_TRUE(WaitFor([&] { return Count(rig.Cmds(from), mt) == k; })) << k;
    ASSERT_TRUE(rig.WaitReplyWait());
    // Nothing more goes out until the link's clock has moved 1.5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(size_t(k), rig.Cmds(from).size());
    clk.Advance_ms(1499);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(size_t(k), rig.Cmds(from).size());
    clk.Advance_ms(1);
  }
  ASSERT_TRUE(WaitFor([&] { return rig.Cmds(from).size() == 5; }));
  EXPECT_EQ((std::vector<std::string>{mt, mt, mt, mt, "ST;"}), rig.Cmds(from));
  EXPECT_EQ(3, cap.count(LOG_TRACE_STREAM, "ERROR LINEAR: RETRAY MT"));
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "STOP RETRAY!! MT"));
  EXPECT_EQ(1, ExistError(w, kErrComm));  // raised although faults are still suppressed
  EXPECT_EQ(1, w->amp.cpPending.load() & 1);
  EXPECT_EQ("Err MT", ErrorText(w, kErrComm));
  EXPECT_EQ(2000, w->link.errorHoldoff_ms.load());

  // The operator clears the error; the status poll fails too, within the hold-off.
  DeleteErrore(w, kErrComm);
  from = rig.emu.log_size() - 1;  // the "ST;" already sent
  for (int k = 1; k <= 4; ++k) {
    ASSERT_TRUE(WaitFor([&] { return Count(rig.Cmds(from), "ST;") == k; })) << k;
    ASSERT_TRUE(rig.WaitReplyWait());
    clk.Advance_ms(1500);
  }
  ASSERT_TRUE(WaitFor([&] { return cap.count(LOG_TRACE_STREAM, "STOP RETRAY!! ST") == 1; }));
  EXPECT_EQ(0, ExistError(w, kErrComm));
  EXPECT_EQ(2, w->link.abandonedTotal.load());
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "Add: N: 1 err:4\n"));  // error 4 was added once
}

TEST(LinkEmu, RefusedCommandIsRetriedLikeATimeOut) {
  LinkRig rig;
  works* w = rig.w();
  InitErrorTable(w);
  LogCapture cap;
  w->set.FreqSensIn = 12;  // "FS120001;": the controller refuses it
  rig.Start();
  ASSERT_TRUE(rig.WaitCmds(2));
  size_t from = rig.emu.log_size();
  IncPNTIn_CMDLinear(CMD_FS, w);
  ASSERT_TRUE(WaitFor([&] { return cap.has(LOG_TRACE_STREAM, "STOP RETRAY!! FS"); }));
  std::vector<std::string> got;
  long first = -1;
  ASSERT_TRUE(WaitFor([&] {
    got = rig.Cmds(from);
    first = Find(got, "FS120001;");
    return first >= 0 && got.size() >= size_t(first + 5);
  }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ("FS120001;", got[size_t(first + i)]);
  EXPECT_EQ("ST;", got[size_t(first + 4)]);
  EXPECT_EQ(4, cap.count(LOG_TRACE_STREAM, "CMD Errato:FS?;"));
  EXPECT_EQ(3, cap.count(LOG_TRACE_STREAM, "ERROR LINEAR: RETRAY FS"));
  EXPECT_EQ(1, ExistError(w, kErrComm));
  EXPECT_EQ("Err FS", ErrorText(w, kErrComm));
}

TEST(LinkEmu, UnknownReplyIsRetriedAndStaleBytesNeverPrefixTheNextReply) {
  ManualClock clk;
  LinkRig rig;
  works* w = rig.w();
  LogCapture cap;
  // Line noise before the first reply: its frame fails the check and names
  // no reply, so the status poll is sent again.
  rig.emu.inject_garbage_prefix(4);
  rig.Start();
  ASSERT_TRUE(WaitFor([&] { return w->link.stats.answered[1].load() >= 1; }));
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "**** CHK ERROR!!"));
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "cmd non riconosciuto"));
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "ERROR LINEAR: RETRAY ST"));
  std::vector<std::string> got = rig.Cmds();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ("ST;", got[0]);
  EXPECT_EQ("ST;", got[1]);

  // Bytes of a reply that never finished are dropped when the command is sent again.
  rig.emu.inject_silence_s(3600);
  ASSERT_TRUE(WaitFor([&] { return rig.emu.counters().silenced >= 1; }));
  ASSERT_TRUE(rig.WaitReplyWait());
  rig.emu.inject_garbage(10);
  // Let the link take the noise in: well past its arrival, nothing is left unread.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(WaitFor([&] { return serial_pending(w->link.linFD.load()) == 0; }));
  rig.emu.inject_silence_s(0);
  cap.clear();
  uint64_t answered = w->link.stats.exchanges.load();
  clk.Advance_ms(1500);
  ASSERT_TRUE(WaitFor([&] { return w->link.stats.exchanges.load() > answered + 2; }));
  EXPECT_EQ(0, cap.count(LOG_TRACE_STREAM, "**** CHK ERROR!!"));
  EXPECT_EQ(0, cap.count(LOG_TRACE_STREAM, "cmd non riconosciuto"));
}

TEST(LinkEmu, OverlongNoiseRestartsTheReceiveBuffer) {
  LinkRig rig;
  works* w = rig.w();
  LogCapture cap;
  rig.emu.inject_garbage_prefix(500);
  rig.Start();
  ASSERT_TRUE(WaitFor([&] { return w->link.stats.answered[1].load() >= 1; }));
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n"));
  EXPECT_EQ(0, cap.count(LOG_TRACE_STREAM, "**** CHK ERROR!!"));
  EXPECT_EQ(0, w->link.retryTotal.load());
}

// Every reply carries wrong check digits: each is still decoded, and in burst
// mode no pending command is taken on the mismatch and then lost.
TEST(LinkEmu, WrongCheckDigitsAreDecodedAndLoseNoPendingCommand) {
  LinkRig rig;
  works* w = rig.w();
  LogCapture cap;
  rig.emu.inject_bad_crc(1000);
  IncPNTIn_CMDLinear(CMD_SA, w);
  IncPNTIn_CMDLinear(CMD_AN, w);
  IncPNTIn_CMDLinear(CMD_FS, w);
  w->link.burstDrain = 1;
  rig.Start();
  ASSERT_TRUE(rig.WaitCmds(6));
  std::vector<std::string> got = rig.Cmds();
  EXPECT_EQ((std::vector<std::string>{"ST;", "SA1;", "AN0;", "FS00001;", "ST;", "FM;"}),
            std::vector<std::string>(got.begin(), got.begin() + 6));
  EXPECT_GE(cap.count(LOG_TRACE_STREAM, "**** CHK ERROR!!"), 5);
  EXPECT_EQ(0, w->link.retryTotal.load());
  EXPECT_EQ(0, w->link.burstDrain.load());
}

TEST(LinkEmu, StatusDrivesPowerSwrAndTemperatures) {
  LinkRig rig;
  works* w = rig.w();
  w->amp.cpPending = 0;
  rig.Start();
  rig.emu.set_drive_w(2.5);
  rig.emu.set_load(100.0, 0.0);  // SWR 2 at the tuner input (tune word 0: through)
  ASSERT_TRUE(rig.WaitStatusPolls(3));
  zjsim::CtrlEmuState st = rig.emu.state();
  ASSERT_GT(st.forward_w, 5.0);
  EXPECT_NEAR(st.forward_w, w->amp.pFwd_w.load(), 0.02 * st.forward_w + 0.1);
  EXPECT_NEAR(st.input_w, w->amp.pIn_w.load(), 0.02 * st.input_w + 0.05);
  EXPECT_NEAR(st.swr, w->amp.swr.load(), 0.1);
  EXPECT_NEAR(st.temp1_c, w->amp.temp1_c.load(), 1.0);
  EXPECT_NEAR(st.temp2_c, w->amp.temp2_c.load(), 1.0);
  EXPECT_EQ(1, w->amp.statusB.load() & 1);  // transmitting
}

TEST(LinkEmu, StatusFaultsAfterTheFirstCpAndTheirResetBurst) {
  LinkRig rig;
  works* w = rig.w();
  InitErrorTable(w);
  LogCapture cap;
  IncPNTIn_CMDLinear(CMD_MR0, w);  // acknowledges the power-up restart bit
  rig.Start();
  // Before the controller answered "CPFFFF;" its faults are held back.
  rig.emu.inject_status_c(0x05);
  ASSERT_TRUE(rig.WaitStatusPolls(3));
  EXPECT_EQ(-1, ExistAnError(w));
  IncPNTIn_CMDLinear(CMD_CP, w);  // also clears the latched faults
  ASSERT_TRUE(WaitFor([&] { return (w->amp.cpPending.load() & 1) == 0; }));
  ASSERT_TRUE(rig.WaitStatusPolls(1));
  EXPECT_EQ(-1, ExistAnError(w));

  // SWR protection of the controller.
  rig.emu.set_swr_trip(1.5, 1.0);
  rig.emu.set_load(150.0, 0.0);
  rig.emu.set_drive_w(2.5);
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrHighSwr) == 1; }));
  rig.emu.set_drive_w(0.0);
  rig.emu.set_load(50.0, 0.0);
  // Cleared at the controller, the errors go with the next status.
  IncPNTIn_CMDLinear(CMD_CP, w);
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrHighSwr) == 0 && ExistError(w, kErrProtection) == 0; }));

  rig.emu.inject_status_c(0x05);
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrProtection) == 1; }));
  EXPECT_EQ("FWD", ErrorText(w, kErrProtection));
  rig.emu.inject_status_c(0x40);
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrBandWarn) == 1; }));
  EXPECT_EQ("FWD", ErrorText(w, kErrProtection));

  // Input power too high on input 1.
  w->amp.antennaInput = 1;
  IncPNTIn_CMDLinear(CMD_AN, w);
  rig.emu.inject_status_c(0x20);
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrPwrIn) == 1; }));

  // The error key: the reset sequence goes out back to back, then the next
  // status ends the handling and the registry is empty.
  ASSERT_TRUE(w->alarms.errState.load() & kErrStProtection);
  size_t from = rig.emu.log_size();
  const std::string ab = w->amp.bypassFlag.load() ? "AB1;" : "AB0;";
  EXPECT_EQ(1, GPIO_Errori(w));
  ASSERT_TRUE(WaitFor([&] { return cap.has(LOG_TRACE_STREAM, ">>> ERRORI: End Gest Errori!!\n"); }));
  std::vector<std::string> got = rig.Cmds(from);
  long cp = Find(got, "CPFFFF;");
  ASSERT_GE(cp, 0);
  ASSERT_GE(got.size(), size_t(cp + 5));
  EXPECT_EQ((std::vector<std::string>{"CPFFFF;", "MP0;", ab, "AT00;", "ST;"}),
            std::vector<std::string>(got.begin() + cp, got.begin() + cp + 5));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, ">>> ERRORI: Send All CMD for Error\n"));
  EXPECT_EQ(0, w->link.errorBurstStage.load());
  ASSERT_TRUE(rig.WaitStatusPolls(2));
  EXPECT_EQ(-1, ExistAnError(w));
}

TEST(LinkEmu, ControllerRestartAfterItsResetAcknowledgement) {
  LinkRig rig;
  works* w = rig.w();
  InitErrorTable(w);
  w->amp.cpPending = 0;
  rig.Start();
  // The power-up restart bit alone raises nothing before "MR0;" is acknowledged.
  ASSERT_TRUE(rig.WaitStatusPolls(2));
  EXPECT_EQ(0x80, w->amp.statusC.load() & 0x80);
  EXPECT_EQ(0, ExistError(w, kErrMicroReset));
  IncPNTIn_CMDLinear(CMD_MR0, w);
  ASSERT_TRUE(WaitFor([&] { return w->link.resetAck.load() == 1; }));
  ASSERT_TRUE(rig.WaitStatusPolls(1));
  EXPECT_EQ(0, ExistError(w, kErrMicroReset));
  rig.emu.inject_restart();
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrMicroReset) == 1; }));
}

TEST(LinkEmu, ControllerResetSilencesTheLinkWithCommandsStillQueued) {
  LinkRig rig;
  works* w = rig.w();
  rig.Start();
  ASSERT_TRUE(rig.WaitCmds(2));
  IncPNTIn_CMDLinear(CMD_MR1, w);
  ASSERT_TRUE(WaitFor([&] { return rig.emu.state().reset_for_update; }));
  ASSERT_TRUE(WaitFor([&] { return w->link.linearProcessStatus.load() == kLinkStSilent; }));
  size_t n = rig.emu.log_size();
  IncPNTIn_CMDLinear(CMD_FA, w);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(n, rig.emu.log_size());
  EXPECT_EQ("MR1;", rig.Cmds().back());
  EXPECT_EQ(1, CmdRingPending(w));
  EXPECT_TRUE(w->screen.serviceFlags.load() & 0x04);
  EXPECT_EQ(0, w->screen.menuState.load());
}
