// The whole-station soak: a scenario round run again and again for a long
// time with the demonstration drive, and the unit's resident memory, open
// descriptors and threads recorded all along. After the warm-up nothing may
// keep growing and no thread may go missing.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "station.h"

namespace zjsim {

namespace {

struct SoakSample {
  double t_s = 0;                 // since the start of the soak
  long rss_kb = -1;
  int fds = -1;
  int threads = -1;
  std::set<std::string> names;    // thread names
};

// Entries of a /proc folder (descriptors, tasks), -1 when it is gone.
int count_entries(const std::string& dir, std::set<std::string>* comm_names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ++n;
    if (comm_names) {
      std::string c = read_text_file(dir + "/" + e->d_name + "/comm");
      while (!c.empty() && c.back() == '\n') c.pop_back();
      comm_names->insert(c);
    }
  }
  ::closedir(d);
  return n;
}

SoakSample take_sample(pid_t pid, double t_s) {
  SoakSample x;
  x.t_s = t_s;
  const std::string base = "/proc/" + std::to_string(pid);
  x.rss_kb = station_status_value(pid, "VmRSS");
  x.fds = count_entries(base + "/fd", nullptr);
  x.threads = count_entries(base + "/task", &x.names);
  return x;
}

// Records a sample every period until done; prints each one.
void run_sampler(Station& s, const SoakOptions& o, double t0, const std::atomic<bool>& done,
                 std::mutex& mut, std::vector<SoakSample>& out) {
  double next = t0;
  std::set<std::string> names;  // of the sample before
  while (!done.load()) {
    if (mono_s() >= next) {
      SoakSample x = take_sample(s.unit_pid, mono_s() - t0);
      std::string change;  // threads that came (+) or went (-) since the sample before
      for (const std::string& n : x.names)
        if (!names.count(n)) change += " +" + n;
      for (const std::string& n : names)
        if (!x.names.count(n)) change += " -" + n;
      names = x.names;
      std::printf("soak: %6.0f s  rss %6ld kB  fds %3d  threads %2d%s\n", x.t_s, x.rss_kb, x.fds, x.threads,
                  change.c_str());
      std::fflush(stdout);
      std::lock_guard<std::mutex> lk(mut);
      out.push_back(std::move(x));
      next += o.sample_s;
    }
    sleep_s(std::min(0.2, std::max(0.0, next - mono_s())));
  }
}

// The smallest value of a figure over samples [from, end).
template <class F>
long lowest(const std::vector<SoakSample>& v, size_t from, F figure) {
  long m = figure(v[from]);
  for (size_t i = from; i < v.size(); ++i) m = std::min(m, figure(v[i]));
  return m;
}

// The verdict over the samples after the warm-up: a figure grows when even
// its lowest value over the last third of them lies above the first one
// (allowing the memory a little slack for the allocator's pools); a thread is
// lost when a name the unit had at the first of them is missing from the last
// two samples.
int judge(const std::vector<SoakSample>& all, const SoakOptions& o) {
  std::vector<SoakSample> v;
  for (const SoakSample& x : all)
    if (x.t_s >= o.warmup_s) v.push_back(x);
  if (v.size() < 3) {
    std::printf("FAIL soak: %zu samples after the warm-up, too few to judge\n", v.size());
    return 1;
  }
  int failures = 0;
  const SoakSample& b = v.front();
  const size_t tail = v.size() - std::max<size_t>(1, v.size() / 3);
  const long rss_slack_kb = std::max(1024L, b.rss_kb / 50);
  const long rss_low = lowest(v, tail, [](const SoakSample& x) { return x.rss_kb; });
  const long fds_low = lowest(v, tail, [](const SoakSample& x) { return long(x.fds); });
  const long thr_low = lowest(v, tail, [](const SoakSample& x) { return long(x.threads); });
  std::printf("soak: after the warm-up: rss %ld -> %ld kB (lowest of the last third), fds %d -> %ld, threads %d -> %ld\n",
              b.rss_kb, rss_low, b.fds, fds_low, b.threads, thr_low);
  if (rss_low > b.rss_kb + rss_slack_kb) {
    std::printf("FAIL soak: resident memory grew by %ld kB\n", rss_low - b.rss_kb);
    ++failures;
  }
  if (fds_low > b.fds) {
    std::printf("FAIL soak: open descriptors grew by %ld\n", fds_low - b.fds);
    ++failures;
  }
  if (thr_low > b.threads) {
    std::printf("FAIL soak: threads grew by %ld\n", thr_low - b.threads);
    ++failures;
  }
  const SoakSample& last = v.back();
  const SoakSample& before = v[v.size() - 2];
  for (const std::string& n : b.names)
    if (!last.names.count(n) && !before.names.count(n)) {
      std::printf("FAIL soak: thread %s is gone\n", n.c_str());
      ++failures;
    }
  return failures;
}

}  // namespace

SoakOptions soak_options_for(double seconds) {
  SoakOptions o;
  o.seconds = seconds;
  if (seconds < 3 * o.warmup_s) {
    o.warmup_s = seconds / 3;
    o.sample_s = std::clamp(seconds / 12, 5.0, 60.0);
  }
  return o;
}

int station_soak(Station& s, const std::vector<ScenarioStep>& steps, const std::string& name,
                 const SoakOptions& o) {
  std::printf("soak: %s round after round for %.0f s; figures every %.0f s, growth judged after %.0f s\n",
              name.c_str(), o.seconds, o.sample_s, o.warmup_s);
  std::fflush(stdout);
  if (!station_wait_ready(s, 60)) {
    std::printf("FAIL soak: the unit did not finish its start-up\n");
    return 1;
  }
  // Failed expectations are counted, and the rounds go on.
  s.opt.keep_going = true;
  const double t0 = mono_s();
  std::atomic<bool> done{false};
  std::mutex mut;
  std::vector<SoakSample> samples;
  std::thread drive([&] { station_demo_drive(s, done); });
  std::thread sampler([&] { run_sampler(s, o, t0, done, mut, samples); });
  int failures = 0, rounds = 0;
  while (mono_s() - t0 < o.seconds && !s.quit.load()) {
    if (!station_unit_running(s)) {
      std::printf("FAIL soak: the unit ended\n");
      ++failures;
      break;
    }
    ++rounds;
    std::printf("soak: round %d at %.0f s\n", rounds, mono_s() - t0);
    failures += scenario_run(s, steps, name);
  }
  done = true;
  sampler.join();
  drive.join();
  if (s.quit.load()) {
    std::printf("FAIL soak: stopped before its time\n");
    ++failures;
  }
  if (failures == 0 || station_unit_running(s)) {
    std::lock_guard<std::mutex> lk(mut);
    failures += judge(samples, o);
  }
  std::printf("soak: %d rounds in %.0f s, %s\n", rounds, mono_s() - t0,
              failures ? (std::to_string(failures) + " failures").c_str() : "passed");
  std::fflush(stdout);
  return failures;
}

}  // namespace zjsim
