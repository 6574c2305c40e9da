// A controller line that goes away: the link closes it, opens it again about
// once a second on the link's clock, sends the start-up list and then what
// was pending, and the link error ends with the first good reply.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/link_port.h"
#include "link_rig.h"

namespace {

// Points ROOT/dev/ttyAMA0 at another device (or at nothing).
void Relink(Sandbox& sb, const std::string& target) {
  std::filesystem::remove(sb.path("/dev/ttyAMA0"));
  ASSERT_EQ(0, ::symlink(target.c_str(), sb.path("/dev/ttyAMA0").c_str()));
}

// The start-up list as the controller sees it, arguments of a fresh context.
const std::vector<std::string> kStartup = {
    "VSM;", "ER0000;", "ER0001;", "ER0002;", "MP0;", "TS4095409515003700;", "AN0;", "SA1;", "FS00001;",
    "MT100000000;", "PS0001100000000000;", "GM00020100;", "GS;", "CPFFFF;", "MR0;"};

}  // namespace

// The emulated controller is stopped, its path left dangling for a minute of
// the link's clock, then a new emulator on a new pty takes the path. The link
// tries once a clock second (and not before), logs the dead line a few times
// only, and recovers: start-up list first, then the command queued while the
// line was away; the link error ends with the first good reply.
TEST(LinkReopen, ReplacedControllerPtyIsFoundAgainWithTheRingKept) {
  ManualClock clk;
  LinkRig rig;
  works* w = rig.w();
  InitErrorTable(w);
  w->amp.cpPending = 0;  // faults no longer suppressed: the link error shows
  rig.Start();
  ASSERT_TRUE(rig.WaitStatusPolls(2));
  LogCapture cap;

  rig.emu.stop();
  Relink(rig.sb, rig.sb.path("/dev/gone"));
  ASSERT_TRUE(WaitFor([&] { return w->link.lineLost.load() == 1; }));
  EXPECT_EQ(-1, w->link.linFD.load());
  EXPECT_EQ(1, ExistError(w, kErrComm));
  w->amp.freq_hz = 14200000;
  ASSERT_EQ(CMD_FA, IncPNTIn_CMDLinear(CMD_FA, w));
  w->alarms.tempAlarm[kErrTemp1Alarm] = 1;  // a temperature alarm runs: the protection is on

  // A minute of dead line: one attempt per second of the link's clock.
  for (int s = 0; s < 60; ++s) {
    const int64_t due = w->link.nextOpen_us.load();
    clock_set_us(due - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(s == 0 ? 300 : 2));
    ASSERT_EQ(due, w->link.nextOpen_us.load()) << "attempt before its time, second " << s;
    clock_set_us(due);
    ASSERT_TRUE(WaitFor([&] { return w->link.nextOpen_us.load() != due; })) << s;
    if (s == 30) DeleteErrore(w, kErrComm);  // the operator's warning reset
    if (s == 31) w->link.errorHoldoff_ms = 0;  // the refresh loop's hold-off count-down
  }
  EXPECT_EQ(1, ExistError(w, kErrComm));  // back after the reset: the line is still away
  EXPECT_EQ(0, cap.count(LOG_ERR_LEVEL, "timeout"));
  EXPECT_EQ(1, cap.count(LOG_ERR_LEVEL, "Linear: line /dev/ttyAMA0 lost (end of file), reopening"));
  // The first failed open, then a count line every 10 s.
  EXPECT_EQ(6, cap.count(LOG_ERR_LEVEL, "Unable to open device /dev/ttyAMA0"));
  EXPECT_EQ(5, cap.count(LOG_ERR_LEVEL, "Unable to open device /dev/ttyAMA0 (repeated 10 times)"));
  EXPECT_EQ(0u, w->link.reopenTotal.load());

  zjsim::CtrlEmu fresh;
  ASSERT_TRUE(fresh.start()) << fresh.last_error();
  Relink(rig.sb, fresh.slave_path());
  clock_set_us(w->link.nextOpen_us.load());
  ASSERT_GE(fresh.wait_command("FA00014200000;", 10000), 0);
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrComm) == 0; }));
  EXPECT_EQ(1u, w->link.reopenTotal.load());
  EXPECT_GE(w->link.linFD.load(), 0);
  std::vector<std::string> got = fresh.commands();
  ASSERT_GE(got.size(), 2 * kStartup.size() + 6);
  for (size_t i = 0; i < kStartup.size(); ++i) {
    EXPECT_EQ("ST;", got[2 * i]) << i;
    EXPECT_EQ(kStartup[i], got[2 * i + 1]) << i;
  }
  // The protection of the running alarm goes out again right after the
  // list's last command, back to back; then what was pending.
  const size_t after = 2 * kStartup.size();
  EXPECT_EQ((std::vector<std::string>{"MP1;", "AT11;", "AB0;"}),
            std::vector<std::string>(got.begin() + long(after), got.begin() + long(after) + 3));
  EXPECT_GT(Find(got, "FA00014200000;", after), long(after));
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "Linear: line /dev/ttyAMA0 answers again"));
  // The run of failed opens ends with its count: 60 attempts in all.
  long long attempts = 0;
  for (const LogLine& l : cap.lines()) {
    if (l.text.find("Unable to open device") == std::string::npos) continue;
    size_t at = l.text.find("(repeated ");
    attempts += at == std::string::npos ? 1 : std::stoll(l.text.substr(at + 10));
  }
  EXPECT_EQ(60, attempts);
  EXPECT_EQ(0, ExistError(w, kErrMicroReset));  // the new controller's restart flag is expected
  fresh.stop();
}

