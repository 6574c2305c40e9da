// The button thread asleep while its keys are at rest (a back-end with key
// edges: the chip lines, here over the simulated block): when it may sleep,
// that the board monitor polls keep their period across the sleep, and the
// real thread sleeping at rest yet taking a press at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board_monitor.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "gpio_rig.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "ui/keys.h"

namespace {

struct ChipRig : GpioRig {
  void SetUp() override {
    backend = "gpiochip:sim:";
    GpioRig::SetUp();
  }
};

TEST_F(ChipRig, RestsOnlyWithEveryKeyReleasedAndNoBusCommandWaiting) {
  ASSERT_NE(port.ops->waitKeys, nullptr);
  EXPECT_FALSE(GpioKeysAtRest(w, &b));  // nothing reported yet
  Passes(1);
  EXPECT_TRUE(GpioKeysAtRest(w, &b));
  mon->press(3);
  Passes(1);
  EXPECT_FALSE(GpioKeysAtRest(w, &b));  // read down, not yet accepted
  PassUntil(3, 0);
  EXPECT_FALSE(GpioKeysAtRest(w, &b));
  mon->release(3);
  Passes(1);
  EXPECT_FALSE(GpioKeysAtRest(w, &b));  // read up, still accepted down
  PassUntil(3, 1);
  EXPECT_TRUE(GpioKeysAtRest(w, &b));
  ASSERT_EQ(g_keyEvents.size(), 1u);
  w->monitor.monitorCmd = 0x95;  // a request from another thread goes out first
  EXPECT_FALSE(GpioKeysAtRest(w, &b));
  // A key that bounced without being accepted needs no pass while it reads up.
  w->monitor.monitorCmd = kMonitorNone;
  mon->press(4);
  Passes(2);
  mon->release(4);
  Passes(1);
  EXPECT_TRUE(GpioKeysAtRest(w, &b));
  EXPECT_EQ(b.noise[3], 2);
}

// A wake from another thread (a key posted by the web panel) that lands
// while the button thread is on its way into the sleep: the sleep must end
// at once, never stand until its time-out (the next monitor poll).
TEST_F(ChipRig, AWakeRacingTheSleepIsNeverSleptThrough) {
  ASSERT_NE(port.wake, nullptr);
  Passes(2);
  ASSERT_TRUE(GpioKeysAtRest(w, &b));
  constexpr int kRounds = 2000;
  constexpr int64_t kTimeout_us = 1000000;  // far past any delay of the poster's wake
  constexpr int kEnough = 3;                // slept-through sleeps that end the test early
  std::atomic<int> go{-1};
  std::thread poster([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (go.load(std::memory_order_acquire) < i) {}  // the waiter is about to sleep
      port.wake(port.ctx);
    }
  });
  int sleptThrough = 0, i = 0;
  for (; i < kRounds && sleptThrough < kEnough; ++i) {
    GpioPass(w, &port, &b);  // reads the keys, as the pass before a sleep does
    const auto t0 = std::chrono::steady_clock::now();
    go.store(i, std::memory_order_release);
    EXPECT_TRUE(port.ops->waitKeys(port.ctx, kTimeout_us));
    if (std::chrono::steady_clock::now() - t0 >= std::chrono::microseconds(kTimeout_us)) ++sleptThrough;
  }
  go.store(kRounds, std::memory_order_release);  // lets the poster run out its rounds
  poster.join();
  EXPECT_EQ(sleptThrough, 0) << "in the first " << i << " wakes";
}

// A bus command another thread writes while the keys rest (the remote
// start) ends the sleep: it goes out on the next pass, not at the next poll.
TEST_F(ChipRig, ABusCommandFromAnotherThreadEndsTheSleep) {
  mon->start();
  Passes(1);  // the start-up's version read
  ASSERT_TRUE(GpioKeysAtRest(w, &b));
  {
    std::lock_guard<std::mutex> lk(w->monitor.postedMut);
    w->monitor.keyPort = &port;  // as the running thread registers it
  }
  constexpr int kLeft = 5000;  // idle passes to the next poll: a sleep of 10 s
  w->monitor.monitorCountdown = kLeft;
  gpiosim::Block* blk = mon->block();
  const uint32_t waits = blk->keyWaits.load();
  std::thread remote([&] {
    while (blk->keyWaits.load() == waits) std::this_thread::yield();  // the sleep has begun
    MonitorRequest(w, kMonitorRemoteOn);
  });
  GpioWaitKeys(w, &port);
  remote.join();
  // Woken, not slept to the poll (which would leave the countdown at 0; the
  // manual clock stood still, so no idle pass is taken off).
  EXPECT_EQ(w->monitor.monitorCountdown.load(), kLeft);
  EXPECT_FALSE(GpioKeysAtRest(w, &b));
  Passes(1);
  EXPECT_EQ(mon->commands(), (std::vector<uint8_t>{kMonitorVersion, kMonitorRemoteOn}));
  std::lock_guard<std::mutex> lk(w->monitor.postedMut);
  w->monitor.keyPort = nullptr;
}

