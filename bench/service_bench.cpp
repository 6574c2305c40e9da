// The service keyboard and the temperature log, on the threads that carry
// them.
//
// BM_TempLogLine: one normal line appended to the log (open, one write,
//   fsync, close) in a sandbox on the temporary folder's file system: what
//   the link thread or the refresh loop spends on a log line.
// BM_KeybRepeatFlood: a held key's flood of repeats (with their
//   synchronisation reports) taken in reads of 7 bytes, the worst a pipe
//   gives; counter records_per_s.
#include <benchmark/benchmark.h>
#include <linux/input.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench_sandbox.h"
#include "core/startup.h"
#include "setup/init.h"
#include "state/works.h"
#include "input/keyboard.h"
#include "platform/log.h"
#include "amp/temp_log.h"

namespace {

// A context as start-up fills it, with its setup array.
struct Context {
  Context() : w(std::make_unique<works>()), setup(new std::atomic<char>[kSetupSize]) {
    for (int i = 0; i < kSetupSize; ++i) setup[i] = '0';
    w->Kelosetup = setup.get();
    InitGlobalVar(w.get());
    InstallUnitOps(w.get());
  }
  std::unique_ptr<works> w;
  std::unique_ptr<std::atomic<char>[]> setup;
};

void BM_TempLogLine(benchmark::State& state) {
  char pattern[] = "/tmp/zjbench.XXXXXX";
  std::string root;
  if (!BenchSandbox(pattern, &root)) return state.SkipWithError("no sandbox");
  zlog_quiet_trace(true);
  Context c;
  c.w->amp.temp1_c = 41.3;
  c.w->amp.pFwd_w = 58.0;
  c.w->amp.swr = 1.3;
  for (auto _ : state) {
    if (LogTempFunction(c.w.get(), TEMPLOG_LINE) != 0) return state.SkipWithError("log line not written");
  }
  zlog_quiet_trace(false);
  BenchSandboxEnd(root);
}
BENCHMARK(BM_TempLogLine)->Unit(benchmark::kMicrosecond);

void BM_KeybRepeatFlood(benchmark::State& state) {
  Context c;
  c.w->running = 1;
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 1000; ++i) {
    for (const auto& [type, code, value] : {std::tuple{EV_KEY, KEY_F11, 2}, std::tuple{EV_SYN, SYN_REPORT, 0}}) {
      struct input_event ev;
      std::memset(&ev, 0, sizeof ev);
      ev.type = uint16_t(type);
      ev.code = uint16_t(code);
      ev.value = value;
      const auto* p = reinterpret_cast<const unsigned char*>(&ev);
      bytes.insert(bytes.end(), p, p + sizeof ev);
    }
  }
  for (auto _ : state) {
    KeybReader r;
    for (size_t at = 0; at < bytes.size(); at += 7)
      KeybFeed(c.w.get(), &r, bytes.data() + at, std::min<size_t>(7, bytes.size() - at));
    benchmark::DoNotOptimize(r.have);
  }
  state.counters["records_per_s"] =
      benchmark::Counter(double(state.iterations()) * 2000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeybRepeatFlood)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
