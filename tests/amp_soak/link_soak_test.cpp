// Soak of the amplifier link: the real link thread against the emulated
// controller, several producers queuing commands, 10% of the replies dropped
// and 5% corrupted. Length from ZJ_SOAK_SECONDS (default 600).
#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "amp/commands.h"
#include "alarms/errors.h"
#include "amp/link_rig.h"

namespace {

int SoakSeconds() {
  const char* s = std::getenv("ZJ_SOAK_SECONDS");
  int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 600;
}

// Commands the producers queue, with the text each one goes out as (their
// arguments stay fixed during the soak).
struct Producible {
  int num;
  const char* text;
};
const Producible kSet[] = {
    {CMD_VSM, "VSM;"},        {CMD_SA, "SA1;"},      {CMD_FA, "FA00014070000;"},
    {CMD_MT_QUERY, "MT;"},    {CMD_FS, "FS00001;"},  {CMD_AN, "AN0;"},
    {CMD_TS, "TS4095409515003700;"}, {CMD_PS, "PS0001100000000000;"}, {CMD_GM, "GM00020100;"},
    {CMD_GS_QUERY, "GS;"},    {CMD_ER0, "ER0000;"},
};

}  // namespace

TEST(LinkSoak, FaultyRepliesManyProducers) {
  const int seconds = SoakSeconds();
  // The link's clock moves only to expire the wait of a reply the emulator
  // has dropped: the time-out path runs exactly as it would, without the
  // soak sitting through 1.5 s of silence for every lost reply.
  ManualClock clk;
  LinkRig rig;
  works* w = rig.w();
  InitErrorTable(w);
  rig.Start();
  ASSERT_TRUE(rig.WaitCmds(2));

  std::atomic<bool> stop{false}, stopPump{false};
  std::thread pump([&] {
    uint64_t handled = 0;
    while (!stopPump.load()) {
      uint64_t dropped = rig.emu.counters().dropped;
      // A dropped reply holds the link in the wait for it, polling.
      if (dropped > handled && w->link.linearProcessStatus.load() == 2 &&
          w->link.counterrortimeout.load() > 0) {
        handled = dropped;
        clk.Advance_ms(kLinkReplyTimeout_ms);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Fault injection: for each command the controller receives, the next reply
  // is dropped with 10% and corrupted with 5% (wrong check digits or line
  // noise in front of it).
  std::thread injector([&] {
    std::mt19937 rng(20240501);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    uint64_t seen = rig.emu.counters().commands;
    while (!stop.load()) {
      uint64_t now = rig.emu.counters().commands;
      for (; seen < now; ++seen) {
        double r = u(rng);
        if (r < 0.10) rig.emu.inject_drop(1);
        else if (r < 0.125) rig.emu.inject_bad_crc(1);
        else if (r < 0.15) rig.emu.inject_garbage_prefix(3);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });

  std::atomic<uint32_t> accepted[kLinkCmdCount] = {};
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([&, p] {
      std::mt19937 rng(1000 + p);
      std::uniform_int_distribution<int> pick(0, int(std::size(kSet)) - 1);
      std::uniform_int_distribution<int> pause(20, 400);
      std::uniform_int_distribution<int> burst(0, 40);
      while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
        int n = burst(rng) == 0 ? 4 : 1;  // now and then a group sent back to back
        for (int i = 0; i < n; ++i) {
          int c = kSet[pick(rng)].num;
          if (IncPNTIn_CMDLinear(c, w) == c) accepted[c].fetch_add(1);
        }
        if (n > 1) w->link.burstDrain = 1;
      }
    });

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : producers) t.join();
  injector.join();
  rig.emu.inject_drop(0);

  // Drain: every queued command is taken, and each one taken has ended.
  auto settled = [&] {
    if (CmdRingPending(w) != 0) return false;
    for (const Producible& p : kSet) {
      const LinkStats& s = w->link.stats;
      if (s.taken[p.num].load() != s.answered[p.num].load() + s.abandoned[p.num].load()) return false;
    }
    return true;
  };
  bool drained = WaitFor(settled, 180000) && rig.WaitStatusPolls(2);
  stopPump = true;
  pump.join();
  rig.Stop();
  ASSERT_TRUE(drained);

  const LinkStats& s = w->link.stats;
  std::map<std::string, int> wire;
  for (const zjsim::CtrlCmdRecord& r : rig.emu.records()) {
    EXPECT_TRUE(r.crc_ok) << r.text;
    ++wire[r.text];
  }
  std::set<std::string> allowed = {"ST;", "FM;"};
  uint32_t total = 0;
  for (const Producible& p : kSet) {
    allowed.insert(p.text);
    uint32_t q = accepted[p.num].load();
    total += q;
    EXPECT_EQ(q, s.queued[p.num].load()) << p.text;
    EXPECT_EQ(q, s.taken[p.num].load()) << p.text;
    EXPECT_EQ(q, s.answered[p.num].load() + s.abandoned[p.num].load()) << p.text;
    // Each one taken went out at least once and at most four times.
    uint32_t sent = uint32_t(wire[p.text]);
    EXPECT_EQ(s.sent[p.num].load(), sent) << p.text;
    EXPECT_GE(sent, q) << p.text;
    EXPECT_LE(sent, 4 * q) << p.text;
  }
  // Nothing went out that nobody asked for.
  for (const auto& [text, n] : wire) EXPECT_TRUE(allowed.count(text)) << text << " x" << n;
  for (int c = 0; c < kLinkCmdCount; ++c) {
    bool produced = false;
    for (const Producible& p : kSet) produced |= p.num == c;
    if (!produced) {
      EXPECT_EQ(0u, s.queued[c].load()) << c;
    }
  }
  EXPECT_GT(total, uint32_t(seconds));  // the soak did real work
  zjsim::CtrlEmuCounters ec = rig.emu.counters();
  EXPECT_GT(ec.dropped, 0u);
  EXPECT_EQ(0u, ec.bad_crc);
  std::printf("soak %d s: %u commands queued, %lu exchanges, %lu dropped, %d retries, %d abandoned, %lu check errors\n",
              seconds, total, static_cast<unsigned long>(s.exchanges.load()), static_cast<unsigned long>(ec.dropped),
              w->link.retryTotal.load(), w->link.abandonedTotal.load(),
              static_cast<unsigned long>(s.crcErrors.load()));
}
