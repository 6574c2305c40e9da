// The command ring (order, full ring, many producers), the next-command
// choice in burst mode and the retry rule.
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "support/context.h"


// The 27 throwaway commands fill slots 0 to 26, so the six under test land in 27, 28, 29, 0, 1 and
// 2. An accepted command comes back as its own number.
TEST(CmdRing, FirstInFirstOutAcrossTheWrap) {
  TestContext ctx;
  works* w = ctx.get();
  // Move the indexes near the end so the next entries wrap from slot 29 to 0.
  for (int i = 0; i < 27; ++i) IncPNTIn_CMDLinear(CMD_FM, w);
  // Draining empties the ring but leaves its indexes where they are, which is what puts the next
  // entry in slot 27 rather than slot 0.
  RingDrain(w);
  const std::vector<int> in = {CMD_SA, CMD_FA, CMD_FS, CMD_AN, CMD_TS, CMD_GM};
  for (int c : in) EXPECT_EQ(c, IncPNTIn_CMDLinear(c, w));
  EXPECT_EQ(6, CmdRingPending(w));
  EXPECT_EQ(in, RingDrain(w));
  EXPECT_EQ(0, CmdRingPending(w));
  EXPECT_EQ(0, w->link.CMDLinear[27].load());  // a taken slot is set back to 0
}

TEST(CmdRing, FullRingRefusesWithoutLosingWhatIsQueued) {
  TestContext ctx;
  works* w = ctx.get();
  LogCapture cap;
  // No link thread: nobody can free a slot, so the 30th is refused at once.
  for (int i = 0; i < 29; ++i) ASSERT_EQ(CMD_SA, IncPNTIn_CMDLinear(CMD_SA, w)) << i;
  // A refusal is -1 and leaves the ring as it was: the count stays at 29 and the drain below finds
  // 29 "SA" and no "FA".
  EXPECT_EQ(-1, IncPNTIn_CMDLinear(CMD_FA, w));
  EXPECT_EQ(29, CmdRingPending(w));
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "command ring full, command 9 (FA) refused"));
  EXPECT_EQ(1u, w->link.stats.refused[CMD_FA].load());
  EXPECT_EQ(std::vector<int>(29, CMD_SA), RingDrain(w));
}

// The valid numbers have gaps, so a plain range check would not do. Number 2, for instance, is the
// value of linearProcessStatus while the link polls for a reply, and commands are started through
// that same field. Each of the nine numbers logs one line and takes no slot.
TEST(CmdRing, NumbersOutsideTheSetAreRefused) {
  TestContext ctx;
  LogCapture cap;
  for (int bad : {-1, 2, 3, 25, 26, 29, 31, 41, 1000}) EXPECT_EQ(-1, IncPNTIn_CMDLinear(bad, ctx.get())) << bad;
  EXPECT_EQ(0, CmdRingPending(ctx.get()));
  EXPECT_EQ(9, cap.count(LOG_ERR_LEVEL, "not a controller command"));
}

TEST(CmdRing, ProducerWaitsForTheLinkToFreeASlot) {
  TestContext ctx;
  works* w = ctx.get();
  for (int i = 0; i < 29; ++i) IncPNTIn_CMDLinear(CMD_SA, w);
  std::atomic<bool> go{false};
  // A stand-in for the link thread, whose controller answers, that takes one
  // entry after a while.
  std::thread link([&] {
    // Both steps must come before go is set. Without a registered link thread, or without an
    // accepted reply, the producer would be refused at once instead of waiting.
    w->link.linkThread = std::this_thread::get_id();
    LinkReplyAccepted(w);
    go = true;
    // The pause keeps the ring full until the main thread has made its call. A slot freed earlier
    // would let "FA" in without a wait, and the waited count below would stay at 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int c;
    CmdRingTake(w, &c);
  });
  while (!go) std::this_thread::yield();
  EXPECT_EQ(CMD_FA, IncPNTIn_CMDLinear(CMD_FA, w));
  link.join();
  std::vector<int> want(28, CMD_SA);
  want.push_back(CMD_FA);
  EXPECT_EQ(want, RingDrain(w));
  EXPECT_EQ(1u, w->link.stats.waited[CMD_FA].load());
  w->link.linkThread = std::thread::id();
}

