// The automatic tuning against the emulated tuner's L-network model, in
// process: for each of 25 loads across 1.8-54 MHz, the SWR the unit's own
// tuning steps end on, the best SWR the relays can reach (exhaustive search of
// both configurations), the readings taken and the time they take at the
// status rate. Prints one table, the median and the share of loads ending
// within 0.1 of the optimum; then Google Benchmark times one tuning step.
//
//   bench_tune [--target SWR]   (default 0: the whole search runs)
// Time is per reading at the status rate; the step timing below is processor time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "amp/commands.h"
#include "core/init.h"
#include "core/setup.h"
#include "ctrl_model.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "tuner/autotune.h"

namespace {

// One reading per status poll and tune-word exchange pair: the decoder's
// 10 ms and 20 ms pauses and about 2 ms on the line.
constexpr double kReadingS = 0.032;

struct Load {
  double f_hz;
  zjsim::CtrlLoad z;
  const char* what;
};

zjsim::CtrlLoad Fixed(double r, double x) {
  zjsim::CtrlLoad l;
  l.r_ohm = r, l.x_ohm = x;
  return l;
}

zjsim::CtrlLoad Dipole(double m) {
  zjsim::CtrlLoad l;
  l.dipole = true, l.length_m = m;
  return l;
}

const Load kLoads[] = {
    {1.85e6, Fixed(25, 0), "R 25"},        {3.6e6, Fixed(5, 0), "R 5"},
    {3.6e6, Fixed(200, 0), "R 200"},       {7.1e6, Fixed(1000, 0), "R 1000"},
    {10.12e6, Fixed(12.5, 0), "R 12.5"},   {14.2e6, Fixed(400, 0), "R 400"},
    {18.1e6, Fixed(5, 0), "R 5"},          {21.2e6, Fixed(100, 0), "R 100"},
    {24.9e6, Fixed(500, 0), "R 500"},      {28.5e6, Fixed(300, 0), "R 300"},
    {50.1e6, Fixed(150, 0), "R 150"},      {53.9e6, Fixed(30, 0), "R 30"},
    {1.85e6, Fixed(50, 200), "50+j200"},   {3.7e6, Fixed(30, -150), "30-j150"},
    {7.05e6, Fixed(80, 120), "80+j120"},   {14.1e6, Fixed(20, -60), "20-j60"},
    {21.3e6, Fixed(300, 300), "300+j300"}, {28.4e6, Fixed(10, 40), "10+j40"},
    {52.0e6, Fixed(60, -90), "60-j90"},    {1.9e6, Dipole(20), "dipole 20 m"},
    {3.6e6, Dipole(40), "dipole 40 m"},    {7.1e6, Dipole(40), "dipole 40 m"},
    {14.2e6, Dipole(10), "dipole 10 m"},   {28.5e6, Dipole(3), "dipole 3 m"},
    {50.2e6, Dipole(6), "dipole 6 m"},
};

double SwrOf(const zjsim::CtrlTunerParams& p, uint32_t word, double f, std::complex<double> z) {
  return zjsim::ctrlm_swr(zjsim::ctrlm_gamma(zjsim::ctrlm_tuner_zin(p, word, f, z), p.z0_ohm));
}

// Lowest SWR over every relay setting of both configurations and the by-pass.
double Optimum(const zjsim::CtrlTunerParams& p, double f, std::complex<double> z) {
  double best = SwrOf(p, zjsim::kTuneModeBypass, f, z);
  for (uint32_t mode : {zjsim::kTuneModeCL, zjsim::kTuneModeLC})
    for (int c = 0; c < 512; ++c)
      for (int l = 0; l < 512; ++l) best = std::min(best, SwrOf(p, zjsim::ctrlm_word(c, l, mode), f, z));
  return best;
}

struct Context {
  Context() : setup(new std::atomic<char>[kSetupSize]) {
    for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
    w = std::make_unique<works>();
    w->Kelosetup = setup.get();
    InitGlobalVar(w.get());
  }
  std::unique_ptr<std::atomic<char>[]> setup;
  std::unique_ptr<works> w;
};

struct RunResult {
  double endSwr;
  int readings;
};

// Sets the model's reading of the word in force, as a status reply would.
void Reading(works* w, const zjsim::CtrlTunerParams& p, double f, std::complex<double> z) {
  w->amp.swr = SwrOf(p, w->tuner.tuneWord.load(), f, z);
  w->amp.pFwd_w = 20.0;
  w->amp.statusB = 1;
}

// One whole tuning with the unit's own steps.
RunResult Tune(works* w, const Load& ld, double target) {
  zjsim::CtrlTunerParams p;
  const std::complex<double> z = zjsim::ctrlm_load_z(ld.z, ld.f_hz);
  w->amp.freq_hz = uint32_t(ld.f_hz);
  w->tuner.swrTarget = target;
  w->tuner.tuneWord = zjsim::kTuneModeBypass;
  w->meter.transmitFlag = 1;
  TuningRunReset(w);
  w->tuner.tuneStatus = 1;
  int readings = 0;
  while (w->tuner.tuneStatus.load() != 0 && readings < 5000) {
    Reading(w, p, ld.f_hz, z);
    if (w->tuner.run.state.load() >= 3) ++readings;
    if (w->tuner.tuneStatus.load() == 2) w->tuner.tuneStatus = 1;
    TuneTask(w);
    CmdRingClear(w);  // no link here: the commands of the end go nowhere
  }
  return {SwrOf(p, w->tuner.tuneWord.load(), ld.f_hz, z), readings};
}

double g_target = 0.0;

void PrintTable() {
  Context ctx;
  works* w = ctx.w.get();
  zjsim::CtrlTunerParams p;
  std::printf("%-8s %-13s %9s %9s %8s %8s %7s\n", "MHz", "load", "Z ohm", "end SWR", "best SWR", "readings",
              "time s");
  std::vector<double> ends;
  int within = 0;
  for (const Load& ld : kLoads) {
    const std::complex<double> z = zjsim::ctrlm_load_z(ld.z, ld.f_hz);
    RunResult r = Tune(w, ld, g_target);
    const double opt = Optimum(p, ld.f_hz, z);
    char zs[32];
    std::snprintf(zs, sizeof zs, "%.0f%+.0fj", z.real(), z.imag());
    std::printf("%-8.3f %-13s %9s %9.2f %8.2f %8d %7.1f\n", ld.f_hz / 1e6, ld.what, zs, r.endSwr, opt, r.readings,
                r.readings * kReadingS);
    ends.push_back(r.endSwr);
    if (r.endSwr <= opt + 0.1) ++within;
  }
  std::sort(ends.begin(), ends.end());
  const size_t n = ends.size();
  const double median = n % 2 ? ends[n / 2] : (ends[n / 2 - 1] + ends[n / 2]) / 2;
  std::printf("target %.2f: median end SWR %.2f; %d of %zu loads (%.0f%%) within 0.1 of the optimum\n\n", g_target,
              median, within, n, 100.0 * within / double(n));
}

// Processor time of one tuning step (a reading and the next setting).
void BM_TuneStep(benchmark::State& state) {
  Context ctx;
  works* w = ctx.w.get();
  zjsim::CtrlTunerParams p;
  const Load& ld = kLoads[4];
  const std::complex<double> z = zjsim::ctrlm_load_z(ld.z, ld.f_hz);
  w->tuner.swrTarget = 0.0;
  w->meter.transmitFlag = 1;
  w->set.AutoTuneMaxCicli = 0;
  for (auto _ : state) {
    if (w->tuner.tuneStatus.load() == 0) {
      state.PauseTiming();
      w->amp.freq_hz = uint32_t(ld.f_hz);
      TuningRunReset(w);
      w->tuner.tuneStatus = 1;
      state.ResumeTiming();
    }
    Reading(w, p, ld.f_hz, z);
    TuneTask(w);
    CmdRingClear(w);
  }
}
BENCHMARK(BM_TuneStep);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--target") == 0) g_target = std::atof(argv[i + 1]);
  char root[] = "/tmp/zj_tune_bench_XXXXXX";
  if (!mkdtemp(root)) return 1;
  // The memory files of the runs go to a scratch root; machine commands
  // (the remounts) are never run from here.
  PlatSettings& ps = plat_settings();
  ps.root = root;
  ps.remount = false;
  ps.machine_commands = false;
  plat_set_root(root);
  zlog_quiet_trace(true);
  PrintTable();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
