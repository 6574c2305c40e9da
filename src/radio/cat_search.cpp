#include "radio/cat_search.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "setup/setup.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "radio/radio_port.h"

namespace {

constexpr const char* kCatDir = "/dev";
constexpr const char* kCatPrefix = "VARNCAT";
constexpr int kReplyBytes = 5;        // "DT001"
constexpr int kReplyWait_ms = 1000;   // the read timer of the reply settings
constexpr int kNextCandidate_ms = 2;  // pause after a rejected candidate

// Reads the identification reply one byte at a time, stopping at kReplyBytes
// or when a byte does not come within the read timer.
std::string ReadReply(int fd, const std::string& dev) {
  std::string got;
  while (int(got.size()) < kReplyBytes) {
    if (serial_wait_input(fd, kReplyWait_ms) != 1) break;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) got.push_back(c);
    zlog_info("Received %d \"%s\" %s", int(n), got.c_str(), dev.c_str());
    if (n != 1) break;
  }
  zlog_info("Received \"%s\" %s", got.c_str(), dev.c_str());
  return got;
}

// Opens one candidate and asks it who it is; its descriptor when it is the
// transceiver, else -1 with the port closed.
int TryCandidate(const std::string& dev) {
  int stage = 0;
  const int fd = RadioOpenPort(dev, serial_raw_config(B115200), &stage);
  if (fd < 0) {
    const int e = errno;
    if (stage == 1) {
      zlog_info("Cannot open %s, error %d -%s", dev.c_str(), e, std::strerror(e));
    } else {
      zlog_info("Opened  %s", dev.c_str());
      ztrace("Opened %s---------------------------------------------\n", dev.c_str());
      zlog_info("Cannot set %s, error %d -%s", dev.c_str(), e, std::strerror(e));
    }
    return -1;
  }
  zlog_info("Opened  %s", dev.c_str());
  ztrace("Opened %s---------------------------------------------\n", dev.c_str());
  zlog_info("Set %s", dev.c_str());
  ztrace("set %s---------------------------------------------\n", dev.c_str());
  zlog_info("Send \"DT;\" %s", dev.c_str());
  RadioWrite(fd, "DT;", 3);
  zlog_info("Sent \"DT;\" %s", dev.c_str());
  ztrace("sent %s---------------------------------------------\n", dev.c_str());
  // The reply settings stay on the port; an answer already in is kept.
  int cfd = fd;
  if (serial_set_read_timer(fd, 0, kReplyWait_ms / 100) != 0) {
    fd_close(cfd);
    return -1;
  }
  const std::string got = ReadReply(fd, dev);
  if (got.compare(0, kReplyBytes, "DT001") != 0) {
    fd_close(cfd);
    zlog_info("Cannot connect ZOR using %s", dev.c_str());
    return -1;
  }
  ztrace("received DT001; %s---------------------------------------------\n", dev.c_str());
  return fd;
}

}  // namespace

std::vector<std::string> CatPortCandidates() {
  std::vector<std::string> out;
  // Listed by name rather than a glob pattern, so nothing in the root's own
  // path can widen the match.
  DIR* d = ::opendir(plat_path(kCatDir).c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, kCatPrefix, std::strlen(kCatPrefix)) == 0)
      out.push_back(std::string(kCatDir) + "/" + e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

int VerifyCAT(works* w) {
  ztrace("CAT serial search...\n");
  const std::vector<std::string> found = CatPortCandidates();
  if (found.empty()) {
    ztrace("No CAT serial port found");
    return -1;
  }
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const int fd = TryCandidate(*it);
    if (fd >= 0) {
      RadioSetFD(w->radio.catFD, fd);
      ztrace("CAT serial found:  %s---------------------------------------------\n", it->c_str());
      return 0;
    }
    sleep_ms(kNextCandidate_ms);
  }
  const std::string cat = SetupText(w, SP_CatPort);
  zlog_err("Unable to open device %s", cat.c_str());
  ztrace("CAT: Unable to open device %s\n", cat.c_str());
  return -1;
}
