// The refresh loop with work screen 1 shown (meters at 30 W, clock on).
//
// BM_RefreshPass/0: processor time of one pass (restore, menu layer, meters,
//   flush; the 10 ms sleep excluded) with every frame painted whole;
// BM_RefreshPass/1: the same painted in areas (a panel at rest: the list only).
// BM_RefreshLoop/0: the refresh thread alone for one second per iteration;
// BM_RefreshLoop/1: the same with the link thread polling the emulated
//   controller on a pty (the emulator runs in this process too).
//   Counters: cpu_ms_per_s (whole process), timer_cpu_ms_per_s (the refresh
//   thread only), passes_per_s, pass_work_us (the last pass without its sleep).
//
// Pictures are read from $ZJ_PICTURES_DIR, else from the build's pictures
// folder beside bench/; my_temp is the packaged script.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "amp/linear.h"
#include "core/startup.h"
#include "setup/init.h"
#include "setup/setup.h"
#include "cpu_time.h"
#include "ctrl_emu.h"
#include "display/framebuffer.h"
#include "display/png.h"
#include "display/text.h"
#include "meter/refresh.h"
#include "platform/log.h"
#include "state/radio_state.h"
#include "ui/menu.h"

namespace {

std::string PicturesDir() {
  if (const char* env = std::getenv("ZJ_PICTURES_DIR")) return env;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path().parent_path() / "pictures").string();
}

// A context as start-up leaves it with work screen 1 up; optionally the
// emulated controller and the link thread on its pty.
struct Station {
  explicit Station(bool withLink) : setup(new std::atomic<char>[kSetupSize]) {
    zlog_quiet_trace(true);
    const std::string path = std::string(ZJ_SOURCE_DIR) + "/packaging:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    if (chdir(PicturesDir().c_str()) != 0) return;
    for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
    w = std::make_unique<works>();
    w->Kelosetup = setup.get();
    w->serMut = &serMut;
    w->params = &params;
    InitGlobalVar(w.get());
    InstallUnitOps(w.get());
    w->amp.cpPending = 0;
    w->tables.modeWorkIdx = 0;
    w->set.ViewTimeStr = 1;
    w->screen.lastKeyTime_s = int64_t(std::time(nullptr));
    w->amp.pFwd_w = 30;
    w->amp.pRefl_w = 3;
    SetSetupFlag(w.get(), SP_EnableTime, '1');
    fb = fbCreateMemory(800, 480, 4);
    w->fb = fb;
    TTFLoadAll();
    InitMenuKelo(w.get());
    {
      std::lock_guard<std::mutex> lk(fb->frameMut);
      SetWorkImg(w.get());
    }
    w->screen.pictureReload = 0;
    ok = true;
    if (withLink) {
      zjsim::CtrlEmuOptions o;
      emu = std::make_unique<zjsim::CtrlEmu>(o);
      ok = emu->start() && SetSetupText(w.get(), SP_LinPort, 13, emu->slave_path());
      if (ok) {
        emu->set_drive_w(2.5);
        link = std::thread(Linear, w.get());
      }
    }
  }
  ~Station() {
    if (w) w->running = 0;
    if (loop.joinable()) loop.join();
    if (link.joinable()) link.join();
    if (emu) emu->stop();
    if (w) w->fb = nullptr;
    if (fb) fbFree(fb);
    TTFUnloadAll();
  }
  std::unique_ptr<std::atomic<char>[]> setup;
  std::mutex serMut;
  TransceiverParams params{};
  std::unique_ptr<works> w;
  FrameBuffer* fb = nullptr;
  std::unique_ptr<zjsim::CtrlEmu> emu;
  std::thread link, loop;
  bool ok = false;
};

void BM_RefreshPass(benchmark::State& state) {
  Station st(false);
  if (!st.ok) {
    state.SkipWithError("pictures not found (set ZJ_PICTURES_DIR)");
    return;
  }
  fbSetAreas(st.fb, state.range(0) != 0);
  TransceiverParams rec{};
  RefreshCompose(st.w.get(), &rec);  // first pass reads my_temp and the date
  for (int i = 0; i < 400; ++i) {  // the needles come to rest
    RefreshCompose(st.w.get(), &rec);
    RefreshAdvanceCounters(st.w.get(), 10);
  }
  for (auto _ : state) {
    RefreshCompose(st.w.get(), &rec);
    RefreshAdvanceCounters(st.w.get(), 10);
  }
  const FrameAreaStats& a = st.fb->areas.stats;
  if (a.frames) state.counters["unchanged_share"] = double(a.unchanged) / double(a.frames);
}
BENCHMARK(BM_RefreshPass)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_RefreshLoop(benchmark::State& state) {
  Station st(state.range(0) != 0);
  if (!st.ok) {
    state.SkipWithError("pictures or pty not available");
    return;
  }
  works* w = st.w.get();
  st.loop = std::thread(timer, w);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // warm up
  const double cpu0 = ProcessCpu_s(), tcpu0 = ThreadCpu_s(st.loop);
  const uint64_t p0 = w->meter.passes.load();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(1));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["cpu_ms_per_s"] = (ProcessCpu_s() - cpu0) * 1000 / wall;
  state.counters["timer_cpu_ms_per_s"] = (ThreadCpu_s(st.loop) - tcpu0) * 1000 / wall;
  state.counters["passes_per_s"] = double(w->meter.passes.load() - p0) / wall;
  state.counters["pass_work_us"] = double(w->meter.lastPassWork_us.load());
}
BENCHMARK(BM_RefreshLoop)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
