// Small file and time helpers of the simulated station.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "station.h"

namespace zjsim {

// Steady clock: only differences between two calls mean anything, and setting the wall clock does
// not disturb them.
double mono_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_s(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string read_text_file(const std::string& path, size_t max_bytes) {
  std::string out;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; only a regular
  // file is read (a device such as /dev/zero never ends).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  char buf[8192];
  while (out.size() < max_bytes) {
    size_t want = max_bytes - out.size() < sizeof buf ? max_bytes - out.size() : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// The text goes to a .tmp file beside the target and is then renamed over it, so a reader finds
// the old text or the new, not half of one; when a step fails the target keeps its old content.
bool write_text_file(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += size_t(n);
  }
  bool ok = ::close(fd) == 0 && off == text.size();
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Creates each leading part in turn: "/a/b" gives "/a", then "/a/b". Searching from pos + 1 steps
// over the leading slash.
bool make_dirs(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes from a plain file of that name, so the result rests on the path being a
  // directory.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lowest free number wins, gaps included: with 0001 and 0003 present it returns 0002. Nothing
// is created, so the name stays free until the caller writes it.
std::string next_numbered_png(const std::string& dir, const std::string& stem) {
  for (int n = 1;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "-%04d.png", n);
    const std::string p = dir + "/" + stem + name;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 && errno == ENOENT) return p;
  }
}

void station_demo_drive(Station& s, const std::atomic<bool>& done) {
  while (!done.load() && !s.ready.load()) sleep_s(0.1);
  const double t0 = mono_s();
  while (!done.load() && !s.manual_drive.load()) {
    const double t = std::fmod(mono_s() - t0, 10.0);
    // A 10 s cycle: the drive rises 0.8 W per second (t = 2.5 gives 2 W) to 4 W at 5 s, holds
    // until 7 s, then rests at zero.
    s.ctrl->set_drive_w(t < 5 ? 0.8 * t : t < 7 ? 4.0 : 0.0);
    sleep_s(0.1);
  }
}

}  // namespace zjsim
