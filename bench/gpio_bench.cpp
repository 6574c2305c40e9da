// One idle pass of the button thread (outputs, the monitor schedule,
// debounce and press timing of the six keys) on each GPIO back-end: the
// register block and the character device's lines, both over the simulated
// block without a board monitor. The pass runs every 2 ms while a key moves;
// this is its cost, and that of a pass with a board monitor transaction.
#include <benchmark/benchmark.h>

#include <cstdlib>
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

// Passes on the back-end a GPIO setting names (a prefix ending in ':' names
// the simulated block under the root); in a transaction each pass carries a
// monitor command, whose 200 us waits return at once on the block without a
// monitor attached: what is left is the cost of its 50 writes and 12 reads,
// against the 10.2 ms of waits it carries.
// What one iteration does.
enum class Step { Pass, Transaction, LineWrite, LevelRead };

void RunOn(benchmark::State& state, const std::string& backend, Step step) {
  zlog_quiet_trace(true);
  // The simulated block lies under a sandbox root; a kernel chip is the
  // machine's own device.
  const bool simBlock = backend.back() == ':';
  char pattern[] = "/tmp/zorjib-bench-gpio.XXXXXX";
  std::string root;
  if (simBlock && !BenchSandbox(pattern, &root)) {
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
  if (GpioOpenPort(simBlock ? backend + "/gpio.sim" : backend, &port) != 0) {
    state.SkipWithError("GPIO back-end not opened");
    return;
  }
  GpioButtons b;
  b.onKey = Ignore;
  GpioButtonsInit(&b);
  GpioSetup(w.get(), &port, &b);
  constexpr uint32_t kClock = 1u << kGpioMonClock;
  bool high = true;
  for (auto _ : state) {
    switch (step) {
      case Step::Pass:
      case Step::Transaction:
        w->monitor.monitorCmd = step == Step::Transaction ? kMonitorVersion : kMonitorNone;
        GpioPass(w.get(), &port, &b);
        break;
      case Step::LineWrite:  // the monitor clock, as each edge of a transaction
        high = !high;
        (high ? port.ops->writeSet : port.ops->writeClear)(port.ctx, kClock);
        break;
      case Step::LevelRead:  // as each reply bit and each key pass
        benchmark::DoNotOptimize(port.ops->readLevel(port.ctx));
        break;
    }
  }
  GpioClosePort(&port);
  if (simBlock) std::filesystem::remove_all(root);
}

void Pass(benchmark::State& state, const char* backend) { RunOn(state, backend, Step::Pass); }
void Transaction(benchmark::State& state, const char* backend) { RunOn(state, backend, Step::Transaction); }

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

// With ZJ_BENCH_GPIOCHIP naming a kernel chip (gpiochip0, its label or a
// path; root), the same on its lines through the character device, and the
// two steps a bus transaction is made of. There the transaction's 51 waits
// of 200 us are real sleeps (10.2 ms): its time less those is what the lines
// cost, and one line write against the 200 us wait says whether the bus
// keeps its timing over the character device.
int main(int argc, char** argv) {
  if (const char* chip = std::getenv("ZJ_BENCH_GPIOCHIP"); chip && *chip) {
    const std::string b = std::string("gpiochip:") + chip;
    benchmark::RegisterBenchmark("Pass/KernelChip", [b](benchmark::State& s) { RunOn(s, b, Step::Pass); });
    benchmark::RegisterBenchmark("Transaction/KernelChip", [b](benchmark::State& s) { RunOn(s, b, Step::Transaction); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("LineWrite/KernelChip", [b](benchmark::State& s) { RunOn(s, b, Step::LineWrite); });
    benchmark::RegisterBenchmark("LevelRead/KernelChip", [b](benchmark::State& s) { RunOn(s, b, Step::LevelRead); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
