// What the running unit costs, counted rather than timed: the unit is run
// twice through the phases of the measurement (work screen at rest, needles
// moving, menu list). First as it is: each thread's wake-ups per second (its
// schedstat) and the framebuffer bytes that change per second (the file
// framebuffer compared every 20 ms). Then under valgrind's callgrind, one
// profile a thread, zeroed at each phase's start and dumped at its end
// (callgrind_control): instructions per simulated second per thread and in
// total, and those of the commands it started (traced as children).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ctrl_emu.h"
#include "station.h"
#include "station_tasks.h"

namespace zjsim {

namespace {

using CountPhase = MeasurePhase;
constexpr const MeasurePhase* kCountPhases = kMeasurePhases;
constexpr int kCountPhaseCount = kMeasurePhaseCount;

// Times each thread was put on a processor, by name (threads of one name summed).
std::map<std::string, long long> thread_runs(pid_t pid) {
  std::map<std::string, long long> out;
  for (const TaskTime& t : task_times(pid)) out[t.name] += t.runs;
  return out;
}

// The unit's file framebuffer, mapped read-only.
struct FbView {
  const unsigned char* p = nullptr;
  size_t n = 0;
  bool open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
      if (m != MAP_FAILED) p = static_cast<const unsigned char*>(m), n = size_t(st.st_size);
    }
    ::close(fd);
    return p != nullptr;
  }
  ~FbView() {
    if (p) ::munmap(const_cast<unsigned char*>(p), n);
  }
};

// Bytes of now that differ from before; before takes now's content.
size_t changed_bytes(const FbView& fb, std::vector<unsigned char>* before) {
  size_t d = 0;
  for (size_t i = 0; i < fb.n; ++i)
    if ((*before)[i] != fb.p[i]) ++d, (*before)[i] = fb.p[i];
  return d;
}

// Runs one phase: the key, a settling time, then seconds with the drive as
// the phase wants it, calling during() every 20 ms; false when the unit ended.
template <class F>
bool run_phase(Station& s, const CountPhase& ph, double settle_s, double seconds, F during) {
  s.ctrl->set_drive_w(0.0);
  if (ph.key) station_press(s, ph.key, 0.15);
  sleep_s(settle_s);
  const double t0 = mono_s();
  while (mono_s() - t0 < seconds && !s.quit.load()) {
    if (ph.moving) s.ctrl->set_drive_w(2.5 + 2.0 * std::sin((mono_s() - t0) * 0.7));
    during();
    sleep_s(0.02);
    if (!station_unit_running(s)) {
      std::printf("station: the unit ended during the count\n");
      return false;
    }
  }
  return true;
}

struct NativeCounts {
  std::map<std::string, double> wakes_per_s[kCountPhaseCount];
  double fb_bytes_per_s[kCountPhaseCount]{};
};

bool count_native(Station& s, double seconds, NativeCounts* out) {
  FbView fb;
  if (!fb.open(s.fb_file)) {
    std::printf("station: cannot map %s\n", s.fb_file.c_str());
    return false;
  }
  for (int p = 0; p < kCountPhaseCount; ++p) {
    std::vector<unsigned char> before;
    std::map<std::string, long long> runs0;
    double t0 = 0;
    size_t changed = 0;
    bool started = false;
    auto during = [&] {
      if (!started) {
        before.assign(fb.p, fb.p + fb.n);
        runs0 = thread_runs(s.unit_pid);
        t0 = mono_s();
        started = true;
        return;
      }
      changed += changed_bytes(fb, &before);
    };
    if (!run_phase(s, kCountPhases[p], 1.0, seconds, during)) return false;
    const double dt = mono_s() - t0;
    for (const auto& [name, runs] : thread_runs(s.unit_pid))
      out->wakes_per_s[p][name] = double(runs - runs0[name]) / dt;
    out->fb_bytes_per_s[p] = double(changed) / dt;
  }
  return true;
}

