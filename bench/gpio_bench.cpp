// One pass of the button thread on the simulated register block, without its
// 2 ms sleep: what each key sample costs beside the wake-up (the board
// monitor's polls included, every 201 passes, with no monitor answering).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>

#include "bench_sandbox.h"
#include "core/init.h"
#include "core/setup.h"
#include "input/gpio.h"
#include "input/gpio_port.h"
#include "input/gpio_sim_block.h"
#include "platform/log.h"

namespace {

int NoKey(works*, int, uint8_t) { return 0; }

void BM_GpioPass(benchmark::State& state) {
  zlog_quiet_trace(true);
  char pattern[] = "/tmp/zj-gpio-bench.XXXXXX";
  std::string root;
  if (!BenchSandbox(pattern, &root)) {
    state.SkipWithError("no sandbox folder");
    return;
  }
  std::unique_ptr<std::atomic<char>[]> setup(new std::atomic<char>[kSetupSize]);
  for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
  auto w = std::make_unique<works>();
  w->Kelosetup = setup.get();
  InitGlobalVar(w.get());
  GpioPort port;
  if (GpioOpenPort("sim:/gpio.sim", &port) != 0) {
    state.SkipWithError("no simulated block");
    BenchSandboxEnd(root);
    return;
  }
  GpioButtons b;
  b.onKey = NoKey;
  GpioButtonsInit(&b);
  GpioSetup(w.get(), &port, &b);
  for (auto _ : state) GpioPass(w.get(), &port, &b);
  GpioClosePort(&port);
  BenchSandboxEnd(root);
}

// The level register of the simulated block alone.
void BM_SimLevelRead(benchmark::State& state) {
  gpiosim::Block blk{};
  gpiosim::Prepare(&blk);
  for (auto _ : state) benchmark::DoNotOptimize(gpiosim::Levels(&blk));
}

}  // namespace

BENCHMARK(BM_GpioPass)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SimLevelRead)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
