// The tune-word lock under contention: every read-modify-write stays whole
// and every waiter is woken by a release (a lost wake-up hangs this test);
// no holder waits for the link thread, which takes the lock to send a word.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "amp/commands.h"
#include "support/context.h"
#include "tuner/tune_word.h"

namespace {

TEST(TuneLock, ContendingThreadsKeepEachSequenceWholeAndAllFinish) {
  TestContext ctx;
  works* w = ctx.get();
  constexpr int kThreads = 4, kRounds = 5000;
  long counter = 0;  // guarded by the tune-word lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        WaitSemaforoTuneval(w);
        const long v = counter;
        if (i % 64 == 0) std::this_thread::yield();  // let the others queue on the held lock
        counter = v + 1;
        StopSemaforoTuneval(w);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, long(kThreads) * kRounds);
  EXPECT_EQ(w->tuner.lock.load(), 0);
}

// A manual step finding the ring full waits for the link thread to take a
// command; the link thread needs the tune-word lock for the tune words it
// sends, so the step must not hold that lock while it waits.
TEST(TuneLock, AManualStepWaitingOnAFullRingDoesNotHoldTheLock) {
  TestContext ctx;
  works* w = ctx.get();
  for (int i = 0; i < kCmdRingSlots - 1; ++i) ASSERT_EQ(CMD_SA, IncPNTIn_CMDLinear(CMD_SA, w));
  std::atomic<bool> draining{false};
  bool lockFreeWhileWaiting = false;
  // A stand-in for the link thread with an answering controller.
  std::thread link([&] {
    w->link.linkThread = std::this_thread::get_id();
    LinkReplyAccepted(w);
    draining = true;
    while (w->link.stats.waited[CMD_MT1].load() == 0) std::this_thread::yield();
    lockFreeWhileWaiting = w->tuner.lock.load() == 0;
    WaitSemaforoTuneval(w);  // as for sending a tune word
    StopSemaforoTuneval(w);
    int c;
    CmdRingTake(w, &c);
  });
  while (!draining) std::this_thread::yield();
  TuneWordManualStep(w, 1, +1);
  link.join();
  w->link.linkThread = std::thread::id();
  EXPECT_TRUE(lockFreeWhileWaiting);
  EXPECT_EQ(1u, w->link.stats.queued[CMD_MT1].load());
  EXPECT_EQ(1, w->tuner.capC.load());
}

}  // namespace
