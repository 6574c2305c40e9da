#include "amp/link_port.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "amp/commands.h"
#include "amp/crc8.h"
#include "setup/setup.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/serial.h"

namespace {

constexpr const char* kDefaultLinPort = "/dev/ttyAMA0";

void SetFatal(works* w, const char* fmt, const char* dev) {
  std::snprintf(w->fatalLinkMsg, sizeof w->fatalLinkMsg, fmt, dev);
  w->fatalLinkCode = 1;
}

}  // namespace

std::string LinkDeviceName(works* w) {
  std::string dev = SetupText(w, SP_LinPort);
  return dev.empty() ? std::string(kDefaultLinPort) : dev;
}

int LinkOpenLine(const char* dev, int* fd) {
  *fd = serial_open(dev);
  if (*fd < 0) return 1;
  const SerialConfig cfg = serial_raw_config(B115200, HUPCL, 5);  // 115200 8N1, IGNPAR, raw, VMIN 1, VTIME 5
  return serial_configure(*fd, cfg) == 0 ? 0 : 2;
}

int OpenLinear(works* w) {
  const std::string dev = LinkDeviceName(w);
  const char* name = dev.c_str();
  zlog_info("Init Linear Port %s", name);
  // The line is set up before its descriptor is published, so no other
  // thread ever sees it half configured.
  int fd = -1;
  const bool configured = LinkOpenLine(name, &fd) == 0;
  // A descriptor stored over another closes the old one (a restarted link thread).
  int old = w->link.linFD.exchange(fd);
  if (old >= 0 && old != fd) fd_close(old);
  if (fd < 0) {
    zlog_err("Unable to open device %s", name);
    ztrace("Unable to open device %s\n", name);
    SetFatal(w, "Linear: Unable to open device %s", name);
    return -1;
  }
  if (!configured) {
    zlog_err("Unable to set comm port %s", name);
    ztrace("Unable to set comm port %s\n", name);
    SetFatal(w, "Linear: Unable to set comm port %s", name);
    return -1;
  }
  ztrace("OK works->linFD=%d (%s) stato:%d\n", fd, name, w->link.linearProcessStatus.load());
  zlog_info("OK works->linFD=%d (%s)", fd, name);
  return 0;
}

long writeLinearPort(int fd, const char* msg, size_t len, works* w) {
  AmpLink& L = w->link;
  long r = -1;
  if (fd >= 0) {
    char frame[2 + kLinkRxSize];
    if (len > kLinkRxSize) len = kLinkRxSize;
    LinkCheckDigits(msg, len, frame);
    std::memcpy(frame + 2, msg, len);
    // Whatever already waits on the line (a flood, a late reply) came before
    // this command: it cannot be its reply.
    serial_discard_input(fd);
    // One write of digits and message: the controller never sees a frame split
    // by another writer, and short writes are completed by the platform layer.
    r = serial_write_all(fd, frame, static_cast<long>(len + 2));
  }
  int num = L.lastCmdNumber.load();
  if (num >= 0 && num < kLinkCmdCount) L.stats.sent[num].fetch_add(1, std::memory_order_relaxed);
  // Even a failed write restarts the time-out: its expiry leads to the retry.
  L.counterrortimeout = 0;
  L.lastWrite_us = clock_us();
  return r;
}

namespace {
constexpr int kRxWakeMax_ms = 50;  // longest reply wait between two looks at the run flag
}  // namespace

const char* LinkLineGone(short revents, long got, int err) {
  if (revents & POLLIN) {
    if (got > 0) return nullptr;
    // End of file or EIO: the far end has gone (a pty whose master closed, a
    // USB adapter pulled); this descriptor never reads again.
    if (got == 0) return "end of file";
    return err == EIO ? "EIO" : nullptr;
  }
  if (revents & POLLNVAL) return "no descriptor";
  if (revents & (POLLHUP | POLLERR)) return "hang-up";
  return nullptr;
}

void LinkRxStep(works* w, LinkRx* rx) {
  AmpLink& L = w->link;
  const int fd = L.linFD.load();
  // Time-out on the monotonic clock: 1.5 s of wall time since the last write.
  const int64_t left_us = int64_t(kLinkReplyTimeout_ms) * 1000 - (clock_us() - L.lastWrite_us.load());
  // Wait for the reply's bytes on the line itself, waking at least every
  // kRxWakeMax_ms so that a stop is seen.
  const int wait_ms = left_us <= 0 ? 0 : int(std::min<int64_t>((left_us + 999) / 1000, kRxWakeMax_ms));
  pollfd p{fd, POLLIN, 0};
  const int ready = fd >= 0 ? ::poll(&p, 1, wait_ms) : 0;
  if (ready > 0) {
    // What is waiting, in one read: the bytes after a whole reply are dropped
    // with the rest of the input when the next command is sent.
    char chunk[64];
    ssize_t got = (p.revents & POLLIN) ? ::read(fd, chunk, sizeof chunk) : 0;
    const int err = got < 0 ? errno : 0;
    if (const char* gone = LinkLineGone(p.revents, got, err)) {
      LinkLineLost(w, gone);
      return;
    }
    if (got < 0) {
      zlog_repeat(LOG_ERR_LEVEL, "amp.link.read", "timeout %d\n", static_cast<int>(got));
      GestRetrayCMD(w);
      sleep_ms(20);
      return;
    }
    L.silentRun = 0;
    for (ssize_t i = 0; i < got; ++i)
      if (LinkRxByte(w, rx, chunk[i])) return;
    return;
  }
  L.counterrortimeout.fetch_add(1);
  if (left_us <= 0) {
    // Silence past the link error (a second command given up without a byte
    // in between): the line itself may be stale, the device behind its path
    // replaced; opening it again costs nothing.
    GestRetrayCMD(w);
    if (L.silentRun.fetch_add(1) + 1 >= kLinkReopenAfterTimeouts) LinkLineLost(w, "silent");
    return;
  }
  // No descriptor, or a failed poll: the time passes without it.
  if (fd < 0 || ready < 0) sleep_ms(wait_ms);
}

bool LinkRxByte(works* w, LinkRx* rx, char c) {
  AmpLink& L = w->link;
  if (rx->len >= kLinkRxSize) {
    rx->len = 0;
    ztrace("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n");
  }
  rx->buf[rx->len++] = c;
  rx->buf[rx->len] = 0;
  if (c != ';') return false;
  if (rx->len < 3) {  // no message after the check digits
    rx->len = 0;
    rx->buf[0] = 0;
    return false;
  }
  if (!LinkFrameCheckOk(rx->buf, static_cast<size_t>(rx->len))) {
    char d[3] = {0, 0, 0};
    LinkCheckDigits(rx->buf + 2, static_cast<size_t>(rx->len - 2), d);
    ztrace("**** CHK ERROR!! %s %s\n", d, rx->buf);
    L.stats.crcErrors.fetch_add(1, std::memory_order_relaxed);
    // Decoded all the same; the decoder alone chooses the next command, so no
    // pending command is taken here and then lost. The failures in a row go
    // on: only a reply the decoder accepts ends them, so a line that corrupts
    // every reply still reaches the retry limit.
    sleep_ms(20);
  }
  L.linearProcessStatus = kLinkStDecode;
  return true;
}
