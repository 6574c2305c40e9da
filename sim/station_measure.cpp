// Whole-process measurement of the running unit: processor use per second
// (user + system time of all its threads, from /proc/PID/stat) and its
// memory (VmHWM peak, VmRSS, threads from /proc/PID/status).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "station.h"

namespace zjsim {

namespace {

// User + system clock ticks of a process (its ended threads included); -1
// when it is gone.
long long cpu_ticks(pid_t pid) {
  std::string st = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = st.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(st.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name start at 3 (state); utime is 14, stime 15.
  for (int i = 3; i <= 15 && (in >> field); ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// A "Key:   value kB" line of /proc/PID/status, as a number (-1 if absent).
long status_value(pid_t pid, const char* key) {
  std::istringstream in(read_text_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return -1;
}

}  // namespace

int station_measure(Station& s, double seconds) {
  const double tick_s = 1.0 / double(::sysconf(_SC_CLK_TCK));
  const pid_t pid = s.unit_pid;
  std::printf("station: measuring zorjib (pid %d) for %.0f s; the drive swings 0.5 to 4.5 W\n",
              int(pid), seconds);
  std::printf("  second  cpu%%(one core)  VmRSS kB\n");
  std::vector<double> per_s;
  long long last = cpu_ticks(pid);
  double t0 = mono_s(), last_t = t0;
  int second = 0;
  while (mono_s() - t0 < seconds && !s.quit.load()) {
    double t = mono_s() - t0;
    s.ctrl->set_drive_w(2.5 + 2.0 * std::sin(t * 0.7));  // needles in motion, as in use
    sleep_s(0.1);
    if (mono_s() - last_t < 1.0) continue;
    if (!station_unit_running(s)) {
      std::printf("station: the unit ended during the measurement\n");
      return -1;
    }
    long long now = cpu_ticks(pid);
    double now_t = mono_s();
    double pct = 100.0 * double(now - last) * tick_s / (now_t - last_t);
    per_s.push_back(pct);
    std::printf("  %6d  %14.1f  %8ld\n", ++second, pct, status_value(pid, "VmRSS"));
    last = now;
    last_t = now_t;
  }
  if (per_s.empty()) return -1;
  double sum = 0, peak = 0;
  for (double p : per_s) {
    sum += p;
    peak = std::max(peak, p);
  }
  std::printf("station: zorjib cpu mean %.1f %% of one core, highest second %.1f %%, "
              "over %zu s of the work screen\n",
              sum / double(per_s.size()), peak, per_s.size());
  std::printf("station: zorjib memory peak VmHWM %ld kB, VmRSS %ld kB, %ld threads\n",
              status_value(pid, "VmHWM"), status_value(pid, "VmRSS"), status_value(pid, "Threads"));
  return 0;
}

}  // namespace zjsim