// Thread entries of the unit and the names the threads carry.
const std::map<std::string, std::string>& entry_names() {
  static const std::map<std::string, std::string> m = {
      {"Linear", "Linear"},         {"timer", "timer"},         {"GPIO", "GPIO"},
      {"keyb", "keyb"},             {"LoadThread", "LoadThread"}, {"AggFWThread", "AggFWThread"},
      {"Serial", "Serial"},         {"CatSerial", "CatSerial"}, {"RemoteLinkThread", "Wsocket"},
      {"Cat", "Cat"},               {"AmpctlThread", "ampctl"}, {"ZORRead", "ZORRead"},
      {"th_leggi", "th_leggi"},     {"th_scrivi", "th_scrivi"}, {"WebThread", "web"}};
  return m;
}

// A callgrind profile: its instructions and the thread it belongs to (the
// first thread entry it names; the program's name for the first thread).
struct Profile {
  long long ir = 0;
  std::string thread;
  std::string cmd;  // the command line profiled
  long long passes = 0;  // calls of the refresh pass
  int thread_no = 0;     // 0: the empty file callgrind leaves beside a process's thread files
};
Profile read_profile(const std::string& path) {
  Profile pr;
  std::ifstream in(path);
  std::string line;
  static const std::regex entry(R"(^c?fn=\(\d+\) ([A-Za-z_]+)\(works\*\))");
  int thread_no = 0;
  std::string pass_id;     // "(N)", the compressed name of the refresh pass
  bool pass_call = false;  // the last cfn= line named it
  while (std::getline(in, line)) {
    if (line.rfind("cfn=(", 0) == 0 || line.rfind("fn=(", 0) == 0) {
      const size_t a = line.find('('), b = line.find(')');
      const std::string id = line.substr(a, b - a + 1);
      if (pass_id.empty() && line.find(") RefreshPass(", b) == b) pass_id = id;
      pass_call = line[0] == 'c' && !pass_id.empty() && id == pass_id;
      std::smatch m;
      if (pr.thread.empty() && std::regex_search(line, m, entry)) {
        auto it = entry_names().find(m[1].str());
        if (it != entry_names().end()) pr.thread = it->second;
      }
      continue;
    }
    if (pass_call && line.rfind("calls=", 0) == 0) pr.passes += std::atoll(line.c_str() + 6);
    pass_call = false;
    if (line.rfind("summary:", 0) == 0) pr.ir = std::atoll(line.c_str() + 8);
    else if (line.rfind("cmd:", 0) == 0) pr.cmd = line.substr(4);
    else if (line.rfind("thread:", 0) == 0) thread_no = std::atoi(line.c_str() + 7);
  }
  pr.thread_no = thread_no;
  if (thread_no == 1) pr.thread = "zorjib";  // the main thread carries the program's name
  if (pr.thread.empty()) pr.thread = "thread " + std::to_string(thread_no);
  return pr;
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') out.insert(e->d_name);
  ::closedir(d);
  return out;
}

struct CallgrindCounts {
  std::map<std::string, double> ir_per_s[kCountPhaseCount];
  double total_per_s[kCountPhaseCount]{};
  double child_ir_per_s[kCountPhaseCount]{};
  double child_starts_per_s[kCountPhaseCount]{};
  double passes_per_s[kCountPhaseCount]{};  // refresh passes the unit made under callgrind
};

int control(const char* what, pid_t pid) {
  const std::string cmd = std::string("callgrind_control ") + what + " " + std::to_string(pid) + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

bool count_callgrind(Station& s, const std::string& dir, const std::string& unit_bin, double seconds,
                     CallgrindCounts* out) {
  const std::string unit_prefix = "out." + std::to_string(s.unit_pid) + ".";
  for (int p = 0; p < kCountPhaseCount; ++p) {
    std::set<std::string> before;
    double t0 = 0;
    bool started = false;
    auto during = [&] {
      if (started) return;
      before = files_in(dir);
      if (control("-z", s.unit_pid) != 0) std::printf("station: callgrind_control -z failed\n");
      t0 = mono_s();
      started = true;
    };
    // Under callgrind the unit is some 50 times slower: a longer settling.
    if (!run_phase(s, kCountPhases[p], 3.0, seconds, during)) return false;
    if (control("-d", s.unit_pid) != 0) std::printf("station: callgrind_control -d failed\n");
    const double dt = mono_s() - t0;
    for (const std::string& f : files_in(dir)) {
      if (before.count(f)) continue;
      const Profile pr = read_profile(dir + "/" + f);
      if (f.rfind(unit_prefix, 0) == 0) {
        out->ir_per_s[p][pr.thread] += double(pr.ir) / dt;
        out->total_per_s[p] += double(pr.ir) / dt;
        out->passes_per_s[p] += double(pr.passes) / dt;
      } else {
        // A command the unit started, profiled whole when it ended; the
        // unit's side of its fork (before the exec) is profiled apart, under
        // the unit's own command line: a start only once.
        out->child_ir_per_s[p] += double(pr.ir) / dt;
        if (pr.thread_no == 1 && pr.cmd.find(unit_bin) == std::string::npos) out->child_starts_per_s[p] += 1.0 / dt;
      }
    }
  }
  return true;
}

}  // namespace

