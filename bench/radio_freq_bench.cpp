// A frequency change at the radio, end to end, for each interface: the
// emulated radio moves (the maker's transceiver in its parameter blocks, the
// FT-817 in its CAT replies, or the controller's own counter for Generic),
// the radio thread takes it, the refresh loop (a pass every 10 ms) reacts and
// the link writes "FA" to the emulated controller. Over 100 changes: median
// and worst in milliseconds, refresh passes and link exchanges, beside the
// goal of 2 refresh passes + 2 exchanges. Generic sends no "FA" (the
// controller measured the frequency itself): its first band command, the
// filter "SF", is timed instead.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "amp/commands.h"
#include "core/startup.h"
#include "amp/linear.h"
#include "bench_sandbox.h"
#include "setup/init.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "ctrl_emu.h"
#include "ft817_emu.h"
#include "meter/refresh.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "state/radio_state.h"
#include "tables/band_table.h"
#include "radio/interface.h"
#include "tables/config_table.h"
#include "tables/filter_table.h"
#include "zor_emu.h"

namespace {

constexpr int kPass_ms = 10;
constexpr int kChanges = 100;

void BM_RadioFrequencyToFA(benchmark::State& state) {
  const int iface = int(state.range(0));
  zlog_quiet_trace(true);
  char dir[] = "/tmp/zj-radiobench.XXXXXX";
  std::string root;
  if (!BenchSandbox(dir, &root)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const char* header = iface == 1 ? "!Zor\n" : iface == 2 ? "!817\n" : "!Gen\n";
  BenchPut(root, "/opt/set/antenna_b1.txt",
      std::string(header) + "160m 1800000 2000000 1 1 0 1 60.0\n40m 7000000 7300000 1 2 0 2 60.0\n"
                            "20m 14000000 14350000 1 1 1 0 60.0\n15m 21000000 21450000 1 1 0 0 60.0\n");

  std::unique_ptr<std::atomic<char>[]> setup(new std::atomic<char>[kSetupSize]);
  for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
  auto w = std::make_unique<works>();
  std::mutex serMut;
  TransceiverParams params{};
  w->Kelosetup = setup.get();
  w->serMut = &serMut;
  w->params = &params;
  InitGlobalVar(w.get());
  InstallUnitOps(w.get());
  w->amp.cpPending = 0;
  SetSetupFlag(w.get(), SP_XcvrLinkRun, '0');
  SetSetupFlag(w.get(), SP_CatFollowerRun, '0');
  SetSetupFlag(w.get(), SP_SpectrumStream, '1');
  SetSetupText(w.get(), SP_SerPort, 13, "/dev/ttyUSB1");
  SetSetupText(w.get(), SP_CatSerialPort, 13, "/dev/ttyUSB2");
  ReadConfigFile(w.get());
  LoadTabFiltri(w.get());

  zjsim::CtrlEmuOptions co;
  co.instant = false;
  zjsim::CtrlEmu emu(co);
  zjsim::Ft817EmuOptions fo;
  fo.link_path = root + "/dev/ttyUSB2";
  zjsim::Ft817Emu ft817(fo);
  zjsim::ZorEmuOptions zo;
  zo.link_path = root + "/dev/ttyUSB1";
  zjsim::ZorEmu zor(zo);
  std::filesystem::create_directories(root + "/dev");
  if (!emu.start() || !ft817.start() || !zor.start() ||
      ::symlink(emu.slave_path().c_str(), (root + "/dev/ttyAMA0").c_str()) != 0 ||
      !SetSetupText(w.get(), SP_LinPort, 13, "/dev/ttyAMA0")) {
    state.SkipWithError("no ptys for the emulated devices");
    return;
  }
  // Loading the bank applies its interface: the radio thread starts.
  LoadAllBankTable(w.get(), 1);
  std::thread link(Linear, w.get());
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> passes{0};
  std::thread refresh([&] {
    TransceiverParams rec{};
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPass_ms));
      RefreshWorkingFrequency(w.get(), &rec);
      RefreshFrequencyChange(w.get());
      passes.fetch_add(1);
    }
  });

  const uint32_t freqs[] = {1850000, 7050000, 14100000, 21100000};
  std::vector<double> ms, npass, exch, react;
  int failures = 0;
  for (auto _ : state) {
    for (int change = 0; change < kChanges + 1; ++change) {
      const uint32_t f = freqs[change % 4] + uint32_t(change) * 10;
      char fa[32];
      std::snprintf(fa, sizeof fa, "FA%011lu;", (unsigned long)f);
      const size_t from = emu.log_size();
      const uint64_t p0 = passes.load(), x0 = w->link.stats.exchanges.load();
      const auto t0 = std::chrono::steady_clock::now();
      emu.set_frequency_hz(f);
      if (iface == 1) zor.set_frequency_hz(f);
      if (iface == 2) ft817.set_frequency_hz(f);
      // When the refresh loop has taken the new frequency (the radio's part).
      while (w->amp.prevFreq_hz.load() != f && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto tr = std::chrono::steady_clock::now();
      const long at = iface == 0 ? emu.wait_prefix("SF", 5000, from) : emu.wait_command(fa, 5000, from);
      const auto t1 = std::chrono::steady_clock::now();
      if (at < 0) {
        ++failures;
        continue;
      }
      if (change == 0) continue;  // the first change also carries the start-up's commands
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      react.push_back(std::chrono::duration<double, std::milli>(tr - t0).count());
      npass.push_back(double(passes.load() - p0));
      exch.push_back(double(w->link.stats.exchanges.load() - x0));
      // The band's other commands go out before the next change.
      for (int i = 0; i < 500 && CmdRingPending(w.get()) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  stop = true;
  refresh.join();
  SetSetupFlag(w.get(), SP_XcvrLinkRun, '0');
  SetSetupFlag(w.get(), SP_CatFollowerRun, '0');
  w->running = 0;
  link.join();
  JoinThreadKind(TH_SER);
  JoinThreadKind(TH_CATSER);
  zor.stop();
  ft817.stop();
  emu.stop();
  BenchSandboxEnd(root);
  if (ms.empty()) {
    state.SkipWithError("no frequency change reached the controller");
    return;
  }
  state.counters["median_ms"] = BenchMedian(ms);
  state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
  state.counters["median_passes"] = BenchMedian(npass);
  state.counters["worst_passes"] = *std::max_element(npass.begin(), npass.end());
  state.counters["median_exch"] = BenchMedian(exch);
  state.counters["worst_exch"] = *std::max_element(exch.begin(), exch.end());
  state.counters["lost"] = failures;
  // The part until the refresh loop reacted: the radio's own delay and the pass.
  state.counters["median_react_ms"] = BenchMedian(react);
  state.counters["worst_react_ms"] = *std::max_element(react.begin(), react.end());
  state.SetLabel(iface == 1 ? "ZIVOVE" : iface == 2 ? "FT-817" : "Generic (first band command SF)");
}

}  // namespace

BENCHMARK(BM_RadioFrequencyToFA)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
