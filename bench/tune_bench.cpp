// The automatic tuning against the emulated tuner's L-network model, in
// process: for every load and seed, the best SWR the relays can reach
// (exhaustive search of both configurations and the by-pass, same model),
// then a whole run of the unit's own tuning steps against the model, with
// optional reading noise and relay tolerance. Writes one CSV row per run and
// prints a summary per search, side by side; then Google Benchmark times one
// tuning step.
//
//   bench_tune [--loads FILE] [--search described|sequence|fast[,...]]
//              [--noise FRACTION] [--tolerance FRACTION] [--seeds N]
//              [--target SWR] [--csv OUT] [--table] [--ideal]
// FILE: one load a line, name,f_MHz,R_ohm,X_ohm ('#' comments); without
// it the 25 built-in loads. With several searches OUT gets "-SEARCH" before
// its extension; --ideal leaves out the coil loss and stray capacitance
// (the model of earlier figures). Time is readings at the status rate; the step timing below
// is processor time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "amp/commands.h"
#include "core/startup.h"
#include "setup/init.h"
#include "setup/setup.h"
#include "ctrl_model.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "tune_loads.h"
#include "tuner/autotune.h"
#include "tuner/tune_fit.h"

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
    InstallUnitOps(w.get());
  }
  std::unique_ptr<std::atomic<char>[]> setup;
  std::unique_ptr<works> w;
};

struct RunResult {
  double endSwr;
  int readings;
  int switches;  // relays that changed state over the run
};

// Reading noise: the SWR off by up to +-noise, from a per-run generator.
struct Noise {
  double frac = 0;
  uint64_t x = 1;
  double operator()(double swr) {
    if (!(frac > 0)) return swr;
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const double u = double(x >> 11) / double(1ull << 52) - 1.0;
    return std::min(std::max(swr * (1.0 + frac * u), 1.0), 100.0);
  }
};

// Sets the model's reading of the word in force, as a status reply would.
void Reading(works* w, const zjsim::CtrlTunerParams& p, double f, std::complex<double> z, Noise& noise) {
  w->amp.swr = noise(SwrOf(p, w->tuner.tuneWord.load(), f, z));
  w->amp.pFwd_w = 20.0;
  w->amp.statusB = 1;
}

// One whole tuning with the unit's own steps.
RunResult Tune(works* w, const zjsim::CtrlTunerParams& p, double f_hz, std::complex<double> z, double target,
               Noise noise) {
  w->amp.freq_hz = uint32_t(f_hz);
  w->tuner.swrTarget = target;
  w->tuner.tuneWord = zjsim::kTuneModeBypass;
  w->meter.transmitFlag = 1;
  TuningRunReset(w);
  w->tuner.tuneStatus = 1;
  int readings = 0, switches = 0, steps = 0;
  uint32_t relays = w->tuner.tuneWord.load();
  while (w->tuner.tuneStatus.load() != 0 && steps++ < 20000) {
    Reading(w, p, f_hz, z, noise);
    const int before = w->tuner.run.cnttune.load();
    if (w->tuner.tuneStatus.load() == 2) w->tuner.tuneStatus = 1;
    TuneTask(w);
    const int after = w->tuner.run.cnttune.load();
    if (after > before || (after == 0 && w->tuner.tuneStatus.load() == 0)) ++readings;
    const uint32_t now = w->tuner.tuneWord.load();
    switches += __builtin_popcount(now ^ relays);
    relays = now;
    CmdRingClear(w);  // no link here: the commands of the end go nowhere
  }
  return {SwrOf(p, w->tuner.tuneWord.load(), f_hz, z), readings, switches};
}

struct Options {
  std::string loads;
  std::vector<std::string> searches{"sequence"};
  double noise = 0, tolerance = 0, target = 0;
  int seeds = 1;
  std::string csv;
  bool table = false;
  bool ideal = false;  // the network without coil loss and stray capacitance
};
Options g_opt;

// The emulated tuner of one seed: relays off by the tolerance, ideal on request.
zjsim::CtrlTunerParams Params(int seed) {
  zjsim::CtrlTunerParams p;
  zjsim::ctrlm_relay_tolerance(p.relays, g_opt.tolerance, uint32_t(seed + 1));
  if (g_opt.ideal) p.coil_q = 0, p.stray_pf = 0;
  return p;
}

