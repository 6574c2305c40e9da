// The link against a faulty line or controller: a line that corrupts every
// reply, stale input, an outage while the ring is full, a temperature alarm
// with a full ring, and a frequency not known yet.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/crc8.h"
#include "amp/link_port.h"
#include "link_rig.h"
#include "meter/refresh.h"
#include "platform/serial.h"

namespace {

// Fills the ring to its 29 pending commands with "MT;".
void FillRing(works* w) {
  while (CmdRingPending(w) < kCmdRingSlots - 1)
    if (IncPNTIn_CMDLinear(CMD_MT_QUERY, w) < 0) break;
}

}  // namespace

// A line that corrupts every reply: each fails its check, is decoded as an
// unknown reply and counts as one more failure in a row, so the command is
// abandoned with error 4 and the status poll starts again.
TEST(LinkFaults, ALineThatCorruptsEveryReplyRaisesTheLinkError) {
  struct Case {
    const char* what;
    void (*inject)(zjsim::CtrlEmu&);
  } const cases[] = {
      {"noise before each reply", [](zjsim::CtrlEmu& e) { e.inject_garbage_prefix_each(6, 100000); }},
      {"random bytes for each reply", [](zjsim::CtrlEmu& e) { e.inject_random_replies(100000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    works* w = rig.w();
    InitErrorTable(w);
    LogCapture cap;
    c.inject(rig.emu);
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrComm) == 1; }, 20000));
    // The error is raised just before the abandonment is traced.
    EXPECT_TRUE(WaitFor([&] { return cap.has(LOG_TRACE_STREAM, "STOP RETRAY!! ST"); }, 20000));
    // The status poll goes on after the abandoned one (first send, three
    // retries, then the poll again).
    ASSERT_TRUE(WaitFor([&] { return Count(rig.Cmds(), "ST;") >= 5; }, 20000));
    EXPECT_GE(w->link.abandonedTotal.load(), 1);
    EXPECT_EQ(0u, w->link.stats.answered[CMD_ST].load());
    EXPECT_EQ(0, Count(rig.Cmds(), "FM;"));
    rig.Stop();
  }
}

// Bytes waiting on the line when a command goes out are not its reply: a
// flood of stale (well-framed) replies is dropped at the send.
TEST(LinkFaults, InputWaitingWhenACommandIsSentIsDiscarded) {
  TestContext ctx;
  works* w = ctx.get();
  LogCapture cap;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  SerialConfig cfg;
  ASSERT_EQ(0, serial_configure(slave, cfg));
  w->link.linFD = slave;
  std::string stale;
  for (int i = 0; i < 40; ++i) stale += zjsim::ctrl_frame("SA3;", true) + zjsim::ctrl_frame("MR0;", true);
  ASSERT_EQ(ssize_t(stale.size()), ::write(master, stale.data(), stale.size()));
  ASSERT_TRUE(WaitFor([&] { return serial_pending(slave) == int(stale.size()); }));

  w->link.linearProcessStatus = CMD_SA;  // the link sends "SA1;"
  LinkRx rx;
  rx.buf[0] = 0;
  LinearStep(w, &rx);
  EXPECT_EQ(kLinkStWait, w->link.linearProcessStatus.load());
  EXPECT_EQ(0, serial_pending(slave));
  char sent[32] = {};
  ASSERT_TRUE(WaitFor([&] {
    ssize_t n = ::read(master, sent, sizeof sent - 1);
    return n > 0;
  }));
  char digits[2];
  LinkCheckDigits("SA1;", 4, digits);
  EXPECT_EQ(std::string(digits, 2) + "SA1;", std::string(sent));
  const std::string reply = zjsim::ctrl_frame("SA1;", true);
  ASSERT_EQ(ssize_t(reply.size()), ::write(master, reply.data(), reply.size()));
  ASSERT_TRUE(WaitFor([&] {
    LinearStep(w, &rx);
    return w->link.linearProcessStatus.load() != kLinkStWait;
  }));
  LinearStep(w, &rx);  // decode
  EXPECT_EQ(1u, w->link.stats.exchanges.load());
  EXPECT_EQ(0, w->amp.selAntenna.load());  // not the stale "SA3;"
  EXPECT_EQ(0, w->link.resetAck.load());   // nor the stale "MR0;"
  EXPECT_EQ(kLinkStPoll, w->link.linearProcessStatus.load());
  w->link.linFD = -1;
  ::close(slave);
  ::close(master);
}

