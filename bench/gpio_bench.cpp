// One idle pass of the button thread (outputs, the monitor schedule,
// debounce and press timing of the six keys) on each GPIO back-end: the
// register block and the character device's lines, both over the simulated
// block without a board monitor. The pass runs every 2 ms while a key moves;
// this is its cost, and that of a pass with a board monitor transaction.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_sandbox.h"
#include "core/startup.h"
#include "setup/init.h"
#include "setup/setup.h"
#include "input/gpio.h"
#include "input/gpio_sim_block.h"
#include "platform/log.h"

namespace {

int Ignore(works*, int, uint8_t) { return 0; }

// Passes on the back-end a GPIO setting prefix names (the block under the
// root); with bus set, each pass carries a monitor transaction, whose 200 us
// waits return at once without a monitor attached: what is left is the cost
// of its 50 writes and 12 reads, against the 10.2 ms of waits it carries.
void PassOn(benchmark::State& state, const char* backend, bool bus) {
  zlog_quiet_trace(true);
  char pattern[] = "/tmp/zorjib-bench-gpio.XXXXXX";
  std::string root;
  if (!BenchSandbox(pattern, &root)) {
    state.SkipWithError("no sandbox");
    return;
  }
  std::unique_ptr<std::atomic<char>[]> setup(new std::atomic<char>[kSetupSize]);
  for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
  auto w = std::make_unique<works>();
  w->Kelosetup = setup.get();
  InitGlobalVar(w.get());
  InstallUnitOps(w.get());
  GpioPort port;
  if (GpioOpenPort(std::string(backend) + "/gpio.sim", &port) != 0) {
    state.SkipWithError("block not opened");
    return;
  }
  GpioButtons b;
  b.onKey = Ignore;
  GpioButtonsInit(&b);
  GpioSetup(w.get(), &port, &b);
  for (auto _ : state) {
    w->monitor.monitorCmd = bus ? 0xB0 : kMonitorNone;
    GpioPass(w.get(), &port, &b);
  }
  GpioClosePort(&port);
  std::filesystem::remove_all(root);
}

void Pass(benchmark::State& state, const char* backend) { PassOn(state, backend, false); }
void Transaction(benchmark::State& state, const char* backend) { PassOn(state, backend, true); }

// The level register of the simulated block alone.
void BM_SimLevelRead(benchmark::State& state) {
  gpiosim::Block blk{};
  gpiosim::Prepare(&blk);
  for (auto _ : state) benchmark::DoNotOptimize(gpiosim::Levels(&blk));
}

}  // namespace

BENCHMARK(BM_SimLevelRead)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(Pass, RegisterBlock, "sim:");
BENCHMARK_CAPTURE(Pass, ChipLines, "gpiochip:sim:");
BENCHMARK_CAPTURE(Transaction, RegisterBlock, "sim:");
BENCHMARK_CAPTURE(Transaction, ChipLines, "gpiochip:sim:");
BENCHMARK_MAIN();
