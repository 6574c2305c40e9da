// The unit's amplifier control port seen from the station: one-line
// questions over a loopback socket, Hamlib's own ampctl client, the values
// compared with the emulated controller, and a storm of clients.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "station.h"

namespace zjsim {

namespace {

constexpr int kAnswer_ms = 3000;  // a loaded machine still answers one line in this time

int connect_port(uint16_t port, std::string* why) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return *why = std::string("socket: ") + std::strerror(errno), -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *why = "cannot connect to port " + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads up to the first line end within the deadline.
bool read_line(int fd, std::string* line, int deadline_ms) {
  line->clear();
  const double end = mono_s() + deadline_ms / 1000.0;
  for (;;) {
    int left = int((end - mono_s()) * 1000);
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

// Sends a line and reads one answer line on an open connection.
bool ask_on(int fd, const std::string& line, std::string* answer, std::string* why) {
  std::string out = line + "\n";
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size()))
    return *why = "send failed", false;
  if (!read_line(fd, answer, kAnswer_ms)) return *why = "no answer to " + line, false;
  return true;
}

// Open descriptors of the unit (entries of /proc/PID/fd).
int count_fds(pid_t pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// Voluntary context switches of the unit's refresh thread: one per pass, as
// each pass ends in its sleep.
long long refresh_switches(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  long long v = -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string t = dir + "/" + e->d_name;
    std::string comm = read_text_file(t + "/comm");
    if (comm != "timer\n") continue;
    std::string st = read_text_file(t + "/status");
    size_t at = st.find("voluntary_ctxt_switches:");
    if (at != std::string::npos) v = std::atoll(st.c_str() + at + 24);
    break;
  }
  ::closedir(d);
  return v;
}

// Refresh passes and link replies per second over a span.
struct Rates {
  double refresh = 0, link = 0;
};
Rates measure(Station& s, pid_t pid, double seconds, void (*during)(Station&, void*), void* arg) {
  const long long r0 = refresh_switches(pid);
  const uint64_t l0 = s.ctrl->counters().replies;
  const double t0 = mono_s();
  if (during) during(s, arg);
  while (mono_s() - t0 < seconds) sleep_s(0.05);
  const double dt = mono_s() - t0;
  Rates r;
  r.refresh = (refresh_switches(pid) - r0) / dt;
  r.link = double(s.ctrl->counters().replies - l0) / dt;
  return r;
}

struct Storm {
  int n = 0;
  int done = 0;
  std::string why;
};

// The storm itself: n clients come, send junk, one command, and go.
void storm(Station& s, void* arg) {
  Storm* st = static_cast<Storm*>(arg);
  for (int i = 0; i < st->n; ++i) {
    std::string why;
    int fd = connect_port(s.ampctl_port, &why);
    if (fd < 0) {
      st->why = why;
      return;
    }
    const std::string junk = std::string("\x01\xfe garbage \xff\n", 14) + "+\\nothing here\n" +
                             std::string(300, 'z') + "\n";
    std::string ans;
    if (i % 3 == 0) {
      // Junk first, then a command: the junk is answered, the long line ends the client.
      ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    } else if (ask_on(fd, "l SWR", &ans, &why)) {
      ++st->done;
    } else {
      st->why = why;
    }
    ::close(fd);
  }
}

}  // namespace

uint16_t station_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  ::close(fd);
  return port;
}

bool station_ampctl_ask(const Station& s, const std::string& line, std::string* answer, std::string* why) {
  int fd = connect_port(s.ampctl_port, why);
  if (fd < 0) return false;
  bool ok = ask_on(fd, line, answer, why);
  ::close(fd);
  return ok;
}

