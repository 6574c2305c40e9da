// Whole-process measurement of the running unit: processor use per second
// (user + system time of all its threads, from /proc/PID/stat), the link
// thread's processor time per exchange (its task's schedstat) and the
// memory (VmHWM peak, VmRSS, threads from /proc/PID/status). The unit is
// measured twice in one run, painting its panel in areas and whole, on the
// work screen at rest, with the needles moving and on the menu list. Each
// thread's share and wake-ups (its schedstat) are kept too: the key and link
// threads wake on fixed times whatever the panel does, and on a machine where
// a wake-up is dear they set a floor under both paths.
#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ctrl_emu.h"
#include "station.h"
#include "station_tasks.h"

namespace zjsim {

namespace {

// User + system clock ticks of the process and of the children it waited
// for, from its stat file; own is -1 when it is gone.
struct CpuTicks {
  long long own = -1;       // the process's threads
  long long children = 0;   // the commands it started and waited for
};
CpuTicks cpu_ticks(pid_t pid) {
  CpuTicks t;
  std::string st = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = st.rfind(')');
  if (close == std::string::npos) return t;
  std::istringstream in(st.substr(close + 2));
  std::string field;
  long long v[18] = {};
  // Fields after the name start at 3 (state); utime 14, stime 15, cutime 16, cstime 17.
  for (int i = 3; i <= 17 && (in >> field); ++i) v[i] = std::atoll(field.c_str());
  t.own = v[14] + v[15];
  t.children = v[16] + v[17];
  return t;
}

// Puts every thread of a process on the processors of set.
void pin_tasks(pid_t pid, const cpu_set_t& set) {
  for (const std::string& id : task_ids(pid)) ::sched_setaffinity(pid_t(std::atoi(id.c_str())), sizeof set, &set);
}

// The emulated devices are other machines on the board: where there are
// processors enough, the unit gets half of them and the station the rest,
// so an emulator woken by the unit's write does not preempt the unit.
void separate_processors(pid_t unit) {
  // The processors the station had at the first call: the second path is
  // split the same way as the first.
  static cpu_set_t all;
  static const bool got = ::sched_getaffinity(0, sizeof all, &all) == 0;
  if (!got || CPU_COUNT(&all) < 4) return;
  cpu_set_t mine, its;
  CPU_ZERO(&mine);
  CPU_ZERO(&its);
  const int half = CPU_COUNT(&all) / 2;
  for (int c = 0, n = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &all)) continue;
    CPU_SET(c, n++ < half ? &its : &mine);
  }
  pin_tasks(unit, its);
  pin_tasks(::getpid(), mine);
}

// The threads of one name, summed.
TaskTime task_sum(const std::vector<TaskTime>& ts, const std::string& name) {
  TaskTime sum{name};
  for (const TaskTime& t : ts)
    if (t.name == name) sum.run_ns += t.run_ns, sum.runs += t.runs;
  return sum;
}

// A thread's share of one core (%) and wake-ups per second between two
// snapshots, by name (threads of one name summed).
struct TaskRate {
  std::string name;
  double pct = 0, wakes_per_s = 0;
};

std::vector<TaskRate> task_rates(const std::vector<TaskTime>& a, const std::vector<TaskTime>& b, double seconds) {
  std::vector<TaskRate> out;
  for (const TaskTime& t : b) {
    bool seen = false;
    for (const TaskRate& r : out) seen = seen || r.name == t.name;
    if (seen) continue;
    const TaskTime now = task_sum(b, t.name), then = task_sum(a, t.name);
    out.push_back(TaskRate{t.name, 100.0 * double(now.run_ns - then.run_ns) / 1e9 / seconds,
                           double(now.runs - then.runs) / seconds});
  }
  return out;
}

using Phase = MeasurePhase;
constexpr const MeasurePhase* kPhases = kMeasurePhases;
constexpr int kPhaseCount = kMeasurePhaseCount;

struct PathResult {
  double cpu_pct[kPhaseCount]{};  // mean share of one core
  double child_pct[kPhaseCount]{};  // the same of the commands it started (my_temp)
  std::vector<TaskRate> tasks[kPhaseCount];  // per thread
  double link_us = 0;             // link thread processor time per exchange
  double exch_per_s = 0;
  double pause_bound = 0;         // exchanges per second the decoder's pauses allow
  double reply_bound = 0;         // the same with the emulated controller's reply time added
  long hwm_kb = -1, rss_kb = -1, threads = -1;
};