struct Row {
  std::string name;
  double f_hz, r, x;
  int seed;
  double optimum, final_swr;
  int readings, switches;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary {
  double within01, within5, median, worst, medReadings, worstReadings, medSwitches, worstSwitches, reach15;
  int n, n15;
};

Summary Summarise(const std::vector<Row>& rows) {
  Summary s{};
  std::vector<double> fin, rd, sw;
  int w01 = 0, w5 = 0, r15 = 0;
  for (const Row& r : rows) {
    fin.push_back(r.final_swr), rd.push_back(r.readings), sw.push_back(r.switches);
    if (r.final_swr <= r.optimum + 0.1) ++w01;
    if (r.final_swr <= r.optimum * 1.05) ++w5;
    if (r.optimum <= 1.5) {
      ++s.n15;
      if (r.final_swr <= 1.5) ++r15;
    }
  }
  s.n = int(rows.size());
  const double n = std::max(1, s.n);
  s.within01 = 100.0 * w01 / n, s.within5 = 100.0 * w5 / n;
  s.median = Median(fin), s.worst = fin.empty() ? 0 : *std::max_element(fin.begin(), fin.end());
  s.medReadings = Median(rd), s.worstReadings = rd.empty() ? 0 : *std::max_element(rd.begin(), rd.end());
  s.medSwitches = Median(sw), s.worstSwitches = sw.empty() ? 0 : *std::max_element(sw.begin(), sw.end());
  s.reach15 = s.n15 ? 100.0 * r15 / s.n15 : 100.0;
  return s;
}

uint8_t SearchCode(const std::string& s) { return s == "described" ? 0 : s == "fast" ? 2 : 1; }

std::string CsvName(const std::string& base, const std::string& search, bool several) {
  if (!several) return base;
  const size_t dot = base.rfind('.');
  const size_t slash = base.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return base + "-" + search;
  return base.substr(0, dot) + "-" + search + base.substr(dot);
}

int RunLoads() {
  std::vector<zjsim::TuneLoad> loads;
  if (!g_opt.loads.empty()) {
    std::string err;
    if (!zjsim::read_tune_loads(g_opt.loads, &loads, &err)) {
      std::fprintf(stderr, "bench_tune: %s\n", err.c_str());
      return 2;
    }
  } else {
    for (const Load& ld : kLoads) {
      const std::complex<double> z = zjsim::ctrlm_load_z(ld.z, ld.f_hz);
      loads.push_back({ld.what, ld.f_hz, z.real(), z.imag()});
    }
  }
  Context ctx;
  works* w = ctx.w.get();
  // Optimum of each load and seed (the tuner differs per seed only with a tolerance).
  std::vector<std::vector<double>> optimum(loads.size(), std::vector<double>(size_t(g_opt.seeds)));
  for (size_t i = 0; i < loads.size(); ++i)
    for (int seed = 0; seed < g_opt.seeds; ++seed) {
      if (seed > 0 && !(g_opt.tolerance > 0)) {
        optimum[i][size_t(seed)] = optimum[i][0];
        continue;
      }
      optimum[i][size_t(seed)] = Optimum(Params(seed), loads[i].f_hz, {loads[i].r_ohm, loads[i].x_ohm});
    }
  std::vector<std::pair<std::string, Summary>> sums;
  const bool several = g_opt.searches.size() > 1;
  for (const std::string& search : g_opt.searches) {
    plat_settings().tune_search = SearchCode(search);
    std::vector<Row> rows;
    for (size_t i = 0; i < loads.size(); ++i)
      for (int seed = 0; seed < g_opt.seeds; ++seed) {
        const zjsim::CtrlTunerParams p = Params(seed);
        const zjsim::TuneLoad& l = loads[i];
        Noise noise{g_opt.noise, 0x9E3779B97F4A7C15ull * uint64_t(seed + 1) + i};
        RunResult r = Tune(w, p, l.f_hz, {l.r_ohm, l.x_ohm}, g_opt.target, noise);
        rows.push_back({l.name, l.f_hz, l.r_ohm, l.x_ohm, seed, optimum[i][size_t(seed)], r.endSwr, r.readings,
                        r.switches});
      }
    if (!g_opt.csv.empty()) {
      const std::string name = CsvName(g_opt.csv, search, several);
      FILE* f = std::fopen(name.c_str(), "w");
      if (!f) {
        std::fprintf(stderr, "bench_tune: %s cannot be written\n", name.c_str());
        return 2;
      }
      std::fprintf(f, "name,f_mhz,r_ohm,x_ohm,seed,optimum,final_swr,readings,relay_switches,seconds\n");
      for (const Row& r : rows)
        std::fprintf(f, "%s,%.4f,%.2f,%.2f,%d,%.3f,%.3f,%d,%d,%.2f\n", r.name.c_str(), r.f_hz / 1e6, r.r, r.x,
                     r.seed, r.optimum, r.final_swr, r.readings, r.switches, r.readings * kReadingS);
      std::fclose(f);
    }
    if (g_opt.table) {
      std::printf("%s:\n%-20s %8s %18s %8s %8s %8s\n", search.c_str(), "load", "MHz", "Z ohm", "optimum", "end SWR",
                  "readings");
      for (const Row& r : rows) {
        char zs[40];
        std::snprintf(zs, sizeof zs, "%.0f%+.0fj", r.r, r.x);
        std::printf("%-20s %8.3f %18s %8.2f %8.2f %8d\n", r.name.c_str(), r.f_hz / 1e6, zs, r.optimum, r.final_swr,
                    r.readings);
      }
    }
    sums.push_back({search, Summarise(rows)});
  }
  std::printf("%zu loads x %d seeds, noise %.3f, tolerance %.3f, target %.2f\n", loads.size(), g_opt.seeds,
              g_opt.noise, g_opt.tolerance, g_opt.target);
  std::printf("%-34s", "");
  for (auto& [name, s] : sums) std::printf(" %12s", name.c_str());
  std::printf("\n");
  auto line = [&](const char* what, auto get, const char* fmt) {
    std::printf("%-34s", what);
    for (auto& [name, s] : sums) std::printf(fmt, get(s));
    std::printf("\n");
  };
  line("within 0.1 of the optimum, %", [](const Summary& s) { return s.within01; }, " %12.1f");
  line("within 5 % of the optimum, %", [](const Summary& s) { return s.within5; }, " %12.1f");
  line("median final SWR", [](const Summary& s) { return s.median; }, " %12.2f");
  line("worst final SWR", [](const Summary& s) { return s.worst; }, " %12.2f");
  line("median readings", [](const Summary& s) { return s.medReadings; }, " %12.0f");
  line("worst readings", [](const Summary& s) { return s.worstReadings; }, " %12.0f");
  line("median relay switches", [](const Summary& s) { return s.medSwitches; }, " %12.0f");
  line("worst relay switches", [](const Summary& s) { return s.worstSwitches; }, " %12.0f");
  line("median seconds", [](const Summary& s) { return s.medReadings * kReadingS; }, " %12.2f");
  line("SWR <= 1.5 where reachable, %", [](const Summary& s) { return s.reach15; }, " %12.1f");
  std::printf("\n");
  return 0;
}

// Processor time of one tuning step (a reading and the next setting).
void BM_TuneStep(benchmark::State& state) {
  Context ctx;
  works* w = ctx.w.get();
  zjsim::CtrlTunerParams p;
  const Load& ld = kLoads[4];
  const std::complex<double> z = zjsim::ctrlm_load_z(ld.z, ld.f_hz);
  Noise noise;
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
    Reading(w, p, ld.f_hz, z, noise);
    TuneTask(w);
    CmdRingClear(w);
  }
}
BENCHMARK(BM_TuneStep);