// Waiting only helps while the link drains the ring: with a link thread
// whose controller gives no accepted replies (silent, unplugged, never
// opened), or whose reply is overdue, a full ring refuses at once.
TEST(CmdRing, NoProducerWaitsWhileTheLinkHasNoReplies) {
  TestContext ctx;
  works* w = ctx.get();
  LogCapture cap;
  for (int i = 0; i < 29; ++i) IncPNTIn_CMDLinear(CMD_SA, w);
  std::atomic<bool> stop{false}, ready{false};
  std::thread link([&] {  // a link thread that never frees a slot
    // With a link thread registered that is not the caller, the refusals below come from the state
    // of the link and not from the lack of a thread to free slots.
    w->link.linkThread = std::this_thread::get_id();
    ready = true;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w->link.linkThread = std::thread::id();
  });
  while (!ready) std::this_thread::yield();
  struct Case {
    const char* what;
    bool replying;
    int state;
    int64_t sinceWrite_ms;
  } const cases[] = {
      {"no reply accepted since start or the last failure", false, kLinkStPoll, 0},
      {"a failure after replies", false, kLinkStWait, 0},
      {"the reply of the command sent is overdue", true, kLinkStWait, kLinkReplyOverdue_ms + 20},
      {"silent after a controller reset", true, kLinkStSilent, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.replying) LinkReplyAccepted(w);
    else LinkReplyFailed(w);
    w->link.linearProcessStatus = c.state;
    // The time of the last write is set back instead of sleeping. The overdue case lies 20 ms past
    // the limit; the others use 0, so their refusal has to come from the reply flag or the state.
    w->link.lastWrite_us = clock_us() - c.sinceWrite_ms * 1000;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(-1, IncPNTIn_CMDLinear(CMD_FA, w));
  }
  EXPECT_EQ(0u, w->link.stats.waited[CMD_FA].load());
  // Four cases of five attempts each make 20 refusals, and none of them may count as a wait.
  EXPECT_EQ(20u, w->link.stats.refused[CMD_FA].load());
  EXPECT_EQ(29, CmdRingPending(w));
  stop = true;
  link.join();
  w->link.linearProcessStatus = kLinkStPoll;
}

// Slots are freed by the link thread, so if it waited for one it would be waiting for itself. Code
// that queues commands while decoding a reply therefore has to cope with -1.
TEST(CmdRing, TheLinkThreadItselfIsRefusedAtOnceWhenFull) {
  TestContext ctx;
  works* w = ctx.get();
  for (int i = 0; i < 29; ++i) IncPNTIn_CMDLinear(CMD_SA, w);
  int got = 0;
  std::thread link([&] {
    w->link.linkThread = std::this_thread::get_id();
    got = IncPNTIn_CMDLinear(CMD_FN, w);  // e.g. the fan control during decoding
    w->link.linkThread = std::thread::id();
  });
  link.join();
  EXPECT_EQ(-1, got);
  EXPECT_EQ(29, CmdRingPending(w));
}

// Four producers push 2000 commands each through 29 places, so the ring fills and wraps many
// times. Each producer has a command of its own, which lets the totals be checked per producer.
TEST(CmdRing, ManyProducersOneConsumerLoseNothing) {
  TestContext ctx;
  works* w = ctx.get();
  const int kCmds[4] = {CMD_SA, CMD_FA, CMD_FS, CMD_AN};
  const int kPerProducer = 2000;
  std::atomic<bool> done{false};
  std::map<int, int> taken;
  std::atomic<bool> ready{false};
  std::thread link([&] {
    w->link.linkThread = std::this_thread::get_id();
    LinkReplyAccepted(w);  // a controller that answers: full-ring producers wait
    ready = true;
    int c;
    // An empty ring ends the loop only once done is set. A producer may still add an entry between
    // the failed take and the look at done, so one more drain follows the loop.
    for (;;) {
      bool any = CmdRingTake(w, &c);
      if (any) ++taken[c];
      else if (done.load()) break;
      else std::this_thread::yield();
    }
    while (CmdRingTake(w, &c)) ++taken[c];
    w->link.linkThread = std::thread::id();
  });
  while (!ready) std::this_thread::yield();
  std::atomic<int> accepted[4] = {0, 0, 0, 0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i)
        if (IncPNTIn_CMDLinear(kCmds[p], w) == kCmds[p]) ++accepted[p];
    });
  for (auto& t : producers) t.join();
  // Set only after the producers have been joined: nothing can be queued any more, so the
  // consumer's last drain is complete. The plain map is read after the consumer is joined too.
  done = true;
  link.join();
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(accepted[p].load(), taken[kCmds[p]]) << kCmds[p];
    // Every attempt is counted once, as queued or as refused, so the two add up to 2000 even if
    // some were refused.
    EXPECT_EQ(uint32_t(kPerProducer), w->link.stats.queued[kCmds[p]].load() + w->link.stats.refused[kCmds[p]].load());
  }
}

