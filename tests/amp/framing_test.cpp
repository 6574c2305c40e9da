// CRC-8, frame check digits, command framing and the line's set-up.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/crc8.h"
#include "amp/link_port.h"
#include "link_rig.h"
#include "platform/log.h"
#include "support/context.h"
#include "support/sandbox.h"

// Checks the link from its bytes upwards: the CRC, the two hex digits that carry it in front of a
// message, the write and receive steps that use them, and the settings of the opened line. Pipes
// take the place of the serial line where single bytes matter, and a port that cannot be opened
// drives the time-out test. The state shared with the code under test is w->link:
// linearProcessStatus is 2 while a reply is awaited and 3 once it is in, and counterrortimeout
// belongs to that wait.
TEST(LinkCrc, KnownValues) {
  struct Case {
    const char* text;
    uint8_t crc;
  } const cases[] = {{"", 0x00}, {"123456789", 0xA1}, {"ST;", 0x4D}, {"TU1;", 0xEF}};
  for (const Case& c : cases)
    EXPECT_EQ(c.crc, Sys_Crc8Calculation(c.text, std::strlen(c.text))) << c.text;
  // The emulated controller computes the same function independently.
  EXPECT_EQ(zjsim::ctrl_crc8("FA00014070000;", 14), Sys_Crc8Calculation("FA00014070000;", 14));
}

TEST(LinkCrc, ReplyCheckDigitsMustBeUpperCase) {
  // "ST;" carries 4D: letters only match in upper case; a digit-only check
  // ("MP0;" -> its value) matches however it is written.
  std::string digitsOnly;
  // Searches for a message whose two check digits are both decimal, since only such a pair has no
  // letter case. The assertion after the loop keeps the test from passing without having found
  // one.
  for (const char* m : {"MP0;", "AB0;", "AB1;", "MP1;", "SA1;", "SA2;", "SA3;"}) {
    char d[2];
    LinkCheckDigits(m, std::strlen(m), d);
    if (std::isdigit(static_cast<unsigned char>(d[0])) && std::isdigit(static_cast<unsigned char>(d[1]))) {
      digitsOnly = std::string(d, 2) + m;
      break;
    }
  }
  ASSERT_FALSE(digitsOnly.empty());
  struct Case {
    std::string frame;
    // The last three frames hold no message between check digits and ';', or lack the ';'
    // altogether, and must be refused.
    int ok;
  } const cases[] = {
      {"4DST;", 1}, {"4dST;", 0}, {"4EST;", 0}, {digitsOnly, 1}, {"4D;", 0},
      {";", 0},     {"4D", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ok, LinkFrameCheckOk(c.frame.data(), c.frame.size())) << c.frame;
}

TEST(LinkPort, CommandGoesOutWithLowerCaseCheckDigits) {
  TestContext ctx;
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  ctx->link.counterrortimeout = 77;
  EXPECT_GT(writeLinearPort(p[1], "TU1;", 4, ctx.get()), 0);
  EXPECT_GT(writeLinearPort(p[1], "ST;", 3, ctx.get()), 0);
  char buf[32] = {};
  // Both commands are already in the pipe, so one read returns them together and also shows their
  // order. Commands carry lower-case digits, unlike the upper case demanded of replies.
  ssize_t n = ::read(p[0], buf, sizeof buf - 1);
  EXPECT_EQ("efTU1;4dST;", std::string(buf, n > 0 ? size_t(n) : 0));
  EXPECT_EQ(0, ctx->link.counterrortimeout.load());
  ::close(p[0]);
  ::close(p[1]);
  // With no descriptor nothing is written, yet the time-out restarts.
  ctx->link.counterrortimeout = 5;
  EXPECT_EQ(-1, writeLinearPort(-1, "ST;", 3, ctx.get()));
  EXPECT_EQ(0, ctx->link.counterrortimeout.load());
}

// A reply with wrong check digits still goes to the decoder, but it is no
// answer: the failures in a row go on (only an accepted reply ends them).
TEST(LinkPort, WrongCheckDigitsGoToTheDecoderAndKeepTheFailuresInARow) {
  TestContext ctx;
  works* w = ctx.get();
  LogCapture cap;
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  w->link.linFD = p[0];
  w->link.retryCount = 2;
  // 2 is the reply wait, the state the receive step must leave by itself once the ';' is in.
  w->link.linearProcessStatus = 2;
  const std::string frame = "00ST;";
  ASSERT_EQ(ssize_t(frame.size()), ::write(p[1], frame.data(), frame.size()));
  LinkRx rx;
  rx.buf[0] = 0;
  // At most one step per byte of the frame: a receiver that misses the ';' fails the checks below
  // instead of looping for ever.
  for (size_t i = 0; i < frame.size() && w->link.linearProcessStatus.load() == 2; ++i) LinkRxStep(w, &rx);
  EXPECT_EQ(3, w->link.linearProcessStatus.load());
  EXPECT_EQ(2, w->link.retryCount.load());
  EXPECT_EQ(frame, std::string(rx.buf, size_t(rx.len)));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "**** CHK ERROR!! 4d 00ST;\n"));
  // The context must not keep a descriptor number that is closed next.
  w->link.linFD = -1;
  ::close(p[0]);
  ::close(p[1]);
}

