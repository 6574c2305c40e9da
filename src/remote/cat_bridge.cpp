/*
 * Carries ';'-ended commands between the local CAT port and the peer. Cat waits out the start
 * delay, finds the port, marks it open and runs CatForward until the enable drops or the port
 * fails; ExitCAT then closes it. CatPortWrite serves the other direction and shares catPortMut
 * with ExitCAT, so the port is not closed in the middle of a write.
 */
#include "remote/cat_bridge.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "alarms/errors.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/cat_search.h"
#include "radio/radio_port.h"
#include "remote/messages.h"

namespace {

bool enabled(const works* w) { return SetupFlag(w, SP_EnableCAT) == '1' && ThreadKeepRunning(w, TH_CAT); }

}  // namespace

void ExitCAT(works* w) {
  {
    std::lock_guard<std::mutex> lk(w->remote.catPortMut);
    if (w->remote.catOpen.exchange(0) == 1) {
      // Set to -1 before the close, so a later load finds no port rather than a number the system
      // may reuse.
      int fd = w->radio.catFD.exchange(-1);
      if (fd >= 0) ::close(fd);
    }
  }
  w->remote.error = 1;
  SetSetupFlag(w, SP_EnableCAT, '0');
  AddErrore(w, kErrRemoteCat);
}

long CatPortWrite(works* w, const uint8_t* bytes, int n) {
  std::lock_guard<std::mutex> lk(w->remote.catPortMut);
  const int fd = w->radio.catFD.load();
  if (w->remote.catOpen.load() != 1 || fd < 0) return kCatNoPort;
  if (n <= 0) return 0;  // an empty command: nothing to write, the port is fine
  long r = RadioWrite(fd, bytes, n);
  if (r > 0) w->remote.catWritten.fetch_add(1);
  return r;
}

int CatForward(works* w) {
  uint8_t cmd[kCatCmdMax + 1];
  int count = 0;
  while (enabled(w)) {
    const int fd = w->radio.catFD.load();
    if (fd < 0) return -1;  // closed by ExitCAT on the transport thread
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, kCatWait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) return -1;
    if (r == 0) continue;
    uint8_t in[256];
    ssize_t got = ::read(fd, in, sizeof in);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return -1;  // the port was lost
    // A read may end inside a command: "FA;IF" sends "FA;" and keeps "IF" with count at 2 for the
    // next read.
    for (ssize_t i = 0; i < got; ++i) {
      cmd[count++] = in[i];
      // Tested before the limit, so a command whose 200th byte is ';' is still sent.
      if (in[i] == ';') {
        sendWebSockCatFrame(w, cmd, count);
        w->remote.catSent.fetch_add(1);
        count = 0;
      } else if (count == kCatCmdMax) {
        count = 0;  // no ';' in 200 bytes: dropped, collection starts again
      }
    }
  }
  return 0;
}

void Cat(works* w) {
  w->remote.catOpen = 0;
  // Sleeps in slices to notice a cleared enable early: 250 ms runs as 100, 100 and 50.
  for (int left = w->remote.catStartWait_ms.load(); left > 0 && enabled(w); left -= kCatWait_ms)
    sleep_ms(left < kCatWait_ms ? left : kCatWait_ms);
  if (!enabled(w)) {
    ExitCAT(w);
    return;
  }
  const std::string port = SetupText(w, SP_CatPort);
  if (VerifyCAT(w) != 0) {
    zlog_repeat(LOG_ERR_LEVEL, "remote.cat.open", "Unable to open device %s", port.c_str());
    ztrace("CAT: Unable to open device %s\n", port.c_str());
    ExitCAT(w);
    return;
  }
  zlog_info("OK works->catFD=%d (%s)", w->radio.catFD.load(), port.c_str());
  w->remote.catOpen = 1;
  CatForward(w);
  ExitCAT(w);
}