TEST(NextCmd, BurstDrainsTheRingThenEndsTheErrorBurst) {
  TestContext ctx;
  works* w = ctx.get();
  LogCapture cap;
  IncPNTIn_CMDLinear(CMD_CP, w);
  IncPNTIn_CMDLinear(CMD_MP0, w);
  w->link.errorBurstStage = 1;
  w->link.burstDrain = 1;
  w->link.retryCount = 2;
  // The next command is started by writing its number into linearProcessStatus, and the retry
  // count left by the previous command is cleared with it.
  NextCmdPriority(w, 1);
  EXPECT_EQ(CMD_CP, w->link.linearProcessStatus.load());
  EXPECT_EQ(0, w->link.retryCount.load());
  NextCmdPriority(w, 1);
  EXPECT_EQ(CMD_MP0, w->link.linearProcessStatus.load());
  // Taking the last entry does not end the burst. Only the next call, which finds the ring empty,
  // clears burstDrain, moves the stage from 1 to 2 and returns to the status poll.
  EXPECT_EQ(1, w->link.errorBurstStage.load());
  NextCmdPriority(w, 1);
  EXPECT_EQ(1, w->link.linearProcessStatus.load());
  EXPECT_EQ(0, w->link.burstDrain.load());
  EXPECT_EQ(2, w->link.errorBurstStage.load());
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "cmd ext: 13\n"));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, ">>> ERRORI: Send All CMD for Error\n"));
  // Without burst mode the ring is left alone.
  IncPNTIn_CMDLinear(CMD_FA, w);
  NextCmdPriority(w, 1);
  EXPECT_EQ(1, w->link.linearProcessStatus.load());
  EXPECT_EQ(1, CmdRingPending(w));
}

TEST(Retry, ThreeRetriesThenTheLinkErrorOncePerHoldOff) {
  TestContext ctx;
  works* w = ctx.get();
  InitErrorTable(w);
  LogCapture cap;
  // Records which command a retry has to repeat; GestRetrayCMD puts this number back into
  // linearProcessStatus.
  LastCmdSent(w, 'F', 'A', CMD_FA);
  for (int i = 1; i <= 3; ++i) {
    w->link.linearProcessStatus = 2;
    GestRetrayCMD(w);
    EXPECT_EQ(CMD_FA, w->link.linearProcessStatus.load());
    EXPECT_EQ(i, w->link.retryCount.load());
  }
  GestRetrayCMD(w);
  EXPECT_EQ(1, w->link.linearProcessStatus.load());
  EXPECT_EQ(0, w->link.retryCount.load());
  EXPECT_EQ(1, ExistError(w, kErrComm));
  EXPECT_EQ(2000, w->link.errorHoldoff_ms.load());
  // The total counts every failure, including the fourth one that gives up, so it reads 4 after
  // three actual repeats.
  EXPECT_EQ(4, w->link.retryTotal.load());
  EXPECT_EQ(1, w->link.abandonedTotal.load());
  ErrorDescr d;
  ASSERT_EQ(0, GetErrorDescr(w, kErrComm, &d));
  EXPECT_STREQ("Comm", d.label);
  EXPECT_STREQ("Err FA", d.text);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "ERROR LINEAR: RETRAY FA (3 , 3)\n"));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "STOP RETRAY!! FA (4, 3) Restart da ST (Timer: 2000)\n"));

  // The operator clears it; a second failure within the hold-off raises nothing.
  DeleteErrore(w, kErrComm);
  LastCmdSent(w, 'S', 'T', CMD_ST);
  // Four failures make one complete abandonment. It is traced and counted as before, but the
  // running hold-off keeps the error from being raised. Nothing counts the hold-off down in this
  // test, hence the explicit 0 further on.
  for (int i = 0; i < 4; ++i) GestRetrayCMD(w);
  EXPECT_EQ(0, ExistError(w, kErrComm));
  EXPECT_EQ(2, cap.count(LOG_TRACE_STREAM, "STOP RETRAY!!"));
  EXPECT_EQ(2, w->link.abandonedTotal.load());
  // Once the hold-off has run out the error comes back.
  w->link.errorHoldoff_ms = 0;
  for (int i = 0; i < 4; ++i) GestRetrayCMD(w);
  EXPECT_EQ(1, ExistError(w, kErrComm));
  ASSERT_EQ(0, GetErrorDescr(w, kErrComm, &d));
  EXPECT_STREQ("Err ST", d.text);
}

