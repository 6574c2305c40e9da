// The CAT follower against the emulated FT-817: replies, refusals, time-outs,
// noise and an unplugged radio, with the real thread and termios on a pty.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "radio/cat_serial.h"
#include "radio_rig.h"

namespace {

struct CatReplyCase {
  uint8_t b[5];
  uint32_t hz;  // 0: refused, the frequency stays
};

// The decoding of a five-byte reply, frequency from BCD digits in 10 Hz steps.
TEST(CatDecode, RepliesGiveTheirFrequencyOrAreRefused) {
  const CatReplyCase cases[] = {
      {{0x01, 0x42, 0x34, 0x56, 0x01}, 14234560}, {{0x00, 0x35, 0x00, 0x00, 0x00}, 3500000},
      {{0x99, 0x99, 0x99, 0x99, 0x00}, 999999990}, {{0x01, 0x4A, 0x00, 0x00, 0x00}, 0},
      {{0x01, 0x42, 0x00, 0x9A, 0x00}, 0},          {{0xA0, 0x00, 0x00, 0x00, 0x00}, 0},
  };
  for (const auto& c : cases) {
    TestContext ctx;
    ctx->radio.catFreq_hz = 7000000;
    ctx->radio.lastCommandSent = 3;
    LogCapture cap;
    DecodeCatSerialCmd(ctx.get(), c.b, 5);
    EXPECT_EQ(ctx->radio.catFreq_hz.load(), c.hz ? c.hz : 7000000u) << std::hex << int(c.b[1]);
    EXPECT_EQ(cap.has(LOG_TRACE_STREAM, "CAT FT817 freq not decoded"), c.hz == 0);
    EXPECT_EQ(ctx->radio.lastCommandSent.load(), 0);
  }
  // Without a request in flight a reply changes nothing.
  TestContext ctx;
  const uint8_t b[5] = {0x01, 0x42, 0x34, 0x56, 0};
  DecodeCatSerialCmd(ctx.get(), b, 5);
  EXPECT_EQ(ctx->radio.catFreq_hz.load(), 0u);
  EXPECT_EQ(VerifyByteFreq(0x99), 0);
  EXPECT_EQ(VerifyByteFreq(0x9A), 1);
  EXPECT_EQ(VerifyByteFreq(0xA9), 1);
}

struct Follower : ::testing::Test {
  RadioRig rig;
  works* w = rig.w();
  // Every frequency the follower took while waiting, to show none was made up.
  std::set<uint32_t> seen;

  // The frequencies seen but 0, which the test sees only when it looks
  // before the first reply.
  std::set<uint32_t> Taken() const {
    std::set<uint32_t> t = seen;
    t.erase(0);
    return t;
  }

