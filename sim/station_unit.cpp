// The unit as a child process: the real zorjib program on the sandbox root,
// its error stream captured to a log file and read for the error registry.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "station.h"

namespace zjsim {

namespace {

constexpr double kStopWaitS = 25.0;  // the unit's shutdown shows its message 2 s, then joins

}  // namespace

// The registry is learnt from the trace lines that AddErrore, DeleteErrore
// and the warning resets print; a line may carry other text before them (a
// trace without a line end).
void station_learn_line(UnitWatch& w, const std::string& line) {
  int count = 0, n = 0;
  size_t p;
  if ((p = line.find("Add: N: ")) != std::string::npos &&
      std::sscanf(line.c_str() + p, "Add: N: %d err:%d", &count, &n) == 2) {
    w.errors.insert(n);
  }
  if ((p = line.find("Del ERROR: N: ")) != std::string::npos &&
      std::sscanf(line.c_str() + p, "Del ERROR: N: %d err:%d", &count, &n) == 2) {
    w.errors.erase(n);
  }
  static const std::string kFingerprint = "remote TLS certificate SHA-256 fingerprint ";
  if ((p = line.find(kFingerprint)) != std::string::npos) {
    std::string fp = line.substr(p + kFingerprint.size());
    while (!fp.empty() && !std::isxdigit(static_cast<unsigned char>(fp.back()))) fp.pop_back();
    w.tls_fingerprint = fp;
  }
  if (line.find("Time Loading ...") != std::string::npos) {
    ++w.countdown_lines;
    w.countdown_last_s = mono_s();
  }
  if ((p = line.find("Del temp err: ")) != std::string::npos &&
      std::sscanf(line.c_str() + p, "Del temp err: %d", &n) == 1) {
    w.errors.erase(n);
  }
}

std::string station_wait_tls_fingerprint(Station& s, double timeout_s) {
  std::unique_lock<std::mutex> lk(s.watch.mut);
  s.watch.cv.wait_for(lk, std::chrono::duration<double>(timeout_s),
                      [&] { return !s.watch.tls_fingerprint.empty() || s.watch.ended; });
  return s.watch.tls_fingerprint;
}

namespace {

// Copies the unit's stream to the log (and to our stderr when verbose),
// line by line, until the unit closes it.
void read_unit(Station* s) {
  int log = ::open(s->log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(s->unit_pipe, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (log >= 0 && ::write(log, buf, size_t(n)) != n) {
      // a full disk loses log lines, not the run
    }
    if (s->opt.verbose && ::write(2, buf, size_t(n)) != n) {
    }
    pending.append(buf, size_t(n));
    size_t start = 0, nl;
    std::lock_guard<std::mutex> lk(s->watch.mut);
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      station_learn_line(s->watch, pending.substr(start, nl - start));
      ++s->watch.lines;
      start = nl + 1;
    }
    pending.erase(0, start);
    if (pending.size() > 65536) pending.clear();  // no line end for that long: not a trace line
    s->watch.cv.notify_all();
  }
  if (log >= 0) ::close(log);
  std::lock_guard<std::mutex> lk(s->watch.mut);
  if (!pending.empty()) station_learn_line(s->watch, pending);
  s->watch.ended = true;
  s->watch.cv.notify_all();
}

// Advances the emulated amplifier's heat by heat_rate model seconds per
// second, so a scenario reaches the temperature limits in seconds.
void run_heater(Station* s) {
  constexpr double kTickS = 0.05;
  while (!s->stopping.load()) {
    double r = s->heat_rate.load();
    if (r > 0 && s->ctrl) s->ctrl->advance_thermal_s(r * kTickS);
    sleep_s(kTickS);
  }
}

// Reaps the unit if it has ended; true while it runs. Holds proc_mut.
bool reap_locked(Station& s, bool block) {
  if (s.unit_pid <= 0 || !s.unit_alive.load()) return false;
  int st = 0;
  pid_t r = ::waitpid(s.unit_pid, &st, block ? 0 : WNOHANG);
  if (r == s.unit_pid) {
    s.unit_status = st;
    s.unit_alive = false;
    return false;
  }
  return true;
}

}  // namespace

// Switching time of the tuner relays in the station's amplifier.
constexpr double kStationRelayMs = 6.0;

bool station_start(Station& s, std::string* why) {
  CtrlEmuOptions co;
  co.variant_w = s.opt.variant_w == 120 ? 120 : 60;
  s.ctrl = std::make_unique<CtrlEmu>(co);
  s.ctrl->set_relay_ms(kStationRelayMs);
  double k[4];
  if (station_read_calibration(s.root + "/opt/set/config.txt", k))
    s.ctrl->set_calibration(k[0], k[1], k[2], k[3]);
  if (!s.ctrl->start()) {
    *why = "emulated controller: " + s.ctrl->last_error();
    return false;
  }
  if (!station_link_port(s, s.ctrl->slave_path(), why)) return false;

  // Both radios are on their lines; the bank's interface says which one the
  // unit listens to. The transceiver's transmissions drive the amplifier.
  Ft817EmuOptions fo;
  fo.link_path = s.root + "/dev/ttyUSB2";
  s.ft817 = std::make_unique<Ft817Emu>(fo);
  ZorEmuOptions zo;
  zo.link_path = s.root + "/dev/ttyUSB1";
  if (s.opt.remote_role == 1 || (s.opt.iq && s.opt.remote_role == 0)) zo.cat_link_path = s.root + "/dev/VARNCAT0";
  s.zor = std::make_unique<ZorEmu>(zo);
  CtrlEmu* amp = s.ctrl.get();
  s.zor->set_drive_sink([amp](double watts) { amp->set_drive_w(watts); });
  const uint64_t f = s.ctrl->state().freq_hz;
  s.ft817->set_frequency_hz(uint32_t(f));
  s.zor->set_frequency_hz(uint32_t(f));
  if (!s.ft817->start() || !s.zor->start()) {
    *why = "emulated radios: " + s.ft817->last_error() + s.zor->last_error();
    return false;
  }
  s.radio = std::max(0, station_radio_number(s.opt.radio));
  // The client works the server's transceiver: its own line stays quiet, so
  // no block of its own goes to the server as if from the operator.
  if (s.opt.remote_role == 2) s.zor->set_silent(true);
  s.kbd = std::make_unique<KbdEmu>(s.root + "/dev/input/by-id/usb-ZorSim_Keyboard-event-kbd");
  if (!s.kbd->plug()) {
    *why = "emulated keyboard: " + s.kbd->last_error();
    return false;
  }
  // The IQ stream of the maker's transceiver (4096 samples a block at
  // 192 kHz): a strong signal 56 kHz below the centre and a weak one 23 kHz
  // above it, over a noise floor.
  IqEmuOptions qo;
  qo.socket_path = s.root + "/run/zoriq.sock";
  make_dirs(s.root + "/run");
  qo.tones = {{-1201, -35}, {501, -60}};
  qo.noise_dbfs = -120;
  s.iq = std::make_unique<IqEmu>(qo);
  if (!s.iq->start()) {
    *why = "emulated IQ stream: " + s.iq->last_error();
    return false;
  }

  std::string gpio_why;
  if (!station_gpio_start(s, &s.gpio_setting, &gpio_why))
    std::fprintf(stderr, "station: no panel keys: %s\n", gpio_why.c_str());
  return station_unit_spawn(s, why);
}

bool station_unit_spawn(Station& s, std::string* why) {
  s.stopping = false;
  s.ready = false;
  s.saw_countdown = false;
  {
    std::lock_guard<std::mutex> lk(s.watch.mut);
    s.watch.errors.clear();
    s.watch.countdown_lines = 0;
    s.watch.countdown_last_s = 0;
    s.watch.ended = false;
  }
  std::vector<std::string> args = {s.opt.zorjib_bin, "--root", s.root, "--fb", "file:/fb.raw",
                                   "--set", "screen_text=/screen.txt",
                                   // its system-log lines in its error stream, for expect-trace
                                   "--set", "log_echo=1", "--set", "iq_source=sim:/run/zoriq.sock"};
  if (!s.gpio_setting.empty()) {
    args.push_back("--gpio");
    args.push_back(s.gpio_setting);
  }
  if (s.ampctl_port == 0) s.ampctl_port = station_free_port();
  if (s.ampctl_port != 0) {
    // The port with control on, so scenarios can switch stand-by from it.
    for (const std::string& a : {"ampctl_port=" + std::to_string(s.ampctl_port), std::string("ampctl_control=1")}) {
      args.push_back("--set");
      args.push_back(a);
    }
  }
  if (s.web_port == 0 && s.opt.web) s.web_port = station_free_port();
  if (s.web_port != 0) {
    // The web panel on the loopback, its page from the source tree.
    for (const std::string& a : {"web_port=" + std::to_string(s.web_port), std::string("web_bind=127.0.0.1"),
                                 "web_dir=" + s.opt.source_dir + "/web"}) {
      args.push_back("--set");
      args.push_back(a);
    }
  }
  // The remote units' sound cards are emulated: no USB device to look for.
  if (s.opt.remote_role != 0 || s.opt.iq) {
    args.push_back("--set");
    args.push_back("usb_sound=0");
  }
  for (const std::string& a : s.opt.unit_args) args.push_back(a);

  int pfd[2];
  if (::pipe2(pfd, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    ::close(pfd[0]);
    ::close(pfd[1]);
    return false;
  }
  if (pid == 0) {
    // Own process group: a Ctrl-C at the terminal reaches the station, which
    // then stops the unit in order. The unit ends with a station that dies.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(pfd[1], 1);
    ::dup2(pfd[1], 2);
    if (!s.opt.pictures_dir.empty() && ::chdir(s.opt.pictures_dir.c_str()) != 0) {
      std::fprintf(stderr, "station: cannot enter %s\n", s.opt.pictures_dir.c_str());
    }
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "station: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  ::close(pfd[1]);
  s.unit_pipe = pfd[0];
  s.unit_pid = pid;
  s.unit_alive = true;
  s.reader = std::thread(read_unit, &s);
  s.heater = std::thread(run_heater, &s);
  return true;
}

bool station_unit_running(Station& s) {
  std::lock_guard<std::mutex> lk(s.proc_mut);
  return reap_locked(s, false);
}

int station_unit_end(Station& s) {
  {
    std::lock_guard<std::mutex> lk(s.proc_mut);
    if (reap_locked(s, false)) {
      ::kill(s.unit_pid, SIGTERM);
      double give_up = mono_s() + kStopWaitS;
      while (reap_locked(s, false) && mono_s() < give_up) sleep_s(0.02);
      if (reap_locked(s, false)) {
        std::fprintf(stderr, "station: the unit did not stop within %.0f s; killing it\n", kStopWaitS);
        ::kill(s.unit_pid, SIGKILL);
        reap_locked(s, true);
      }
    }
  }
  s.stopping = true;
  if (s.reader.joinable()) s.reader.join();
  if (s.heater.joinable()) s.heater.join();
  if (s.unit_pipe >= 0) ::close(s.unit_pipe);
  s.unit_pipe = -1;
  if (s.unit_pid <= 0 || s.unit_status < 0) return -1;
  if (WIFEXITED(s.unit_status)) return WEXITSTATUS(s.unit_status);
  if (WIFSIGNALED(s.unit_status)) return 128 + WTERMSIG(s.unit_status);
  return -1;
}

int station_stop(Station& s) {
  const int rc = station_unit_end(s);
  station_gpio_stop(s);
  if (s.kbd) s.kbd->unplug();
  if (s.zor) s.zor->stop();
  if (s.iq) s.iq->stop();
  if (s.ft817) s.ft817->stop();
  if (s.ctrl) s.ctrl->stop();
  return rc;
}

bool station_restart(Station& s, std::string* why) {
  const int rc = station_unit_end(s);
  if (rc != 0) {
    *why = "the unit's shutdown was not orderly (exit " + std::to_string(rc) + ")";
    return false;
  }
  s.unit_pid = -1;
  s.unit_status = -1;
  ::unlink(s.screen_file.c_str());  // the texts of the run that ended are not the new one's
  // Trace expectations after a restart are about the new run: a line the old
  // one wrote (a connection it made, a file it removed) must not satisfy them.
  struct stat st{};
  if (::stat(s.log_file.c_str(), &st) == 0) s.trace_mark = size_t(st.st_size);
  return station_unit_spawn(s, why);
}

int station_wait_exit(Station& s, double timeout_s) {
  const double end = mono_s() + timeout_s;
  while (station_unit_running(s)) {
    if (mono_s() >= end) return -2;
    sleep_s(0.05);
  }
  return station_unit_end(s);
}

bool station_wait_error(Station& s, int n, bool want, double timeout_s) {
  std::unique_lock<std::mutex> lk(s.watch.mut);
  auto ok = [&] { return (s.watch.errors.count(n) > 0) == want; };
  if (timeout_s <= 0) return ok();
  return s.watch.cv.wait_for(lk, std::chrono::duration<double>(timeout_s), ok);
}

std::set<int> station_errors(Station& s) {
  std::lock_guard<std::mutex> lk(s.watch.mut);
  return s.watch.errors;
}

}  // namespace zjsim
