#include "radio/cat_serial.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/radio_port.h"

namespace {

constexpr uint8_t kReadFreqMode[kCatReplyBytes] = {0x00, 0x00, 0x00, 0x00, 0x03};
constexpr int kOpReadFreq = 3;
constexpr int kStSend = 3, kStAwait = 2, kStDecode = 1;

bool CatKeep(const works* w) { return RadioKeep(w, TH_CATSER, SP_CatFollowerRun); }

// 8 data bits, 2 stop bits, 38400 bit/s, raw, one byte at a time.
SerialConfig CatConfig() { return serial_raw_config(B38400, CSTOPB); }

int Bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// First open of the thread's run: failures put up the link-error screen.
bool CatOpenFirst(works* w, const std::string& dev) {
  int stage = 0;
  int fd = RadioOpenPort(dev, CatConfig(), &stage);
  if (fd < 0) {
    if (stage == 1) {
      zlog_err("Unable to open device %s", dev.c_str());
      RadioSetFatal(w, 2, "CAT: Unable to open device %s", dev.c_str());
    } else {
      zlog_err("Unable to set comm port %s", dev.c_str());
      RadioSetFatal(w, 2, "CAT: Unable to set comm port %s", dev.c_str());
    }
    return false;
  }
  RadioSetFD(w->radio.catFD, fd);
  zlog_info("OK works->catSerFD=%d (%s)", fd, dev.c_str());
  ztrace("---------------- OK works->catSerFD=%d (%s)\n", fd, dev.c_str());
  return true;
}

// An unplugged radio: the port is closed and its path tried again every second.
bool CatReopen(works* w, const std::string& dev) {
  if (!RadioNap(w, TH_CATSER, SP_CatFollowerRun, kCatReopen_ms)) return false;
  int stage = 0;
  int fd = RadioOpenPort(dev, CatConfig(), &stage);
  if (fd < 0) return false;
  RadioSetFD(w->radio.catFD, fd);
  ztrace("CAT port %s back (fd %d)\n", dev.c_str(), fd);
  return true;
}

// The followed radio stopped answering (a time-out or a lost line): marked
// for the panel, logged once until it answers again.
void CatMarkSilent(works* w, const std::string& dev) {
  if (!w->radio.catSilent.exchange(1)) zlog_err("CAT: the radio on %s does not answer", dev.c_str());
}

void CatMarkAnswering(works* w, const std::string& dev) {
  if (w->radio.catSilent.exchange(0)) zlog_info("CAT: the radio on %s answers again", dev.c_str());
}

void CatLosePort(works* w, const std::string& dev) {
  CatMarkSilent(w, dev);
  RadioSetFD(w->radio.catFD, -1);
  ztrace("CAT port %s lost\n", dev.c_str());
}

}  // namespace

int VerifyByteFreq(uint8_t b) { return ((b >> 4) > 9 || (b & 0x0F) > 9) ? 1 : 0; }

uint32_t CatFrequency(works* w) { return w->radio.catFreq_hz.load(); }

long writeSerialCatPort(int fd, const uint8_t* bytes, int len, works* w) {
  // A lost line fails here; the reader notices and opens the port again.
  const long r = RadioWrite(fd, bytes, len);
  w->radio.counterimeoutCAT = 0;
  w->radio.catWrite_ms = clock_ms();
  return r;
}

void DecodeCatSerialCmd(works* w, const uint8_t* reply, int count) {
  if (w->radio.lastCommandSent.load() == kOpReadFreq && count >= kCatReplyBytes) {
    w->radio.catReplies.fetch_add(1);
    if (VerifyByteFreq(reply[0]) || VerifyByteFreq(reply[1]) || VerifyByteFreq(reply[2]) ||
        VerifyByteFreq(reply[3])) {
      ztrace("CAT FT817 freq not decoded :  %02x %02x %02x %02x %02x\n", reply[0], reply[1], reply[2],
             reply[3], reply[4]);
    } else {
      w->radio.catFreq_hz = uint32_t(Bcd(reply[0])) * 10000000u + uint32_t(Bcd(reply[1])) * 100000u +
                            uint32_t(Bcd(reply[2])) * 1000u + uint32_t(Bcd(reply[3])) * 10u;
    }
  }
  sleep_ms(20);
  w->radio.lastCommandSent = 0;
}

