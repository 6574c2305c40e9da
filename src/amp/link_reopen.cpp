// A controller line that has gone (hang-up, or silence past the link error)
// is closed and opened again about once a second, so a controller that comes
// back, or a new device behind the same path, is found without a restart.
#include <algorithm>
#include <string>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/link_port.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/serial.h"

namespace {

constexpr int kReopenSlice_ms = 100;  // longest wait between two looks at the run flag

// Keys of the link's messages that repeat while the line stays away.
constexpr const char* kKeyLost = "amp.link.lost";
constexpr const char* kKeyOpen = "amp.link.open";
constexpr const char* kKeyOpened = "amp.link.opened";
constexpr const char* kKeyRead = "amp.link.read";

}  // namespace

void LinkLineLost(works* w, const char* why) {
  AmpLink& L = w->link;
  const std::string dev = LinkDeviceName(w);
  // The command whose reply was awaited never got one: it goes out again
  // after the start-up list (the poll and the frequency query come anyway).
  // So does one the retry rule was about to send again.
  const int last = L.lastCmdNumber.load();
  const int st = L.linearProcessStatus.load();
  if ((st == kLinkStWait || st == last) && last != CMD_ST && last != CMD_FM && IsLinearCmd(last))
    IncPNTIn_CMDLinear(last, w);
  int fd = L.linFD.exchange(-1);
  fd_close(fd);
  LinkReplyFailed(w);
  LinkRaiseError(w);
  L.lineLost = 1;
  L.lineReopened = 0;
  L.replayPos = -1;
  L.retryCount = 0;
  L.silentRun = 0;
  L.counterrortimeout = 0;
  L.linearProcessStatus = kLinkStPoll;
  L.nextOpen_us = clock_us() + int64_t(kLinkReopenPeriod_ms) * 1000;
  zlog_repeat(LOG_ERR_LEVEL, kKeyLost, "Linear: line %s lost (%s), reopening", dev.c_str(), why);
}

void LinkReopenStep(works* w, LinkRx* rx) {
  AmpLink& L = w->link;
  const int64_t left_us = L.nextOpen_us.load() - clock_us();
  if (left_us > 0) {
    sleep_ms(int(std::min<int64_t>((left_us + 999) / 1000, kReopenSlice_ms)));
    return;
  }
  const int64_t tried_us = clock_us();
  const std::string dev = LinkDeviceName(w);
  int fd = -1;
  const int r = LinkOpenLine(dev.c_str(), &fd);
  if (r != 0) {
    fd_close(fd);
    zlog_repeat(LOG_ERR_LEVEL, kKeyOpen, r == 1 ? "Unable to open device %s" : "Unable to set comm port %s",
                dev.c_str());
    // A warning reset while the line is still away does not hide it.
    LinkRaiseError(w);
    // Set last: whoever sees the next attempt's time sees this one done.
    L.nextOpen_us = tried_us + int64_t(kLinkReopenPeriod_ms) * 1000;
    return;
  }
  int old = L.linFD.exchange(fd);
  if (old >= 0 && old != fd) fd_close(old);
  rx->len = 0;
  rx->buf[0] = 0;
  // A controller seen anew reports its restart until "MR0;" of the start-up
  // list acknowledges it, as at start-up: that is no reset warning.
  L.resetAck = 0;
  CmdReplayStartup(w);
  // The start-up list turns the protection off ("MP0;"): a temperature alarm
  // still running puts it on again right after the list.
  for (const auto& alarm : w->alarms.tempAlarm)
    if (alarm.load()) {
      ProtezioneAllarme(w, 1, !(w->amp.cpPending.load() & 1));
      break;
    }
  L.linearProcessStatus = kLinkStPoll;
  L.lineLost = 0;
  L.lineReopened = 1;
  L.reopenTotal.fetch_add(1);
  // The link-error screen of a line that could not be opened at start goes.
  int fatal = 1;
  w->fatalLinkCode.compare_exchange_strong(fatal, -1);
  zlog_repeat(LOG_INFO_LEVEL, kKeyOpened, "OK works->linFD=%d (%s) opened again", fd, dev.c_str());
}

void LinkLineBack(works* w) {
  DeleteErrore(w, kErrComm);
  zlog_info("Linear: line %s answers again", LinkDeviceName(w).c_str());
  for (const char* k : {kKeyLost, kKeyOpen, kKeyOpened, kKeyRead}) zlog_repeat_end(k);
}