bool station_hamlib_run(const Station& s, const std::string& command, std::string* out, std::string* why) {
  const std::string bin = "/usr/bin/ampctl";
  if (::access(bin.c_str(), X_OK) != 0) return *why = "no " + bin + " (Debian's libhamlib-utils)", false;
  int pfd[2];
  if (::pipe2(pfd, O_CLOEXEC) != 0) return *why = "pipe failed", false;
  std::vector<std::string> args = {bin, "-m", "2", "-r", "127.0.0.1:" + std::to_string(s.ampctl_port)};
  size_t b = 0;
  while (b < command.size()) {  // the command and its arguments as separate words
    size_t e = command.find(' ', b);
    if (e == std::string::npos) e = command.size();
    if (e > b) args.push_back(command.substr(b, e - b));
    b = e + 1;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return *why = "fork failed", false;
  if (pid == 0) {
    ::dup2(pfd[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    // Hamlib 4.5's client reads the state dump until a read finds nothing,
    // which its reader reports as a failure: this preload ends the dump there.
    ::setenv("LD_PRELOAD", ZJ_HAMLIB_OPEN_FIX, 1);
    ::execv(bin.c_str(), argv.data());
    _exit(127);
  }
  ::close(pfd[1]);
  out->clear();
  const double end = mono_s() + 20;
  char buf[512];
  for (;;) {
    int left = int((end - mono_s()) * 1000);
    pollfd p{pfd[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
    ssize_t n = ::read(pfd[0], buf, sizeof buf);
    if (n <= 0) break;
    out->append(buf, size_t(n));
  }
  ::close(pfd[0]);
  ::kill(pid, SIGKILL);  // no-op when it has ended
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (char& c : *out)
    if (c == '\n') c = ' ';
  while (!out->empty() && out->back() == ' ') out->pop_back();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return *why = "ampctl failed (status " + std::to_string(status) + "): " + *out, false;
  return true;
}

bool station_ampctl_tracks(Station& s, std::string* detail) {
  std::string f, swr, fwd, why;
  if (!station_ampctl_ask(s, "f", &f, &why) || !station_ampctl_ask(s, "l SWR", &swr, &why) ||
      !station_ampctl_ask(s, "l PWRFORWARD", &fwd, &why))
    return *detail = why, false;
  const CtrlEmuState c = s.ctrl->state();
  const double port_swr = std::atof(swr.c_str()), port_fwd = std::atof(fwd.c_str());
  char b[256];
  std::snprintf(b, sizeof b, "port %s Hz, SWR %s, %s W; controller at %llu Hz, models SWR %.2f, %.1f W", f.c_str(),
                swr.c_str(), fwd.c_str(), static_cast<unsigned long long>(c.freq_hz), c.swr, c.forward_w);
  *detail = b;
  // The panel shows tenths of SWR and of watts; the port whole watts. The
  // unit's SWR is 0 without drive, where the model says 1.
  const bool swr_ok = c.forward_w > 0.3 ? std::fabs(port_swr - c.swr) <= 0.1 : port_swr <= 1.0;
  return std::strtoull(f.c_str(), nullptr, 10) == c.freq_hz && std::fabs(port_fwd - c.forward_w) <= 1.0 && swr_ok;
}

bool station_ampctl_storm(Station& s, int n, std::string* detail) {
  const pid_t pid = s.unit_pid;
  const int fds0 = count_fds(pid);
  std::vector<int> held;
  std::string why;
  for (int i = 0; i < 4; ++i) {
    int fd = connect_port(s.ampctl_port, &why);
    if (fd < 0) return *detail = why, false;
    held.push_back(fd);
  }
  std::string ans;
  for (int fd : held)
    if (!ask_on(fd, "f", &ans, &why)) return *detail = "a held client: " + why, false;
  // A fifth is refused; the storm then comes and goes through the fourth place.
  int fifth = connect_port(s.ampctl_port, &why);
  const bool refused = fifth >= 0 && !read_line(fifth, &ans, kAnswer_ms);
  if (fifth >= 0) ::close(fifth);
  if (!refused) return *detail = "a fifth client was served", false;
  ::close(held.back());
  held.pop_back();
  const Rates before = measure(s, pid, 3, nullptr, nullptr);
  Storm st;
  st.n = n;
  const Rates during = measure(s, pid, 3, storm, &st);
  for (int fd : held) ::close(fd);
  // The unit closes what the clients left within its next poll slices.
  int fds1 = -1;
  for (double end = mono_s() + 10; mono_s() < end; sleep_s(0.1))
    if ((fds1 = count_fds(pid)) == fds0) break;
  std::printf("  ampctl storm: %d clients, %d answered; refresh %.0f/s before, %.0f/s during; link %.1f/s before,"
              " %.1f/s during; descriptors %d before, %d after\n",
              n, st.done, before.refresh, during.refresh, before.link, during.link, fds0, fds1);
  if (!st.why.empty()) return *detail = "storm: " + st.why, false;
  if (fds1 != fds0) return *detail = "descriptors " + std::to_string(fds0) + " before, " + std::to_string(fds1) + " after", false;
  if (!station_ampctl_ask(s, "f", &ans, &why)) return *detail = "after the storm: " + why, false;
  return true;
}

}  // namespace zjsim