  bool WaitFreq(uint32_t hz, int ms = 10000) {
    return WaitFor([&] {
      seen.insert(w->radio.catFreq_hz.load());
      return w->radio.catFreq_hz.load() == hz;
    }, ms);
  }
};

TEST_F(Follower, FollowsTheRadioAndRefusesNonBcdReplies) {
  rig.ft817.set_frequency_hz(14234560);
  rig.StartFollower();
  ASSERT_TRUE(WaitFreq(14234560));
  rig.ft817.set_frequency_hz(3500000);
  ASSERT_TRUE(WaitFreq(3500000));

  LogCapture cap;
  rig.ft817.inject_non_bcd(1000000);
  rig.ft817.set_frequency_hz(21000000);
  ASSERT_TRUE(WaitFor([&] { return cap.count(LOG_TRACE_STREAM, "CAT FT817 freq not decoded") >= 3; }));
  EXPECT_EQ(w->radio.catFreq_hz.load(), 3500000u);
  rig.ft817.inject_non_bcd(0);
  ASSERT_TRUE(WaitFreq(21000000));
  EXPECT_EQ(Taken(), (std::set<uint32_t>{14234560, 3500000, 21000000}));
}

// Three bytes, then silence: the time-out line, the bytes dropped, and the
// request sent again after the pause; the next reply is whole again.
TEST_F(Follower, AReplyCutShortTimesOutAndTheRequestIsSentAgain) {
  rig.ft817.set_frequency_hz(7074000);
  rig.StartFollower();
  ASSERT_TRUE(WaitFreq(7074000));
  LogCapture cap;
  rig.ft817.inject_short(1);
  rig.ft817.set_frequency_hz(14074000);
  ASSERT_TRUE(WaitFor([&] { return cap.has(LOG_TRACE_STREAM, "TIMEOUT SERIAL CAT!!!!"); }, 10000));
  const uint64_t at_timeout = rig.ft817.requests();
  ASSERT_TRUE(WaitFreq(14074000));
  EXPECT_GT(rig.ft817.requests(), at_timeout) << "a new request after the time-out";
  EXPECT_EQ(Taken(), (std::set<uint32_t>{7074000, 14074000}));
}

// A silent radio: the follower keeps asking, about once every 2.5 s, and keeps its frequency.
TEST_F(Follower, ASilentRadioKeepsTheLastFrequency) {
  rig.ft817.set_frequency_hz(10120000);
  rig.StartFollower();
  ASSERT_TRUE(WaitFreq(10120000));
  LogCapture cap;
  rig.ft817.set_silent(true);
  const uint64_t before = rig.ft817.requests();
  ASSERT_TRUE(WaitFor([&] { return rig.ft817.requests() >= before + 2; }, 15000));
  EXPECT_GE(cap.count(LOG_TRACE_STREAM, "TIMEOUT SERIAL CAT!!!!"), 1);
  EXPECT_EQ(w->radio.catFreq_hz.load(), 10120000u);
  // The silence is marked for the panel and logged once, however long it lasts.
  EXPECT_EQ(w->radio.catSilent.load(), 1);
  EXPECT_EQ(cap.count(LOG_ERR_LEVEL, "does not answer"), 1);
  rig.ft817.set_silent(false);
  // The mark drops just before its line is logged: wait for the line.
  ASSERT_TRUE(WaitFor([&] { return cap.has(LOG_INFO_LEVEL, "answers again"); }, 15000));
  EXPECT_EQ(w->radio.catSilent.load(), 0);
}

// Bursts of noise on the line never become a frequency.
TEST_F(Follower, NoiseOnTheLineNeverBecomesAFrequency) {
  rig.ft817.set_frequency_hz(18100000);
  rig.StartFollower();
  ASSERT_TRUE(WaitFreq(18100000));
  for (int i = 0; i < 20; ++i) {
    rig.ft817.inject_junk(i % 2 ? 7 : 13);
    const uint64_t r = rig.ft817.requests();
    ASSERT_TRUE(WaitFor([&] {
      seen.insert(w->radio.catFreq_hz.load());
      return rig.ft817.requests() >= r + 2;
    }, 15000));
  }
  rig.ft817.set_frequency_hz(24900000);
  ASSERT_TRUE(WaitFreq(24900000));
  EXPECT_EQ(Taken(), (std::set<uint32_t>{18100000, 24900000}));
}

// Unplugged: the port is closed while the path is gone; plugged back, the
// follower opens it again and follows the radio.
TEST_F(Follower, AnUnpluggedRadioIsOpenedAgainWhenItReturns) {
  rig.ft817.set_frequency_hz(28500000);
  rig.StartFollower();
  ASSERT_TRUE(WaitFreq(28500000));
  rig.ft817.unplug();
  EXPECT_FALSE(rig.sb.exists(kCatDev));
  ASSERT_TRUE(WaitFor([&] { return w->radio.catFD.load() == -1; }));
  EXPECT_EQ(w->radio.catSilent.load(), 1);  // the panel marks the radio as not answering
  rig.ft817.set_frequency_hz(50100000);
  ASSERT_TRUE(rig.ft817.plug());
  ASSERT_TRUE(WaitFreq(50100000));
  EXPECT_EQ(w->radio.catSilent.load(), 0);
  EXPECT_EQ(OpenDescriptorsOn(rig.sb.path(kCatDev)), 1);
  EXPECT_EQ(w->fatalLinkCode.load(), 0);
}

// A port that cannot be opened puts up the link-error screen of code 2.
TEST_F(Follower, AMissingPortShowsTheLinkErrorScreen) {
  LogCapture cap;
  SetSetupFlag(w, SP_CatFollowerRun, '1');
  StartThreadCATserial(w);
  JoinThreadKind(TH_CATSER);
  EXPECT_EQ(w->fatalLinkCode.load(), 2);
  EXPECT_STREQ(w->fatalLinkMsg, "CAT: Unable to open device /dev/ttyUSB2");
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "Unable to open device /dev/ttyUSB2"));
  EXPECT_EQ(w->radio.catFD.load(), -1);
}

}  // namespace