int station_count(Station& s, double seconds) {
  std::printf("station: counting zorjib %.0f s a phase, as it runs and under callgrind\n", seconds);
  std::fflush(stdout);
  NativeCounts native;
  if (!count_native(s, seconds, &native)) return -1;

  // The same unit again, under callgrind, its commands traced too.
  const std::string dir = s.root + "/callgrind";
  make_dirs(dir);
  const std::string wrap = s.root + "/callgrind-zorjib.sh";
  const std::string script = "#!/bin/sh\nexec valgrind --tool=callgrind --separate-threads=yes --trace-children=yes "
                             "--callgrind-out-file=" + dir + "/out.%p " + s.opt.zorjib_bin + " \"$@\"\n";
  if (!write_text_file(wrap, script) || ::chmod(wrap.c_str(), 0755) != 0) {
    std::printf("station: cannot write %s\n", wrap.c_str());
    return -1;
  }
  const std::string bin = s.opt.zorjib_bin;
  s.opt.zorjib_bin = wrap;
  std::string why;
  const bool up = station_restart(s, &why) && station_wait_ready(s, 600);
  s.opt.zorjib_bin = bin;
  if (!up) {
    std::printf("station: the unit did not start under callgrind%s%s\n", why.empty() ? "" : ": ", why.c_str());
    return -1;
  }
  CallgrindCounts cg;
  if (!count_callgrind(s, dir, bin, seconds, &cg)) return -1;

  for (int p = 0; p < kCountPhaseCount; ++p) {
    std::printf("\n  %-22s %16s %12s\n", kCountPhases[p].name, "instr/s", "wake-ups/s");
    std::set<std::string> names;
    for (const auto& [n, v] : cg.ir_per_s[p]) names.insert(n);
    for (const auto& [n, v] : native.wakes_per_s[p]) names.insert(n);
    double wakes = 0;
    for (const std::string& n : names) {
      const double ir = cg.ir_per_s[p].count(n) ? cg.ir_per_s[p].at(n) : 0.0;
      const double wk = native.wakes_per_s[p].count(n) ? native.wakes_per_s[p].at(n) : 0.0;
      wakes += wk;
      if (ir < 1000 && wk < 0.5) continue;
      std::printf("    %-20s %16.0f %12.1f\n", n.c_str(), ir, wk);
    }
    std::printf("    %-20s %16.0f %12.1f\n", "the unit", cg.total_per_s[p], wakes);
    std::printf("    %-20s %16.0f %12.2f   (process starts/s)\n", "commands it started", cg.child_ir_per_s[p],
                cg.child_starts_per_s[p]);
    std::printf("    %-20s %16.0f\n", "framebuffer bytes/s", native.fb_bytes_per_s[p]);
    // Under callgrind a refresh pass that waits on a traced command makes
    // fewer passes a second than the unit does: the cost of one pass compares.
    const double passes = cg.passes_per_s[p];
    const double timer = cg.ir_per_s[p].count("timer") ? cg.ir_per_s[p].at("timer") : 0.0;
    std::printf("    %-20s %16.0f   (%.1f passes/s under callgrind)\n", "instr/refresh pass",
                passes > 0 ? timer / passes : 0.0, passes);
  }
  std::printf("station: counted (instructions under callgrind, wake-ups and framebuffer bytes as it runs;"
              " the bytes are those that changed, compared every 20 ms)\n");
  return 0;
}

}  // namespace zjsim
