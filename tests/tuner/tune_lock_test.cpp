// The tune-word lock under contention: every read-modify-write stays whole
// and every waiter is woken by a release (a lost wake-up hangs this test).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

}  // namespace