// Processor time of the calling thread, microseconds.
double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// What one bare sleep of period_us costs in processor time on this machine
// (its wake-up, mostly), measured over seconds.
double sleep_cost_us(int64_t period_us, double seconds) {
  const double c0 = thread_cpu_us(), t0 = mono_s();
  long n = 0;
  while (mono_s() - t0 < seconds) {
    timespec ts{time_t(period_us / 1000000), long(period_us % 1000000) * 1000};
    ::nanosleep(&ts, nullptr);
    ++n;
  }
  return n > 0 ? (thread_cpu_us() - c0) / double(n) : 0;
}

// The exchanges the pauses allow over the commands sent from log index from
// on: 10 ms after a status, 20 ms after any other reply, plus reply_ms each.
double exchange_bound(const CtrlEmu& ctrl, size_t from, double reply_ms) {
  const std::vector<CtrlCmdRecord> recs = ctrl.records();
  const size_t base = ctrl.log_size() - recs.size();
  double ms = 0;
  long n = 0;
  for (size_t i = from > base ? from - base : 0; i < recs.size(); ++i, ++n)
    ms += (recs[i].text == "ST;" ? 10.0 : 20.0) + reply_ms;
  return ms > 0 ? 1000.0 * double(n) / ms : 0;
}

// Measures the running unit through the phases, seconds each.
bool measure_unit(Station& s, double seconds, PathResult* out) {
  const double tick_s = 1.0 / double(::sysconf(_SC_CLK_TCK));
  const pid_t pid = s.unit_pid;
  separate_processors(pid);
  const long long link0 = task_sum(task_times(pid), "Linear").run_ns;
  uint64_t exch0 = s.ctrl->counters().replies;
  const size_t log0 = s.ctrl->log_size();
  const double all0 = mono_s();
  for (int p = 0; p < kPhaseCount; ++p) {
    const Phase& ph = kPhases[p];
    s.ctrl->set_drive_w(0.0);
    if (ph.key) station_press(s, ph.key, 0.15);
    sleep_s(1.0);  // the peak holds and the key's picture settle
    const CpuTicks c0 = cpu_ticks(pid);
    const std::vector<TaskTime> tasks0 = task_times(pid);
    double t0 = mono_s();
    while (mono_s() - t0 < seconds && !s.quit.load()) {
      if (ph.moving) s.ctrl->set_drive_w(2.5 + 2.0 * std::sin((mono_s() - t0) * 0.7));
      sleep_s(0.1);
      if (!station_unit_running(s)) {
        std::printf("station: the unit ended during the measurement\n");
        return false;
      }
    }
    const CpuTicks c1 = cpu_ticks(pid);
    const double phase_s = mono_s() - t0;
    out->tasks[p] = task_rates(tasks0, task_times(pid), phase_s);
    out->cpu_pct[p] = 100.0 * double(c1.own - c0.own) * tick_s / phase_s;
    out->child_pct[p] = 100.0 * double(c1.children - c0.children) * tick_s / phase_s;
  }
  const double all_s = mono_s() - all0;
  const uint64_t exch = s.ctrl->counters().replies - exch0;
  const long long link1 = task_sum(task_times(pid), "Linear").run_ns;
  if (link1 > 0 && exch > 0) out->link_us = double(link1 - link0) / 1e3 / double(exch);
  out->exch_per_s = double(exch) / all_s;
  out->pause_bound = exchange_bound(*s.ctrl, log0, 0.0);
  out->reply_bound = exchange_bound(*s.ctrl, log0, double(CtrlEmuOptions{}.reply_delay_ms));
  out->hwm_kb = station_status_value(pid, "VmHWM");
  out->rss_kb = station_status_value(pid, "VmRSS");
  out->threads = station_status_value(pid, "Threads");
  return true;
}

}  // namespace