// While the controller gives no replies (silenced, or a line that never
// opened), neither the refresh pass nor the key thread waits on a full ring:
// their commands are refused at once.
TEST(LinkFaults, NoQueuingWaitsDuringAnOutage) {
  for (bool unopened : {false, true}) {
    SCOPED_TRACE(unopened ? "line never opened" : "controller silenced");
    LinkRig rig;
    works* w = rig.w();
    InitErrorTable(w);
    if (unopened) {
      ASSERT_TRUE(SetSetupText(w, SP_LinPort, 13, "/dev/ttyZZ9"));
      rig.th = std::thread(Linear, w);
      ASSERT_TRUE(WaitFor([&] { return w->link.linkThread.load() != std::thread::id(); }));
    } else {
      rig.Start();
      ASSERT_TRUE(rig.WaitStatusPolls(2));
      rig.emu.inject_silence_s(3600);
      // The first reply that does not come ends the controller's answers.
      ASSERT_TRUE(WaitFor([&] { return w->link.replying.load() == 0; }, 10000));
    }
    FillRing(w);
    ASSERT_EQ(kCmdRingSlots - 1, CmdRingPending(w));

    // A refresh pass with a frequency change (FA, SF, TS, ...).
    w->amp.cpPending = 0;
    w->tables.modeWorkIdx = 1;
    w->amp.freq_hz = 7100000;
    w->amp.prevFreq_hz = 14070000;
    RefreshFrequencyChange(w);
    EXPECT_EQ(1u, w->link.stats.refused[CMD_FA].load());

    // The key thread asking for 35 frequency commands.
    std::thread keys([&] {
      for (int i = 0; i < 35; ++i) IncPNTIn_CMDLinear(CMD_FA, w);
    });
    keys.join();
    EXPECT_EQ(36u, w->link.stats.refused[CMD_FA].load());
    for (int n = 0; n < kLinkCmdCount; ++n) EXPECT_EQ(0u, w->link.stats.waited[n].load()) << n;
    EXPECT_EQ(kCmdRingSlots - 1, CmdRingPending(w));
    rig.Stop();
  }
}

// A temperature alarm with the ring full: each protection command goes out
// once, in order, ahead of what is pending; nothing pending is lost; a ring
// refilled during the alarm holds back neither the alarm nor its end.
TEST(LinkFaults, TemperatureAlarmWithAFullRingProtectsAndEnds) {
  zjsim::CtrlEmuOptions opts;
  opts.thermal_speed = 0;
  opts.ambient_c = 90;  // both sensors above their limits (60 and 80)
  LinkRig rig(opts);
  works* w = rig.w();
  InitErrorTable(w);
  w->amp.cpPending = 0;
  FillRing(w);
  rig.Start();
  ASSERT_TRUE(WaitFor([&] { return Count(rig.Cmds(), "AB0;") == 2; }, 10000));
  std::vector<std::string> got = rig.Cmds();
  ASSERT_GE(got.size(), 7u);
  // The first status reply raises both alarms; their commands follow it back to back.
  EXPECT_EQ((std::vector<std::string>{"ST;", "MP1;", "AT11;", "AB0;", "MP1;", "AT11;", "AB0;"}),
            std::vector<std::string>(got.begin(), got.begin() + 7));
  EXPECT_EQ(1, w->alarms.tempAlarm[kErrTemp1Alarm].load());
  EXPECT_EQ(1, w->alarms.tempAlarm[kErrTemp2Alarm].load());

  // Refilled while hot: everything pending goes out, the protection not again.
  ASSERT_TRUE(WaitFor([&] { return Count(rig.Cmds(), "MT;") >= 5; }, 10000));
  FillRing(w);
  const int queuedMt = int(w->link.stats.queued[CMD_MT_QUERY].load());
  ASSERT_TRUE(WaitFor([&] { return Count(rig.Cmds(), "MT;") == queuedMt; }, 20000));
  got = rig.Cmds();
  EXPECT_EQ(2, Count(got, "MP1;"));
  EXPECT_EQ(2, Count(got, "AT11;"));

  // Cooling with the ring full again: "AB1;" once per sensor, the after-alarm errors.
  FillRing(w);
  rig.emu.set_ambient_c(25);
  rig.emu.advance_thermal_s(36000);
  ASSERT_TRUE(WaitFor([&] { return Count(rig.Cmds(), "AB1;") == 2; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrTemp1After) && ExistError(w, kErrTemp2After); }));
  EXPECT_EQ(0, ExistError(w, kErrTemp1Alarm));
  EXPECT_EQ(0, ExistError(w, kErrTemp2Alarm));
  got = rig.Cmds();
  // Both "AB1;" went out before the ring refilled last had drained.
  long lastMt = long(got.size()) - 1;
  while (lastMt >= 0 && got[size_t(lastMt)] != "MT;") --lastMt;
  EXPECT_LT(Find(got, "AB1;"), lastMt);
  EXPECT_EQ(2, Count(got, "MP1;"));
  EXPECT_EQ(0u, w->link.stats.refused[CMD_MP1].load() + w->link.stats.refused[CMD_AB1].load());
}

// No frequency is known before an interface gives one: "FA" with 0 Hz never
// reaches the controller, and the commands behind it still go out.
TEST(LinkFaults, FrequencyZeroIsNeverSent) {
  LinkRig rig;
  works* w = rig.w();
  w->amp.freq_hz = 0;
  IncPNTIn_CMDLinear(CMD_FA, w);
  IncPNTIn_CMDLinear(CMD_SA, w);
  rig.Start();
  ASSERT_TRUE(rig.emu.wait_command("SA1;", 10000) >= 0);
  for (const std::string& c : rig.Cmds()) EXPECT_NE(0u, c.rfind("FA", 0)) << c;
  w->amp.freq_hz = 7100000;
  IncPNTIn_CMDLinear(CMD_FA, w);
  EXPECT_GE(rig.emu.wait_command("FA00007100000;", 10000), 0);
}