// Processor time of the fast search's arithmetic between two readings: a
// refit of the load to 14 readings (nine probes and five of its
// predictions) and the setting it predicts, the heaviest step of that search.
void BM_FastFitStep(benchmark::State& state) {
  const double f = 14.05e6;
  const std::complex<double> z(10, 150);
  std::vector<TuneFitReading> rd;
  for (int i = 0; i < 14; ++i) {
    TuneSetting s{1 + i % 2, 8 + 23 * i, 5 + 31 * i};
    rd.push_back({s, TuneNominalSwr(s, f, z)});
  }
  TuneFit prev = TuneFitLoad(rd, f, nullptr);
  for (auto _ : state) {
    TuneFit fit = TuneFitLoad(rd, f, &prev);
    double swr = 0;
    benchmark::DoNotOptimize(TunePredictBest(f, fit.z, &swr));
  }
}
BENCHMARK(BM_FastFitStep)->Unit(benchmark::kMillisecond);

void Usage() {
  std::fputs(
      "usage: bench_tune [--loads FILE] [--search described|sequence|fast[,...]] [--noise FRACTION]\n"
      "                  [--tolerance FRACTION] [--seeds N] [--target SWR] [--csv OUT] [--table] [--ideal]\n"
      "                  [Google Benchmark flags]\n",
      stderr);
}

bool Real(const char* s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s, &end);
  return end != s && *end == '\0' && std::isfinite(*v);
}

// Reads the bench's own flags and leaves the others for Google Benchmark.
bool ParseArgs(int* argc, char** argv) {
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string a = argv[i];
    const bool has = i + 1 < *argc;
    if (a == "--loads" && has) {
      g_opt.loads = argv[++i];
    } else if (a == "--search" && has) {
      g_opt.searches.clear();
      std::stringstream ss(argv[++i]);
      std::string one;
      while (std::getline(ss, one, ',')) {
        if (one != "described" && one != "sequence" && one != "fast") return false;
        g_opt.searches.push_back(one);
      }
      if (g_opt.searches.empty()) return false;
    } else if ((a == "--noise" || a == "--tolerance" || a == "--target") && has) {
      double v = 0;
      if (!Real(argv[++i], &v) || v < 0 || (a != "--target" && v >= 1)) return false;
      (a == "--noise" ? g_opt.noise : a == "--tolerance" ? g_opt.tolerance : g_opt.target) = v;
    } else if (a == "--seeds" && has) {
      double v = 0;
      if (!Real(argv[++i], &v) || v < 1 || v > 1000 || v != std::floor(v)) return false;
      g_opt.seeds = int(v);
    } else if (a == "--csv" && has) {
      g_opt.csv = argv[++i];
    } else if (a == "--ideal") {
      g_opt.ideal = true;
    } else if (a == "--table") {
      g_opt.table = true;
    } else if (a.rfind("--benchmark", 0) == 0) {
      argv[out++] = argv[i];
    } else {
      return false;
    }
  }
  *argc = out;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseArgs(&argc, argv)) {
    Usage();
    return 2;
  }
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
  const int rc = RunLoads();
  if (rc == 0) {
    plat_settings().tune_search = SearchCode(g_opt.searches.front());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
