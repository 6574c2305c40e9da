#include "input/keyboard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "display/screenshot.h"
#include "remote/service_shell.h"
#include "platform/command.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

constexpr int kKeybPoll_ms = 200;      // how often a quiet keyboard looks at the run flag and its path
constexpr size_t kKeybReadEvents = 64;  // records taken by one read

// Waits up to ms while the thread should go on; false once it should end.
bool keyb_wait(works* w, int ms) {
  for (int left = ms; left > 0; left -= kKeybPoll_ms) {
    if (!ThreadKeepRunning(w, TH_KEY)) return false;
    ::poll(nullptr, 0, std::min(left, kKeybPoll_ms));
  }
  return ThreadKeepRunning(w, TH_KEY);
}

// Whether the path still names the device that fd has open (an unplugged
// keyboard's node goes away; a new one at the path is another device).
bool same_device(int fd, const std::string& real) {
  struct stat a {}, b {};
  if (::fstat(fd, &a) != 0 || ::stat(real.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum ReadEnd { READ_STOPPED, READ_F12, READ_VANISHED };

// Reads the open device until F12, the program's stop or the device going away.
ReadEnd read_device(works* w, int fd, const char* sys_path, const std::string& real) {
  KeybReader reader;
  unsigned char buf[kKeybReadEvents * kKeybEventBytes];
  int lastErr = 0;  // a run of the same read error is logged once
  while (ThreadKeepRunning(w, TH_KEY)) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kKeybPoll_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      zlog_repeat(LOG_ERR_LEVEL, "input.kbd.read", "error reading %s, error %d -%s", sys_path, errno, std::strerror(errno));
      return READ_VANISHED;
    }
    if (r == 0) {
      if (!same_device(fd, real)) return READ_VANISHED;
      continue;
    }
    if (!(p.revents & POLLIN)) return READ_VANISHED;  // hung up or failed, nothing left to read
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      lastErr = 0;
      if (KeybFeed(w, &reader, buf, size_t(n)) == KEYB_STOP) return READ_F12;
      continue;
    }
    if (n == 0) return READ_VANISHED;  // the writer of a pipe has gone
    const int e = errno;
    if (e == EINTR || e == EAGAIN) continue;
    if (e == ENODEV) return READ_VANISHED;
    if (e != lastErr) zlog_repeat(LOG_ERR_LEVEL, "input.kbd.read", "error reading %s, error %d -%s", sys_path, e, std::strerror(e));
    lastErr = e;
    // Reading goes on, but a device that keeps failing is not read in a spin.
    if (!keyb_wait(w, kKeybPoll_ms)) break;
    if (!same_device(fd, real)) return READ_VANISHED;
  }
  return READ_STOPPED;
}

}  // namespace

std::string KeybFindDevice() {
  const std::string& set = plat_settings().keyboard;
  if (!set.empty()) return ::access(plat_path(set.c_str()).c_str(), F_OK) == 0 ? set : "";
  DIR* d = ::opendir(plat_path(kKeybDir).c_str());
  if (!d) return "";
  std::vector<std::string> names;
  const size_t suffix = std::strlen(kKeybSuffix);
  while (dirent* e = ::readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    if (e->d_name[0] != '.' && n > suffix && std::strcmp(e->d_name + n - suffix, kKeybSuffix) == 0)
      names.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (names.empty()) return "";
  std::sort(names.begin(), names.end());
  return std::string(kKeybDir) + "/" + names.front();
}

int KeybKeyPress(works* w, int code) {
  switch (code) {
    case KEY_SYSRQ:
      ztrace("launching screenshot\n");
      zlog_info("launching screenshot");
      if (w->fb) fbScreenshot(w->fb, kKeybShotPath);
      zlog_info("launched screenshot");
      ztrace("launched screenshot\n");
      return KEYB_GO_ON;
    case KEY_F12:
      zlog_info("Exited by KEY_F12");
      w->running = 0;
      return KEYB_STOP;
    case KEY_F11:
      zlog_info("Save setup");
      writeSetup(w);
      return KEYB_GO_ON;
    case KEY_F10:
      RemoteConnection();
      w->screen.serviceFlags.fetch_or(kSvcRemote);
      return KEYB_GO_ON;
    default:
      return KEYB_GO_ON;
  }
}

int KeybFeed(works* w, KeybReader* r, const unsigned char* data, size_t n) {
  while (n > 0) {
    const size_t take = std::min(n, kKeybEventBytes - r->have);
    std::memcpy(r->part + r->have, data, take);
    r->have += take;
    data += take;
    n -= take;
    if (r->have < kKeybEventBytes) break;
    r->have = 0;
    struct input_event ev;
    std::memcpy(&ev, r->part, sizeof ev);
    if (ev.type == EV_KEY && ev.value == 1 && KeybKeyPress(w, ev.code) == KEYB_STOP) return KEYB_STOP;
  }
  return KEYB_GO_ON;
}

void KeybRun(works* w, int retry_ms) {
  ztrace("keyb open..\n");
  ztrace("%s\n", std::string(113, '*').c_str());
  zlog_info("Keyboard function entered");
  while (ThreadKeepRunning(w, TH_KEY)) {
    const std::string dev = KeybFindDevice();
    if (dev.empty()) {
      keyb_wait(w, retry_ms);
      continue;
    }
    const std::string real = plat_path(dev.c_str());
    // Not blocking: a pipe standing in for the keyboard opens without a writer.
    int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      zlog_repeat(LOG_ERR_LEVEL, "input.kbd.open", "Cannot open %s, error %d -%s", dev.c_str(), e, std::strerror(e));
      ztrace("Cannot open %s, error %d -%s\n", dev.c_str(), e, std::strerror(e));
      keyb_wait(w, retry_ms);
      continue;
    }
    zlog_info("Keyboard opened");
    ztrace("Keyboard opened\n");
    // Its keys reach no other reader, the console included; a pipe has no
    // grab and needs none.
    if (::ioctl(fd, EVIOCGRAB, 1) != 0 && errno != ENOTTY && errno != EINVAL)
      ztrace("keyboard %s not grabbed, error %d\n", dev.c_str(), errno);
    cmd_run("stty -echo", CMD_MACHINE);
    zlog_info("Continuous keyboard loop started, please end using Control C");
    ztrace("Continuous keyboard loop started, please end using Control C\n");

    const ReadEnd end = read_device(w, fd, dev.c_str(), real);
    ::close(fd);
    if (end == READ_F12) {
      cmd_run("/bin/stty sane", CMD_MACHINE);
      cmd_run("/usr/bin/tput clear", CMD_MACHINE);
      return;
    }
    if (end == READ_VANISHED) {
      zlog_info("Keyboard %s removed", dev.c_str());
      ztrace("Keyboard %s removed\n", dev.c_str());
      keyb_wait(w, retry_ms);
    }
  }
  cmd_run("stty sane", CMD_MACHINE);
}

void keyb(works* w) { KeybRun(w, kKeybRetry_ms); }
