// The board monitor bus: the poll schedule, the reply slots, a request that
// arrives during a transaction, and the readings on the screens.
#include <cstdio>
#include <mutex>

#include "setup/setup.h"
#include "display/framebuffer.h"
#include "gpio_rig.h"
#include "amp/readings.h"
#include "platform/log.h"
#include "ui/menu.h"
#include "ui/screens.h"

struct MonitorBus : GpioRig {
  void SetUp() override {
    GpioRig::SetUp();
    mon->set_version(0x21);
    mon->set_reading(1, 141);
    mon->set_reading(2, 177);
    mon->set_reading(3, 163);
    mon->start();
  }
  // Runs passes; returns the pass index of each command the monitor received.
  std::vector<int> PassesSeeing(int n, std::vector<uint8_t>* cmds) {
    std::vector<int> at;
    size_t seen = mon->commands().size();
    for (int p = 0; p < n; ++p) {
      Passes(1);
      std::vector<uint8_t> c = mon->commands();
      for (; seen < c.size(); ++seen) {
        at.push_back(p);
        cmds->push_back(c[seen]);
      }
    }
    return at;
  }
};

TEST_F(MonitorBus, PollsEvery201IdlePassesInACycleOfFiveSlotsAndFillsTheReplySlots) {
  std::vector<uint8_t> cmds;
  std::vector<int> at = PassesSeeing(1010, &cmds);
  // Start-up's version request, then the cycle: version, 12 V, 15 V, supply, nothing.
  EXPECT_EQ(cmds, (std::vector<uint8_t>{0xB0, 0xB0, 0xD1, 0xD2, 0xD3, 0xB0}));
  EXPECT_EQ(at, (std::vector<int>{0, 1, 202, 403, 604, 1006}));
  EXPECT_EQ(w->monitor.reply[0], 0x21);
  EXPECT_EQ(w->monitor.reply[1], 141);
  EXPECT_EQ(w->monitor.reply[2], 177);
  EXPECT_EQ(w->monitor.reply[3], 163);
  EXPECT_EQ(w->monitor.monitorCmd, kMonitorNone);
}

TEST_F(MonitorBus, ARequestLandsInSlotCommandAndThreeUntilThePollOverwritesIt) {
  std::vector<uint8_t> cmds;
  PassesSeeing(2, &cmds);  // both version requests
  w->monitor.monitorCmd = 0x95;  // remote threads started
  PassesSeeing(1, &cmds);
  EXPECT_EQ(cmds.back(), 0x95);
  EXPECT_EQ(w->monitor.reply[1], 0x95);
  PassesSeeing(210, &cmds);
  EXPECT_EQ(cmds.back(), 0xD1);
  EXPECT_EQ(w->monitor.reply[1], 141);
}

TEST_F(MonitorBus, WithoutAMonitorTheTwelveBitsReadAreStoredAsTheyCome) {
  mon->stop();
  Passes(1);
  // An idle data line reads high: all ones.
  EXPECT_EQ(w->monitor.reply[0], 0xFF);
  EXPECT_EQ(w->monitor.monitorCmd, kMonitorNone);
}

// A back-end that forwards to the simulated block and, in the middle of the
// first bus transaction, has another thread's request written.
struct InjectingPort {
  GpioPort inner;
  works* w;
  uint8_t request;
  bool done = false;
};

TEST_F(MonitorBus, ARequestWrittenDuringATransactionStillGoesOut) {
  static InjectingPort inj;
  inj = InjectingPort{port, w, 0x85};
  static const GpioOps ops = {
      "inject",
      [](void* c, int pin, int fn) { auto* i = static_cast<InjectingPort*>(c); i->inner.ops->setFunction(i->inner.ctx, pin, fn); },
      [](void* c, uint32_t m) { auto* i = static_cast<InjectingPort*>(c); i->inner.ops->writeSet(i->inner.ctx, m); },
      [](void* c, uint32_t m) { auto* i = static_cast<InjectingPort*>(c); i->inner.ops->writeClear(i->inner.ctx, m); },
      [](void* c) { auto* i = static_cast<InjectingPort*>(c); return i->inner.ops->readLevel(i->inner.ctx); },
      [](void* c, uint32_t v) { auto* i = static_cast<InjectingPort*>(c); i->inner.ops->writePud(i->inner.ctx, v); },
      [](void* c, uint32_t m) { auto* i = static_cast<InjectingPort*>(c); i->inner.ops->writePudClock(i->inner.ctx, m); },
      [](void* c, int us) {
        auto* i = static_cast<InjectingPort*>(c);
        i->inner.ops->waitUs(i->inner.ctx, us);
        if (!i->done) {
          i->done = true;
          i->w->monitor.monitorCmd = i->request;  // "OFF HW" from the menu thread
        }
      },
      [](void*) {}, nullptr};
  GpioPort p{&ops, &inj};
  GpioPass(w, &p, &b);  // start-up's version request, with the switch-off written meanwhile
  EXPECT_EQ(w->monitor.monitorCmd, 0x85);
  GpioPass(w, &p, &b);
  EXPECT_EQ(mon->commands(), (std::vector<uint8_t>{0xB0, 0x85}));
  EXPECT_TRUE(mon->power_off_requested());
  EXPECT_EQ(w->monitor.reply[1], 0x85);
}

TEST_F(MonitorBus, TheReadingsAppearInVoltsOnTheInformationPageAndTheStatusStrip) {
  std::vector<uint8_t> cmds;
  PassesSeeing(610, &cmds);
  ASSERT_EQ(w->monitor.reply[3], 163);
  InitMenuKelo(w);
  w->amp.cpPending = 0;
  SetSetupFlag(w, SP_XcvrLinkRun, '1');
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  ASSERT_NE(fb, nullptr);
  w->fb = fb;
  auto compose = [&] {
    std::lock_guard<std::mutex> lk(fb->frameMut);
    LoadButtons(w, ctx.params);
  };
  // 60 W unit: raw x 3.3 x 118 / 255 / 18 volts.
  w->screen.screenFlags = kScrInfoPage;
  compose();
  EXPECT_TRUE(ScreensHasText(w, "ver. 21, V12: 12.0V, V15: 15.0V, Vamp: 13.8V"));
  w->screen.screenFlags = 0;
  compose();
  EXPECT_TRUE(ScreensHasText(w, "PA Voltage: 13.8V       Current: 00.0A"));
  char want[64];
  std::snprintf(want, sizeof want, "%04.01f", CalvTensVadcAmp(w, 163));
  EXPECT_STREQ(want, "13.8");
  w->fb = nullptr;
  fbFree(fb);
}
