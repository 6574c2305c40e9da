/*
 * Port handling shared by the CAT follower and the transceiver link: opening, bounded writes,
 * stoppable sleeps and swapping of descriptors. RadioOpenPort opens non-blocking, so RadioWrite
 * has to poll for room itself. A thread's descriptor sits in an atomic slot, where a negative
 * value means no port and makes the thread's loop reopen it.
 */
#include "radio/radio_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "setup/setup.h"
#include "state/works.h"
#include "platform/clock.h"

namespace {
constexpr int kNapSlice_ms = 50;  // how soon a stopped radio thread notices
}

bool RadioKeep(const works* w, ThreadKind kind, int runPlace) {
  return ThreadKeepRunning(w, kind) && SetupFlag(w, runPlace) == '1';
}

bool RadioNap(const works* w, ThreadKind kind, int runPlace, int ms) {
  const int64_t end = clock_ms() + ms;
  for (int64_t now = clock_ms(); now < end && RadioKeep(w, kind, runPlace); now = clock_ms())
    sleep_ms(int(std::min<int64_t>(end - now, kNapSlice_ms)));
  return RadioKeep(w, kind, runPlace);
}

int RadioOpenPort(const std::string& dev, const SerialConfig& cfg, int* stage) {
  int fd = serial_open(dev.c_str(), O_NONBLOCK);
  if (fd < 0) {
    *stage = 1;
    return -1;
  }
  if (serial_configure(fd, cfg) != 0) {
    ::close(fd);
    *stage = 2;
    return -1;
  }
  *stage = 0;
  return fd;
}

long RadioWrite(int fd, const void* bytes, int len, int give_up_ms) {
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(bytes);
  // One deadline serves the whole write, so a line that takes a few bytes at a time cannot stretch
  // it.
  const int64_t end = clock_ms() + give_up_ms;
  long done = 0;
  while (done < len) {
    const long r = ::write(fd, p + done, size_t(len - done));
    if (r > 0) {
      done += r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const int64_t left = end - clock_ms();
    if (left <= 0) return -1;
    pollfd pf{fd, POLLOUT, 0};
    if (::poll(&pf, 1, int(left)) < 0 && errno != EINTR) return -1;
  }
  return done;  // all of it: 0 for nothing to write, which is no failure
}

void RadioSetFD(std::atomic<int>& slot, int fd) {
  // The slot gets its new value before the old descriptor is closed, so a later load cannot return
  // the closed one. Storing the same descriptor again closes nothing.
  int old = slot.exchange(fd);
  if (old != fd) fd_close(old);
}

void RadioSetFatal(works* w, int code, const char* fmt, const char* dev) {
  std::snprintf(w->fatalLinkMsg, sizeof w->fatalLinkMsg, fmt, dev);
  w->fatalLinkCode = code;
}