void CatSerialStep(works* w, const std::string& dev, CatRx* rx) {
  RadioState& r = w->radio;
  const int fd = r.catFD.load();
  switch (r.catProcessStatus.load()) {
    case kStSend:
      // Bytes already waiting cannot be this request's reply.
      serial_discard_input(fd);
      writeSerialCatPort(fd, kReadFreqMode, kCatReplyBytes, w);
      r.catRequests.fetch_add(1);
      r.lastCommandSent = kOpReadFreq;
      r.catProcessStatus = kStAwait;
      break;
    case kStAwait: {
      const int64_t idle = clock_ms() - r.catWrite_ms.load();
      r.counterimeoutCAT = int(std::min<int64_t>(idle, kCatTimeout_ms));
      if (idle >= kCatTimeout_ms) {
        ztrace("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
        CatMarkSilent(w, dev);
        rx->count = 0;
        r.catProcessStatus = kStSend;
        RadioNap(w, TH_CATSER, SP_CatFollowerRun, kCatResend_ms);
        break;
      }
      const int ready = serial_wait_input(fd, int(std::min<int64_t>(kCatTimeout_ms - idle, kRadioWaitSlice_ms)));
      if (ready == 0) break;
      uint8_t c = 0;
      const ssize_t got = ready > 0 ? ::read(fd, &c, 1) : -1;
      if (got == 1) {
        rx->reply[rx->count++] = c;
        if (rx->count == kCatReplyBytes) {
          rx->count = 0;
          // More bytes than one reply: line noise is mixed in, and the five
          // cannot be told apart from it.
          if (serial_pending(fd) > 0) {
            ztrace("CAT FT817 reply with noise dropped\n");
            serial_discard_input(fd);
            r.lastCommandSent = 0;
            r.catProcessStatus = kStSend;
          } else {
            r.catProcessStatus = kStDecode;
          }
        }
        break;
      }
      zlog_repeat(LOG_ERR_LEVEL, "radio.cat.read", "timeout %d\n", int(got));
      sleep_ms(20);
      // A hung-up line or an end of file is an unplugged radio, not a slow one.
      if (ready < 0 || got == 0 || errno == EIO) {
        CatLosePort(w, dev);
        rx->count = 0;
      }
      break;
    }
    case kStDecode:
      CatMarkAnswering(w, dev);
      DecodeCatSerialCmd(w, rx->reply, kCatReplyBytes);
      rx->count = 0;
      r.catProcessStatus = kStSend;
      break;
    default:
      r.catProcessStatus = kStSend;
      break;
  }
}

void CatSerial(works* w) {
  RadioState& r = w->radio;
  r.catAlive = 1;
  const std::string dev = SetupText(w, SP_CatSerialPort);
  zlog_info("Init CATSerial Port %s", dev.c_str());
  if (!CatOpenFirst(w, dev)) {
    r.catAlive = 0;
    return;
  }
  r.lastCommandSent = 0;
  r.catProcessStatus = kStSend;
  CatRx rx;
  while (CatKeep(w)) {
    if (r.catFD.load() < 0) {
      if (CatReopen(w, dev)) {
        rx.count = 0;
        r.catProcessStatus = kStSend;
      }
      continue;
    }
    CatSerialStep(w, dev, &rx);
  }
  // The port is closed when the follower stops; a restart opens it anew.
  RadioSetFD(r.catFD, -1);
  r.catSilent = 0;  // no radio is followed any more
  r.catAlive = 0;
}