TEST(LinkPort, OpenFailureSetsTheFatalLinkMessage) {
  Sandbox sb;
  TestContext ctx;
  LogCapture cap;
  ASSERT_TRUE(SetSetupText(ctx.get(), SP_LinPort, 13, "/dev/ttyZZ9"));
  EXPECT_NE(0, OpenLinear(ctx.get()));
  EXPECT_EQ(-1, ctx->link.linFD.load());
  EXPECT_EQ(1, ctx->fatalLinkCode.load());
  EXPECT_STREQ("Linear: Unable to open device /dev/ttyZZ9", ctx->fatalLinkMsg);
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "Init Linear Port /dev/ttyZZ9"));
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "Unable to open device /dev/ttyZZ9"));
}

TEST(LinkPort, LineIsRaw115200WithTheGivenSettings) {
  LinkRig rig;
  rig.Start();
  // The link thread opens the port, so the descriptor appears some time after Start.
  ASSERT_TRUE(WaitFor([&] { return rig.w()->link.linFD.load() >= 0; }));
  termios t{};
  ASSERT_EQ(0, tcgetattr(rig.w()->link.linFD.load(), &t));
  EXPECT_EQ(B115200, cfgetispeed(&t));
  EXPECT_EQ(B115200, cfgetospeed(&t));
  // Equality, not a mask test: any input translation or flow control left on would alter or
  // swallow bytes.
  EXPECT_EQ(tcflag_t(IGNPAR), t.c_iflag);
  EXPECT_EQ(tcflag_t(0), t.c_oflag & OPOST);
  EXPECT_EQ(tcflag_t(CS8), t.c_cflag & CSIZE);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & HUPCL);
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
  // Replies end in ';' and not in a newline, so canonical mode would hold them back; echo would
  // send them to the controller again.
  EXPECT_EQ(tcflag_t(0), t.c_lflag & (ICANON | ECHO | ISIG));
  // With VMIN 1 a read is satisfied by the first byte, so a reply can be taken in byte by byte.
  EXPECT_EQ(1, t.c_cc[VMIN]);
  EXPECT_EQ(5, t.c_cc[VTIME]);
  EXPECT_EQ(0, rig.w()->fatalLinkCode.load());
}

TEST(LinkPort, UnopenedLineTimesOutEveryExchangeAndRaisesTheLinkError) {
  ManualClock clk;
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  InitErrorTable(w);
  zlog_quiet_trace(true);
  ASSERT_TRUE(SetSetupText(w, SP_LinPort, 13, "/dev/ttyZZ9"));
  std::thread link(Linear, w);
  for (uint32_t k = 1; k <= 4; ++k) {
    ASSERT_TRUE(WaitFor([&] {
      // Sending sets counterrortimeout to 0, so a value above 0 shows that the wait for this
      // sending has begun. Moving the clock before that could let the 1.5 s pass unnoticed and
      // stall the test.
      return w->link.stats.sent[CMD_ST].load() == k && w->link.linearProcessStatus.load() == 2 &&
             w->link.counterrortimeout.load() > 0;
    })) << k;
    clk.Advance_ms(1500);
  }
  // Four unanswered sendings, 6 s on the manual clock, lead to the link error, whose text names
  // the command that failed.
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrComm) == 1; }));
  ErrorDescr d;
  GetErrorDescr(w, kErrComm, &d);
  EXPECT_STREQ("Err ST", d.text);
  EXPECT_EQ(1, w->fatalLinkCode.load());
  // Stopping the program ends the thread in the middle of a reply wait.
  w->running = 0;
  link.join();
  zlog_quiet_trace(false);
}
