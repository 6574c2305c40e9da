#include "radio/radio_port.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/setup.h"
#include "core/works.h"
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
  int fd = serial_open(dev.c_str());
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

void RadioSetFD(std::atomic<int>& slot, int fd) {
  int old = slot.exchange(fd);
  if (old != fd) fd_close(old);
}

void RadioSetFatal(works* w, int code, const char* fmt, const char* dev) {
  std::snprintf(w->fatalLinkMsg, sizeof w->fatalLinkMsg, fmt, dev);
  w->fatalLinkCode = code;
}
