// A band change end to end: the emulated controller's frequency counter
// moves (Generic interface), the refresh loop's reaction queues the band
// commands, and the link writes them. Over 100 changes across the bands:
// the delay from the counter's change to the last band command taken by the
// link, in milliseconds, refresh passes and link exchanges, beside the goal
// (2 refresh passes + the exchanges of the commands queued).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "amp/commands.h"
#include "core/startup.h"
#include "bench_sandbox.h"
#include "amp/linear.h"
#include "setup/init.h"
#include "setup/setup.h"
#include "ctrl_emu.h"
#include "meter/refresh.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "state/radio_state.h"
#include "tables/band_table.h"
#include "radio/interface.h"
#include "tables/config_table.h"
#include "tables/filter_table.h"

namespace {

constexpr int kPass_ms = 10;  // refresh period
constexpr int kChanges = 100;

void BM_BandChangeToController(benchmark::State& state) {
  zlog_quiet_trace(true);
  char dir[] = "/tmp/zj-bandbench.XXXXXX";
  std::string root;
  // Off the unit: nothing is remounted, no machine command runs.
  if (!BenchSandbox(dir, &root)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  BenchPut(root, "/opt/set/antenna_b1.txt",
      "!Gen\n160m 1800000 2000000 1 1 0 1 60.0\n40m 7000000 7300000 1 2 0 2 60.0\n"
      "20m 14000000 14350000 1 1 1 0 60.0\n6m 50000000 54000000 1 2 1 3 40.0\n");

  std::unique_ptr<std::atomic<char>[]> setup(new std::atomic<char>[kSetupSize]);
  for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
  auto w = std::make_unique<works>();
  w->Kelosetup = setup.get();
  InitGlobalVar(w.get());
  InstallUnitOps(w.get());
  w->amp.cpPending = 0;
  ReadConfigFile(w.get());
  LoadTabFiltri(w.get());
  LoadAllBankTable(w.get(), 1);
  zjsim::CtrlEmu emu;
  // The unit opens its line under the root, as on the unit: /dev/ttyAMA0 is the pty.
  std::filesystem::create_directories(root + "/dev");
  if (!emu.start() || ::symlink(emu.slave_path().c_str(), (root + "/dev/ttyAMA0").c_str()) != 0 ||
      !SetSetupText(w.get(), SP_LinPort, 13, "/dev/ttyAMA0")) {
    state.SkipWithError("no pty for the emulated controller");
    return;
  }
  std::thread link(Linear, w.get());

  const uint32_t bands[] = {1850000, 7050000, 14100000, 50100000};
  std::vector<double> ms, passes, exch, goalExch, reactPasses, drainExch, readPasses;
  TransceiverParams rec{};
  for (auto _ : state) {
    for (int change = 0; change < kChanges; ++change) {
      const uint32_t f = bands[change % 4];
      const uint64_t ex0 = w->link.stats.exchanges.load();
      const auto t0 = std::chrono::steady_clock::now();
      emu.set_frequency_hz(f);
      int n = 0, queued = -1, read = -1;
      uint64_t exReact = 0;
      // The refresh loop's reaction, one pass every period, until the link
      // has taken every band command off the ring.
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPass_ms));
        ++n;
        if (read < 0 && w->amp.measFreq_hz.load() == f) readPasses.push_back(read = n);
        RefreshWorkingFrequency(w.get(), &rec);
        const int before = CmdRingPending(w.get());
        RefreshFrequencyChange(w.get());
        if (queued < 0 && w->amp.prevFreq_hz.load() == f) {
          queued = CmdRingPending(w.get()) - before;
          reactPasses.push_back(n);
          exReact = w->link.stats.exchanges.load();
        }
        if (queued >= 0 && CmdRingPending(w.get()) == 0) break;
        if (n > 2000) {
          state.SkipWithError("a band change never reached the controller");
          break;
        }
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      passes.push_back(n);
      exch.push_back(double(w->link.stats.exchanges.load() - ex0));
      goalExch.push_back(std::max(queued, 0));
      drainExch.push_back(double(w->link.stats.exchanges.load() - exReact));
    }
  }
  w->running = 0;
  link.join();
  emu.stop();
  BenchSandboxEnd(root);
  state.counters["median_ms"] = BenchMedian(ms);
  state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
  state.counters["median_passes"] = BenchMedian(passes);
  state.counters["worst_passes"] = *std::max_element(passes.begin(), passes.end());
  state.counters["median_exch"] = BenchMedian(exch);
  state.counters["worst_exch"] = *std::max_element(exch.begin(), exch.end());
  state.counters["median_cmds_queued"] = BenchMedian(goalExch);
  // The parts of the delay: passes until the reaction has queued the band
  // commands (the counter is read by "FM;" between status polls), then the
  // exchanges until the link has taken the last of them (one after each "ST;").
  // Passes until the link has read the counter's new frequency ("FM;" goes
  // out only while the ring is empty), against passes until the reaction.
  state.counters["median_read_passes"] = BenchMedian(readPasses);
  state.counters["median_react_passes"] = BenchMedian(reactPasses);
  state.counters["worst_react_passes"] = *std::max_element(reactPasses.begin(), reactPasses.end());
  state.counters["median_drain_exch"] = BenchMedian(drainExch);
  state.counters["worst_drain_exch"] = *std::max_element(drainExch.begin(), drainExch.end());
}

}  // namespace

BENCHMARK(BM_BandChangeToController)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