// Switching on queues two commands, the attenuation after "MP1". Switching off queues "MP0" alone,
// with no command to take the attenuation back.
TEST(Protection, OnQueuesMp1ThenFullAttenuationOffQueuesMp0) {
  TestContext ctx;
  works* w = ctx.get();
  LogCapture cap;
  AttivaDisattivaProtezione(w, 1);
  AttivaDisattivaProtezione(w, 0);
  EXPECT_EQ((std::vector<int>{CMD_MP1, CMD_AT_FULL, CMD_MP0}), RingDrain(w));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "PROTEZIONE ON -------------\n"));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "PROTEZIONE OFF -------------\n"));
}

TEST(CommandText, ArgumentsAreFormattedAsTheControllerExpects) {
  TestContext ctx;
  works* w = ctx.get();
  // The selected antenna counts from 0 and is sent plus one, so 2 gives "SA3;". The antenna input
  // set below goes out unchanged, 3 as "AN3;".
  w->amp.selAntenna = 2;
  w->amp.freq_hz = 7100000;
  w->tuner.tuneWord = 0x00812A3Bu;
  w->set.FreqSensIn = 1;
  // The period is sent in tens, as four digits: 250 becomes 0025, which after the leading 1 gives
  // "FS10025;".
  w->set.FreqPeriodTime = 250;
  w->amp.antennaInput = 3;
  // The four thresholds are sent one after the other without separators, so each is padded to four
  // digits: 12 goes out as 0012.
  w->amp.threshold[0] = 12;
  w->amp.threshold[1] = 4095;
  w->amp.threshold[2] = 1500;
  w->amp.threshold[3] = 3700;
  w->tables.fanSent_pct = 40;
  w->amp.filterMask = 0x2c;
  w->set.GMpar1 = 2;
  w->set.GMpar2 = 100;
  {
    // The text is a char array and is written under its mutex; the inner block releases the lock
    // before the formatting calls begin.
    std::lock_guard<std::mutex> lk(w->amp.textMut);
    std::snprintf(w->amp.generalSettings, sizeof w->amp.generalSettings, "0100000000");
  }
  struct Case {
    int num;
    const char* text;
  } const cases[] = {
      {CMD_VSM, "VSM;"},        {CMD_SA, "SA3;"},
      {CMD_FA, "FA00007100000;"}, {CMD_MT1, "MT100812A3B;"},
      {CMD_FS, "FS10025;"},     {CMD_CP, "CPFFFF;"},
      {CMD_AN, "AN3;"},         {CMD_TS, "TS0012409515003700;"},
      {CMD_FN, "FN1040;"},      {CMD_PS, "PS0001100000000000;"},
      {CMD_SF, "SF300002c;"},   {CMD_GM, "GM00020100;"},
      {CMD_GS_QUERY, "GS;"},    {CMD_ER2, "ER0002;"},
      {CMD_MR1, "MR1;"},        {CMD_MR0, "MR0;"},
  };
  char buf[64];
  for (const Case& c : cases) {
    ASSERT_GT(FormatLinearCmd(w, c.num, buf, sizeof buf), 0) << c.num;
    EXPECT_STREQ(c.text, buf) << c.num;
  }
  // "GS" with a text sets bit 1 of its second character for the Generic interface only.
  w->tables.modeWorkIdx = 0;
  // The second character '1' becomes '3' (1 with bit 1 set). Only the outgoing text changes: the
  // call for the other interface below still yields "01" from the same stored settings.
  FormatLinearCmd(w, CMD_GS_SET, buf, sizeof buf);
  EXPECT_STREQ("GS0300000000;", buf);
  w->tables.modeWorkIdx = 1;
  FormatLinearCmd(w, CMD_GS_SET, buf, sizeof buf);
  EXPECT_STREQ("GS0100000000;", buf);
  // A text that would not fit is never sent cut short.
  char small[6];
  // "FA00007100000;" needs 14 characters and a terminator, far more than the 6 bytes here, so the
  // result is -1 and not a shortened length.
  EXPECT_EQ(-1, FormatLinearCmd(w, CMD_FA, small, sizeof small));
}
