// One spectrum line of the USB IQ stream against the period of the block it
// comes from (4096 complex samples at 192 kHz: 21.33 ms): a completed block
// scaled, windowed, transformed, levelled and decimated, stored into the plot,
// and the plot's points computed, for the 854-bin (2048-point) and 1706-bin
// (4096-point) lines. Goal: a line in at most 1/20 of the block period; the
// counter period_share is the measured share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "setup/init.h"
#include "core/startup.h"
#include "setup/setup.h"
#include "state/works.h"
#include "iq_emu.h"
#include "meter/plot.h"
#include "platform/log.h"
#include "radio/iq_lines.h"
#include "state/radio_state.h"
#include "radio/serial_link.h"

namespace {

constexpr double kBlockPeriod_us = 4096.0 / 192000.0 * 1e6;

void BM_SpectrumLine(benchmark::State& state) {
  zlog_quiet_trace(true);
  std::unique_ptr<std::atomic<char>[]> setup(new std::atomic<char>[kSetupSize]);
  for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
  std::mutex serMut;
  TransceiverParams params{};
  auto w = std::make_unique<works>();
  w->Kelosetup = setup.get();
  w->serMut = &serMut;
  w->params = &params;
  InitGlobalVar(w.get());
  InstallUnitOps(w.get());
  SetSetupFlag(w.get(), SP_EnableFFT, '1');
  SetSetupFlag(w.get(), SP_SpectrumStream, '1');
  SetSetupFlag(w.get(), SP_Enable1600, state.range(0) == 4096 ? '1' : '0');
  w->remote.divider = 1;
  w->screen.menuState = 0;
  w->screen.workScreen = 4;
  std::vector<uint8_t> block(kIqBlockBytes);
  zjsim::iq_make_block({{-1201, -35}, {501, -60}}, -110, 0, 3, block.data());
  auto x = std::make_unique<IqXfer>();
  x->w = w.get();
  InitGrid();
  const PlotGrid g = PlotGridFor(w.get());
  double bottom = 0, top = 0;
  PlotLevels(w.get(), &bottom, &top);
  float plot[kPlotPoints];
  double sink = 0;
  IqTransferDone(w.get(), x.get(), kXferCompleted, block.data(), kIqBlockBytes);  // plans made
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    IqTransferDone(w.get(), x.get(), kXferCompleted, block.data(), kIqBlockBytes);
    GetPlotBuffer(w.get(), plot);
    for (int i = g.xRangeStart; i < g.xRangeEnd; ++i) sink += CalculatePoint(g, bottom, top, i, plot[i]).y;
    benchmark::DoNotOptimize(sink);
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  const double line_us = us / double(std::max<int64_t>(1, int64_t(state.iterations())));
  state.counters["line_us"] = line_us;
  state.counters["block_period_us"] = kBlockPeriod_us;
  state.counters["period_share"] = line_us / kBlockPeriod_us;
  zlog_quiet_trace(false);
}
BENCHMARK(BM_SpectrumLine)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
