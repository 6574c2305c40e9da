#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "support/sandbox.h"

namespace {
std::unique_ptr<Sandbox> g_root;  // lives for the run; removed at its end

// Removes the scratch root before the platform's own statics are destroyed
// (the handler is registered after they were made).
void RemoveRoot() { g_root.reset(); }
}  // namespace

void FuzzSetUp() {
  if (g_root) return;
  // The writers flush every file to disk: a folder in memory keeps that cheap.
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  g_root = std::make_unique<Sandbox>();
  std::atexit(RemoveRoot);
  zlog_quiet_trace(true);
  clock_skip_sleeps(true);
}

void FuzzWriteFile(const char* sys_path, const uint8_t* data, size_t size) {
  const std::string real = plat_path(sys_path);
  plat_mkdirs(real.substr(0, real.rfind('/')));
  const int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(real.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  ::close(fd);
}

std::string FuzzReadFile(const char* sys_path) { return g_root ? g_root->read(sys_path) : std::string(); }

int FuzzLine(const uint8_t* data, size_t size) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  if (size > kFuzzPipeMax) size = kFuzzPipeMax;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(p[1], data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(p[1]);
  return p[0];
}

int FuzzPending(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void FuzzMismatch(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, first.c_str(), second.c_str());
  std::abort();
}

// The system log is no part of what is fuzzed, and a log line per value read
// would cost more than the parsing: the run's own stand-ins take its lines.
extern "C" void openlog(const char*, int, int) {}
extern "C" void syslog(int, const char*, ...) {}