// What a poll and a read on the line tell: only the far end's going closes
// the line; bytes (even before a hang-up) are read, and an interrupted read
// is retried as before.
TEST(LinkReopen, OnlyTheFarEndsGoingCountsAsAHangUp) {
  struct Case {
    short revents;
    long got;
    int err;
    const char* gone;
  } const cases[] = {
      {POLLIN, 5, 0, nullptr},
      {POLLIN | POLLHUP, 5, 0, nullptr},  // the last bytes before a hang-up
      {POLLIN, 0, 0, "end of file"},
      {POLLIN | POLLERR | POLLHUP, 0, 0, "end of file"},  // a pty whose master closed
      {POLLIN, -1, EIO, "EIO"},
      {POLLIN, -1, EINTR, nullptr},
      {POLLIN, -1, EAGAIN, nullptr},
      {POLLHUP, 0, 0, "hang-up"},  // a pty master whose slave closed, a pipe without writer
      {POLLERR, 0, 0, "hang-up"},
      {POLLNVAL, 0, 0, "no descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.revents << std::dec << " " << c.got << " " << c.err);
    const char* gone = LinkLineGone(c.revents, c.got, c.err);
    EXPECT_EQ(std::string(c.gone ? c.gone : "-"), std::string(gone ? gone : "-"));
  }
}

namespace {

// A line whose far end has gone, made of real descriptors.
int PtySlaveWithoutMaster() {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) return -1;
  int s = ::open(::ptsname(m), O_RDWR | O_NOCTTY);
  ::close(m);
  return s;
}
int PtyMasterWithoutSlave() {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) return -1;
  ::close(::open(::ptsname(m), O_RDWR | O_NOCTTY));
  return m;
}
int PipeWithoutWriter() {
  int p[2];
  if (::pipe(p) != 0) return -1;
  ::close(p[1]);
  return p[0];
}

// A context whose link waits for the reply to "SA2;".
void WaitingForSa(works* w, int fd) {
  InitErrorTable(w);
  w->amp.cpPending = 0;
  w->link.linFD = fd;
  LastCmdSent(w, 'S', 'A', CMD_SA);
  w->link.linearProcessStatus = kLinkStWait;
  w->link.lastWrite_us = clock_us();
}

}  // namespace

// One step of the reply wait on a line that has gone closes it at once: the
// link error, no "timeout" line, and the command whose reply was awaited is
// queued again.
TEST(LinkReopen, AHungUpLineIsClosedAtOnceAndItsCommandKept) {
  struct Case {
    const char* what;
    int (*make)();
    const char* why;
  } const cases[] = {
      {"pty slave, master closed (read 0)", PtySlaveWithoutMaster, "end of file"},
      {"pty master, slave closed (POLLHUP)", PtyMasterWithoutSlave, "hang-up"},
      {"pipe without writer (POLLHUP)", PipeWithoutWriter, "hang-up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    TestContext ctx;
    works* w = ctx.get();
    LogCapture cap;
    const int fd = c.make();
    ASSERT_GE(fd, 0);
    WaitingForSa(w, fd);
    LinkRx rx;
    rx.buf[0] = 0;
    LinkRxStep(w, &rx);
    EXPECT_EQ(1, w->link.lineLost.load());
    EXPECT_EQ(-1, w->link.linFD.load());
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));  // closed
    EXPECT_EQ(kLinkStPoll, w->link.linearProcessStatus.load());
    EXPECT_EQ(1, ExistError(w, kErrComm));
    EXPECT_EQ("Err SA", ErrorText(w, kErrComm));
    EXPECT_EQ(0, cap.count(LOG_ERR_LEVEL, "timeout"));
    EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, std::string("lost (") + c.why + ")"));
    int n = -1;
    ASSERT_TRUE(CmdRingTake(w, &n));
    EXPECT_EQ(CMD_SA, n);
    EXPECT_FALSE(CmdRingTake(w, &n));
    zlog_repeat_end("amp.link.lost");
  }
}

// A silent line: the retry rule as ever (the link error at the fourth
// failure); only eight time-outs in a row without a byte close the line,
// and a byte in between starts the count again.
TEST(LinkReopen, ARunOfTimeOutsPastTheLinkErrorClosesTheLine) {
  ManualClock clk;
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  LogCapture cap;
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  WaitingForSa(w, p[0]);
  LinkRx rx;
  rx.buf[0] = 0;
  auto timeOut = [&] {
    w->link.linearProcessStatus = kLinkStWait;
    w->link.lastWrite_us = clock_us();
    clk.Advance_ms(kLinkReplyTimeout_ms);
    LinkRxStep(w, &rx);
  };
  for (int k = 1; k <= 5; ++k) timeOut();
  EXPECT_EQ(1, ExistError(w, kErrComm));
  ASSERT_EQ(1, ::write(p[1], "x", 1));
  LinkRxStep(w, &rx);  // a byte: the line lives
  for (int k = 1; k < kLinkReopenAfterTimeouts; ++k) {
    timeOut();
    ASSERT_EQ(0, w->link.lineLost.load()) << k;
  }
  timeOut();
  EXPECT_EQ(1, w->link.lineLost.load());
  EXPECT_EQ(-1, w->link.linFD.load());
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "lost (silent)"));
  // The retry rule was about to send "SA" once more (its fourth run of
  // retries): it is kept for the reopened line.
  EXPECT_EQ(kLinkStPoll, w->link.linearProcessStatus.load());
  int n = -1;
  ASSERT_TRUE(CmdRingTake(w, &n));
  EXPECT_EQ(CMD_SA, n);
  ::close(p[1]);
  zlog_repeat_end("amp.link.lost");
}