long station_status_value(pid_t pid, const char* key) {
  std::istringstream in(read_text_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return -1;
}

int station_measure(Station& s, double seconds) {
  std::printf("station: measuring zorjib %.0f s a phase, painting in areas and then whole\n", seconds);
  std::fflush(stdout);
  PathResult areas, whole;
  // Beside the first run, under the same load: the cost of the bare sleeps the
  // unit takes (2 ms key sampling, 10 ms refresh and status pauses).
  double sleep2_us = 0, sleep10_us = 0;
  std::thread floor([&] {
    sleep2_us = sleep_cost_us(2000, seconds);
    sleep10_us = sleep_cost_us(10000, seconds);
  });
  const bool measured = measure_unit(s, seconds, &areas);
  floor.join();
  if (!measured) return -1;

  // The same unit again, painting every frame whole.
  s.opt.unit_args.push_back("--set");
  s.opt.unit_args.push_back("frame_areas=0");
  std::string why;
  if (!station_restart(s, &why) || !station_wait_ready(s, 30)) {
    std::printf("station: the unit did not start again%s%s\n", why.empty() ? "" : ": ", why.c_str());
    return -1;
  }
  if (!measure_unit(s, seconds, &whole)) return -1;

  std::printf("\n  %-22s %12s %12s %8s\n", "cpu % of one core", "in areas", "whole", "ratio");
  for (int p = 0; p < kPhaseCount; ++p)
    std::printf("  %-22s %12.2f %12.2f %8.2f\n", kPhases[p].name, areas.cpu_pct[p], whole.cpu_pct[p],
                whole.cpu_pct[p] > 0 ? areas.cpu_pct[p] / whole.cpu_pct[p] : 0.0);
  std::printf("  %-22s %12.1f %12.1f\n", "link us per exchange", areas.link_us, whole.link_us);
  std::printf("  %-22s %12.1f %12.1f\n", "exchanges per second", areas.exch_per_s, whole.exch_per_s);
  std::printf("  %-22s %12.1f %12.1f   (%.0f %% and %.0f %% of it)\n", "  the pauses allow", areas.pause_bound,
              whole.pause_bound, areas.pause_bound > 0 ? 100.0 * areas.exch_per_s / areas.pause_bound : 0.0,
              whole.pause_bound > 0 ? 100.0 * whole.exch_per_s / whole.pause_bound : 0.0);
  std::printf("  %-22s %12.1f %12.1f   (%.0f %% and %.0f %% of it)\n", "  with the reply time", areas.reply_bound,
              whole.reply_bound, areas.reply_bound > 0 ? 100.0 * areas.exch_per_s / areas.reply_bound : 0.0,
              whole.reply_bound > 0 ? 100.0 * whole.exch_per_s / whole.reply_bound : 0.0);
  std::printf("  %-22s %12.1f %12.1f   (us of processor per wake-up, here, now)\n", "bare sleep 2 / 10 ms",
              sleep2_us, sleep10_us);
  // The temperature command runs once a second in processes of its own; no
  // part of the unit, so beside the figures, not in them.
  std::printf("  %-22s %12.2f %12.2f   (%% of one core at rest, not in the figures)\n", "commands it started",
              areas.child_pct[0], whole.child_pct[0]);

  // Thread by thread: the refresh thread ("timer") is the one that paints;
  // the others wake as often on either path.
  for (int p = 0; p < kPhaseCount; ++p) {
    std::printf("\n  %-22s %12s %12s %8s   %s\n", kPhases[p].name, "in areas", "whole", "ratio", "wake-ups/s");
    for (const TaskRate& a : areas.tasks[p]) {
      if (a.pct < 0.005 && a.name != "timer") continue;
      double w = 0;
      for (const TaskRate& b : whole.tasks[p])
        if (b.name == a.name) w = b.pct;
      std::printf("    %-20s %12.2f %12.2f %8.2f   %.0f\n", a.name.c_str(), a.pct, w, w > 0 ? a.pct / w : 0.0,
                  a.wakes_per_s);
    }
    // What the threads that never paint take already, against the ratio goals.
    double fixed_a = 0, fixed_w = 0;
    for (const TaskRate& a : areas.tasks[p])
      if (a.name != "timer") fixed_a += a.pct;
    for (const TaskRate& b : whole.tasks[p])
      if (b.name != "timer") fixed_w += b.pct;
    std::printf("    %-20s %12.2f %12.2f   (%.2f of the whole figure)\n", "all but timer", fixed_a, fixed_w,
                whole.cpu_pct[p] > 0 ? fixed_a / whole.cpu_pct[p] : 0.0);
  }
  std::printf("station: zorjib memory peak VmHWM %ld kB, VmRSS %ld kB, %ld threads\n", areas.hwm_kb,
              areas.rss_kb, areas.threads);
  return 0;
}

}  // namespace zjsim