// A back-end whose wait moves the manual clock and reports an edge or not.
struct FakeWait {
  int64_t sleep_us;
  bool edge;
  int64_t asked_us = -1;
};
FakeWait g_wait{};
const GpioOps kWaitOps = {"wait", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          [](void*, int64_t timeout_us) {
                            g_wait.asked_us = timeout_us;
                            clock_advance_us(g_wait.edge ? g_wait.sleep_us : timeout_us);
                            return g_wait.edge;
                          }};

TEST(KeyWait, ThePollScheduleCountsTheIdlePassesTheSleepStoodFor) {
  struct Case {
    int left;          // countdown after the pass
    bool edge;
    int64_t sleep_us;  // until the edge
    int64_t asked_us;  // the sleep asked for: to the pass that issues the poll
    int after;         // countdown once awake
  } cases[] = {
      {200, false, 0, 402000, 0},       // slept to the poll: the next pass issues it
      {0, false, 0, 2000, 0},           // the poll is due on the very next pass
      {200, true, 100000, 402000, 150},  // a key after 100 ms: 50 idle passes gone
      {200, true, 1000, 402000, 200},   // a key within the pause: no idle pass
      {10, true, 30000, 22000, 0},      // woken late: the poll goes out at once
  };
  clock_use_manual(true);
  TestContext ctx;
  GpioPort port{&kWaitOps, nullptr};
  for (const Case& c : cases) {
    g_wait = FakeWait{c.sleep_us, c.edge};
    ctx->monitor.monitorCountdown = c.left;
    GpioWaitKeys(ctx.get(), &port);
    EXPECT_EQ(g_wait.asked_us, c.asked_us) << c.left << " " << c.sleep_us;
    EXPECT_EQ(ctx->monitor.monitorCountdown.load(), c.after) << c.left << " " << c.sleep_us;
  }
  clock_use_manual(false);
}

// Waits (real time, generously) until done() holds.
template <class F>
bool WaitUntil(F done, int timeout_ms = 10000) {
  for (int i = 0; i < timeout_ms / 2; ++i) {
    if (done()) return true;
    sleep_ms(2);
  }
  return done();
}

TEST(KeyWaitThread, SleepsWhileTheKeysRestAndTakesAPressAtOnce) {
  Sandbox sb;
  TestContext w;
  plat_settings().gpio = "gpiochip:sim:/gpio.sim";
  zjsim::BoardMonitor mon(sb.path("/gpio.sim"));
  ASSERT_TRUE(mon.ok());
  mon.set_version(0x34);
  mon.start();
  SetSetupFlag(w.get(), SP_EnableGPIO, '1');
  LogCapture quiet;
  StartThreadGPIO(w.get());
  ASSERT_TRUE(ThreadStarted(TH_GPIO));
  gpiosim::Block* blk = mon.block();
  ASSERT_TRUE(WaitUntil([&] { return w->monitor.reply[0] == 0x34 && blk->keyWaits.load() > 0; }));

  // At rest: a few passes for the polls (6 key reads and 12 reply bits each),
  // not one every 2 ms (about 150 passes, 900 key reads, in 300 ms).
  const uint32_t reads = blk->levelReads.load();
  sleep_ms(300);
  EXPECT_LE(blk->levelReads.load() - reads, 3u * 18u);

  // SET on the work screen opens the menu list; the polls go on.
  const size_t polls = mon.commands().size();
  mon.press(5);
  sleep_ms(80);
  mon.release(5);
  EXPECT_TRUE(WaitUntil([&] { return w->screen.menuState == kStMenuList; }));
  EXPECT_TRUE(mon.wait_commands(polls + 2, 10000));

  w->running = 0;
  EXPECT_TRUE(JoinThreadKind(TH_GPIO));
  mon.stop();
}

}  // namespace
