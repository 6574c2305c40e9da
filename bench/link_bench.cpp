// The amplifier link over a pty against an emulated controller that answers
// at once: exchanges per second and the link thread's processor time per
// exchange, beside the cadence that the 10 ms (after a status) and 20 ms
// (after any other reply) pauses of the decoder allow.
//
// Counters: exch_per_s (measured), pause_bound_per_s (the pauses alone),
// link_cpu_us (processor time of the link thread per exchange).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "amp/commands.h"
#include "core/startup.h"
#include "amp/linear.h"
#include "setup/init.h"
#include "setup/setup.h"
#include "cpu_time.h"
#include "ctrl_emu.h"
#include "platform/log.h"

namespace {

// A context as start-up leaves it, the emulator, and the link thread on its pty.
struct Station {
  Station() : setup(new std::atomic<char>[kSetupSize]) {
    zlog_quiet_trace(true);
    for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
    w = std::make_unique<works>();
    w->Kelosetup = setup.get();
    InitGlobalVar(w.get());
    InstallUnitOps(w.get());
    w->amp.cpPending = 0;
    zjsim::CtrlEmuOptions o;
    o.instant = true;
    emu = std::make_unique<zjsim::CtrlEmu>(o);
    ok = emu->start() && SetSetupText(w.get(), SP_LinPort, 13, emu->slave_path());
    if (ok) link = std::thread(Linear, w.get());
  }
  ~Station() {
    w->running = 0;
    if (link.joinable()) link.join();
    emu->stop();
  }
  std::unique_ptr<std::atomic<char>[]> setup;
  std::unique_ptr<works> w;
  std::unique_ptr<zjsim::CtrlEmu> emu;
  std::thread link;
  bool ok = false;
};

// Runs the link for each iteration's worth of exchanges; refill keeps the ring
// as the case needs it.
template <typename Refill>
void RunLink(benchmark::State& state, double pauseBound, Refill refill) {
  Station st;
  if (!st.ok) {
    state.SkipWithError("no pty for the emulated controller");
    return;
  }
  works* w = st.w.get();
  const uint64_t kPerIteration = 20;
  // Warm up until the link runs steadily.
  while (w->link.stats.exchanges.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t first = w->link.stats.exchanges.load();
  double cpu0 = ThreadCpu_s(st.link);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint64_t target = w->link.stats.exchanges.load() + kPerIteration;
    while (w->link.stats.exchanges.load() < target) {
      refill(w);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = ThreadCpu_s(st.link) - cpu0;
  double n = double(w->link.stats.exchanges.load() - first);
  state.counters["exch_per_s"] = n / wall;
  state.counters["pause_bound_per_s"] = pauseBound;
  state.counters["link_cpu_us"] = n > 0 ? cpu * 1e6 / n : 0;
  state.counters["retries"] = w->link.retryTotal.load();
  state.SetItemsProcessed(int64_t(n));
}

// Empty ring: "ST;" and "FM;" in turn, 10 ms + 20 ms per pair.
void BM_LinkIdlePoll(benchmark::State& state) {
  RunLink(state, 2.0 / 0.030, [](works*) {});
}

// A pending command after every status: the same pair cadence.
void BM_LinkQueued(benchmark::State& state) {
  RunLink(state, 2.0 / 0.030, [](works* w) {
    if (CmdRingPending(w) < 4) IncPNTIn_CMDLinear(CMD_FA, w);
  });
}

// Burst mode: pending commands back to back, 20 ms each.
void BM_LinkBurst(benchmark::State& state) {
  RunLink(state, 1.0 / 0.020, [](works* w) {
    if (CmdRingPending(w) < 10) {
      for (int i = 0; i < 10; ++i) IncPNTIn_CMDLinear(CMD_SA, w);
      w->link.burstDrain = 1;
    }
  });
}

// One command queued on a full ring from another thread than the link, with
// the controller answering (arg 1: the producer waits for the slot the link
// frees) or silenced (arg 0: refused at once, as a refresh pass must not
// stall during an outage). Counter: waited (calls that waited).
void BM_QueueOnAFullRing(benchmark::State& state) {
  Station st;
  if (!st.ok) {
    state.SkipWithError("no pty for the emulated controller");
    return;
  }
  works* w = st.w.get();
  while (w->link.stats.exchanges.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (state.range(0) == 0) {
    st.emu->inject_silence_s(3600);
    while (w->link.replying.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto _ : state) {
    state.PauseTiming();
    while (CmdRingPending(w) < kCmdRingSlots - 1 && IncPNTIn_CMDLinear(CMD_SA, w) >= 0) {
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(IncPNTIn_CMDLinear(CMD_FA, w));
  }
  state.counters["waited"] = w->link.stats.waited[CMD_FA].load();
}

// The floor under link_cpu_us on this machine: the system calls of one
// exchange on a pty (input discarded, command written, the reply waited for
// with poll and read), the far side answered at once by the same thread (its
// own calls left out) so that no wake-up is counted; arg 1 adds the 10 ms pause that follows a
// status reply, whose wake-up is most of what an exchange costs.
// Counter: cpu_us (processor time of the calling thread per exchange).
void BM_LinkSyscallFloor(benchmark::State& state) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("no pty");
    return;
  }
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  static const char kReply[] = "A5ST0000000000000000002048204800000000;";
  char buf[64];
  long n = 0;
  double far = 0;
  const double cpu0 = ThreadCpu_s();
  for (auto _ : state) {
    tcflush(slave, TCIFLUSH);
    benchmark::DoNotOptimize(::write(slave, "4dST;", 5));
    // The controller's side, not the link thread's: its time is left out.
    const double far0 = ThreadCpu_s();
    benchmark::DoNotOptimize(::read(master, buf, sizeof buf));
    benchmark::DoNotOptimize(::write(master, kReply, sizeof kReply - 1));
    far += ThreadCpu_s() - far0;
    pollfd p{slave, POLLIN, 0};
    benchmark::DoNotOptimize(::poll(&p, 1, 100));
    benchmark::DoNotOptimize(::read(slave, buf, sizeof buf));
    if (state.range(0)) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    ++n;
  }
  state.counters["cpu_us"] = n > 0 ? (ThreadCpu_s() - cpu0 - far) * 1e6 / double(n) : 0;
  ::close(master);
  ::close(slave);
}

}  // namespace

BENCHMARK(BM_LinkSyscallFloor)->Arg(0)->Arg(1)->ArgName("pause")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LinkIdlePoll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LinkQueued)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LinkBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_QueueOnAFullRing)->Arg(1)->Arg(0)->ArgName("answering")->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
