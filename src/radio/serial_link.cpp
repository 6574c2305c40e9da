/*
 * Reads the transceiver's serial stream frame by frame: parameter blocks go into works->params and
 * to the peer, spectrum lines are cut to the plot's width and sent on. A frame is a type byte, a
 * kind byte, four length digits and the payload; Serial loops over SerialStep, which finds the
 * type, reads the rest of the header and handles the payload. Tuner and amplifier commands travel
 * the other way after a handled frame. The lock serMut guards both the parameter record and the
 * plot, which the USB spectrum path fills through storeFFT. A lost port leaves serFD at -1, and
 * the loop then reopens it.
 */
#include "radio/serial_link.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "alarms/errors.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/radio_port.h"
#include "state/radio_state.h"

namespace {

// 1024 - 2 * 85 = 854 bins remain, the width of the shown plot.
constexpr int kSpectrumTrim = 85;      // bins trimmed at each side of a 1024-bin line
constexpr double kOffsetToBins = 0.005333;
constexpr uint8_t kTxTestBoth = kTxTestRxPathOff | kTxTestFromDecoder;

bool Keep(const works* w) { return RadioKeep(w, TH_SER, SP_XcvrLinkRun); }

// 115200 bit/s, 8N1, raw, one byte at a time.
SerialConfig SerConfig() { return serial_raw_config(B115200); }

// Error 8 once per hold-off period; the trace names where the silence was seen.
void RaiseLinkError(works* w, const char* where) {
  int32_t zero = 0;
  // The exchange succeeds only from 0, so while a hold-off is still running further calls raise
  // and trace nothing.
  if (!w->link.errorHoldoff_ms.compare_exchange_strong(zero, kSerHoldoff_ms)) return;
  AddErrore(w, kErrExtIo);
  ztrace("---------------------------------------TIMEOUT serial %s\n", where);
}

void LosePort(works* w) {
  if (w->radio.serFD.load() < 0) return;
  RadioSetFD(w->radio.serFD, -1);
  ztrace("Serial port lost\n");
}

// A port that vanished is tried again every second while the link runs.
void Reopen(works* w, const std::string& dev) {
  // False means the thread must stop, so no port is opened for it. After a failed attempt Serial's
  // loop comes back here, which gives the retry its period.
  if (!RadioNap(w, TH_SER, SP_XcvrLinkRun, kSerReopen_ms)) return;
  int stage = 0;
  int fd = RadioOpenPort(dev, SerConfig(), &stage);
  if (fd < 0) {
    RaiseLinkError(w, "1");
    return;
  }
  RadioSetFD(w->radio.serFD, fd);
  ztrace("Serial port %s back (fd %d)\n", dev.c_str(), fd);
}

// Level rule: a level above 0 is kept; 0 keeps the last level, negated; with
// nothing held yet the field's default.
int32_t Level(int received, int32_t held, int32_t def) {
  // The sign says on or off and the magnitude remembers the last setting: held 7 and received 0
  // gives -7, another 0 leaves -7, and a received 3 gives 3.
  if (received > 0) return received;
  const int32_t off = held > 0 ? -held : held;
  return off != 0 ? off : def;
}

// Joins the low halves of n bytes, most significant first; the high halves are ignored. Eight
// nibbles fill the 32 bits exactly, so n must not exceed 8.
int32_t Nibbles(const uint8_t* b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 4) | (b[i] & 0x0F);
  return int32_t(v);
}

// One frame of the header state: type byte or skipped byte. Returns the type
// read (0..14) or -1.
int ReadType(works* w, int* idle_ms) {
  const int fd = w->radio.serFD.load();
  const int ready = serial_wait_input(fd, kRadioWaitSlice_ms);
  if (ready == 0) {
    *idle_ms += kRadioWaitSlice_ms;
    // The caller keeps the count, so silence adds up over successive calls; a received byte or a
    // raised error starts it again.
    if (*idle_ms > kSerIdle_ms - 1) {
      RaiseLinkError(w, "1");
      *idle_ms = 0;
    }
    return -1;
  }
  uint8_t c = 0;
  const ssize_t got = ready > 0 ? ::read(fd, &c, 1) : -1;
  if (got != 1) {
    zlog_repeat(LOG_ERR_LEVEL, "radio.serial.read", "error %d", int(got));
    RaiseLinkError(w, "2");
    // A hang-up, an end of file or EIO means the port is gone. After other read errors it stays
    // open and the next step reads again.
    if (ready < 0 || got == 0 || errno == EIO) LosePort(w);
    return -1;
  }
  *idle_ms = 0;
  // This is also how the stream is picked up again in mid-frame: an ASCII digit such as '0' (48)
  // is above 14, so it is skipped and the search goes on with the next byte.
  return c <= 14 ? c : -1;  // a larger byte: still searching for a type
}

void ForwardSpectrum(works* w, const uint8_t* payload, int length) {
  // Only a whole 1024-bin line has the window's bins (the USB spectrum,
  // when it runs, is sent instead).
  if (SetupFlag(w, SP_SpectrumStream) != '0' || length != kSerSpectrumBins) return;
  TransceiverParams rec;
  // Taking a copy keeps the mode and the two offsets from the same block while the window is
  // computed.
  getParameters(&rec, w);
  uint8_t out[kPlotShown];
  SpectrumWindow(payload, SpectrumWindowStart(rec.activeMode, rec.modeOffset, rec.shiftOffset), out);
  if (w->ops.sendSpectrumFrame) w->ops.sendSpectrumFrame(w, out, kPlotShown);
}

// The payload state: the frame's payload by type and kind.
void HandleFrame(works* w, int type, uint8_t kind, int length) {
  // Large enough for any length given here, since decodeCmdParameters holds it to kSerFrameMax -
  // 1.
  static thread_local uint8_t payload[kSerFrameMax];
  if (type == 0 && kind == '0') {
    std::memset(payload, 0, sizeof payload);
    // Fewer bytes than asked for mean a stop or a lost port: the frame is dropped, and pending
    // transmit requests wait for a later one.
    if (readSerialPort(w, payload, length) != length) return;
    ForwardSpectrum(w, payload, length);
    w->radio.serFrames.fetch_add(1);
  } else if (type == 1 && kind == '1') {
    if (readSerialPort(w, payload, length) != length) return;
    storeParameters(w, length, payload);
    // The peer gets the raw block even when the decoder has rejected it.
    if (w->ops.sendParamFrame) w->ops.sendParamFrame(w, payload, length);
    w->radio.serFrames.fetch_add(1);
  } else if (type >= 2) {
    zlog_repeat(LOG_ERR_LEVEL, "radio.serial.type", "Error3");
  }
  SerialTransmitRequests(w, w->radio.serFD.load());
}

}  // namespace

long writeSerialPort(int fd, const char* bytes, int len, works*) { return RadioWrite(fd, bytes, len); }

// Collects exactly n bytes from however many pieces arrive. Silence raises error 8 but does not
// end the wait; a stop or a lost port does, and the count returned is then below n.
int readSerialPort(works* w, uint8_t* buf, int n) {
  int have = 0, idle_ms = 0;
  while (have < n && Keep(w)) {
    const int fd = w->radio.serFD.load();
    const int ready = serial_wait_input(fd, kRadioWaitSlice_ms);
    if (ready < 0) {
      LosePort(w);
      break;
    }
    if (ready == 0) {
      idle_ms += kRadioWaitSlice_ms;
      if (idle_ms > kSerIdle_ms - 1) RaiseLinkError(w, "3");
      continue;
    }
    const ssize_t got = ::read(fd, buf + have, size_t(n - have));
    if (got > 0) {
      have += int(got);
    } else if (got == 0 || errno == EIO) {
      LosePort(w);
      break;
    }
  }
  return have;
}

// The least significant digit comes first and 10 to 15 arrive as ':' to '?'. The digits '0', '0',
// '4', '0' are taken from the last to the first: 0, 4, 64, 1024.
int SerialLengthValue(const uint8_t digits[4]) {
  int v = 0;
  for (int i = 3; i >= 0; --i) {
    const int d = digits[i] - '0';
    if (d < 0 || d > 15) break;  // the number ends at a byte that is no digit
    v = v * 16 + d;
  }
  return v;
}

int decodeCmdParameters(works* w, uint8_t* digits, uint8_t* kind, int* length) {
  if (readSerialPort(w, kind, 1) != 1 || readSerialPort(w, digits, 4) != 4) return -1;
  int v = SerialLengthValue(digits);
  // An oversized length is cut rather than refused, so the payload buffer cannot overflow. What
  // the frame holds beyond that stays in the line, where ReadType searches through it.
  if (v >= kSerFrameMax) {
    char text[5];
    // For the trace the digits are turned round and made ordinary hexadecimal: ':' (58) + 7 is 'A'
    // (65).
    for (int i = 0; i < 4; ++i) text[i] = char(digits[3 - i] > '9' ? digits[3 - i] + 7 : digits[3 - i]);
    text[4] = 0;
    ztrace("----------> 3SERIAL : ERROR dataLength %d   %s!!!!!!\n", v, text);
    v = kSerFrameMax - 1;
  }
  *length = v;
  return v;
}

// Updates the record in place, so the caller must hold its lock. Each later group of fields is
// taken only if the block is long enough and, where the group has marker bits, if they match;
// otherwise its old values stand.
void DecodeParameterBlock(TransceiverParams* p, int len, const uint8_t* b) {
  // Frequency digits arrive as '0' + value: a block without them all is no
  // frequency the radio reported.
  if (len < 9) return;
  for (int i = 1; i <= 8; ++i)
    if ((b[i] & 0xF0) != 0x30) return;
  p->b0Bit6 = (b[0] >> 6) & 1;
  p->activeVfoB = (b[0] >> 5) & 1;
  p->blockVfoB = (b[0] >> 4) & 1;
  p->b0Bits23 = (b[0] >> 2) & 3;
  p->memoryMode = b[0] & 1;
  // The digits are hexadecimal: "00=8:<<0" gives 0x00D8ACC0, which is 14200000.
  p->blockFreq = Nibbles(b + 1, 8);
  if (p->memoryMode) {
    p->freqMem = p->blockFreq;
    p->activeFreq = p->freqMem;
  } else {
    (p->blockVfoB ? p->freqB : p->freqA) = p->blockFreq;
    // A block brings the frequency of one VFO. When the other one is active, its value comes from
    // an earlier block.
    p->activeFreq = p->activeVfoB ? p->freqB : p->freqA;
  }
  // This shift happens on every accepted block, so prevActiveFreq is the previous block's
  // frequency even when nothing changed.
  p->prevActiveFreq = p->lastActiveFreq;
  p->lastActiveFreq = p->activeFreq;
  if (len > 9 && (b[9] & 0x80)) {
    p->transmitting = (b[9] >> 6) & 1;
    p->b9Bit5 = (b[9] >> 5) & 1;
    p->b9Bit4 = (b[9] >> 4) & 1;
    p->blockMode = b[9] & 0x0F;
    (p->blockVfoB ? p->modeB : p->modeA) = p->blockMode;
    p->activeMode = p->activeVfoB ? p->modeB : p->modeA;
  }
  auto on = [](uint8_t v, int bit) { return (v >> bit) & 1; };
  if (len > 10 && (b[10] & 0xC0) == 0x40) {
    p->audioOutSel = (b[10] >> 4) & 3;
    p->b10Bit3 = on(b[10], 3) ? -1 : 1;
    p->b10Bit2 = on(b[10], 2) ? -1 : 1;
    p->b10Bit1 = on(b[10], 1) ? -1 : 1;
    // Bit 0 has the opposite sense of the three bits above: set gives 1, clear gives -1.
    p->b10Bit0 = on(b[10], 0) ? 1 : -1;
  }
  if (len > 11 && (b[11] & 0xC0) == 0x40) {
    p->squelch = Level(b[11] & 0x0F, p->squelch, -1);
    p->antenna = on(b[11], 5);
    p->b11Bit4 = on(b[11], 4);
  }
  // Both bytes are checked together because b12Sel may be taken from either.
  if (len > 13 && (b[12] & 0x80) && (b[13] & 0xC0) == 0x40) {
    p->b12Bit2 = on(b[12], 2);
    p->b12Low = Level(b[12] & 3, p->b12Low, 0);
    p->b12Mid = Level((b[12] >> 3) & 0x0F, p->b12Mid, 0);
    p->b13Bit5 = on(b[13], 5);
    p->b13Bit4 = on(b[13], 4);
    p->b13Low = Level(b[13] & 0x0F, p->b13Low, 0);
    p->b12Sel = p->b12Bit2 ? (b[13] & 0x0F) + 5 : ((b[12] >> 3) & 0x0F) + 1;
  }
  if (len > 14 && (b[14] >> 4) == 3) p->nr = Level(b[14] & 0x0F, p->nr, -1);
  if (len > 15 && (b[15] >> 4) == 3) p->nb = Level(b[15] & 0x0F, p->nb, -1);
  // The five selectors change together or not at all. They count from 1: a byte 19 of 0x6D gives
  // sel4 = 3 + 1 = 4 and sel5 = 1 + 1 = 2.
  if (len >= 20 && (b[16] & 0xE0) == 0x60 && (b[17] & 0xE0) == 0x60 && (b[18] & 0xF0) == 0x30 &&
      (b[19] & 0xE0) == 0x60) {
    p->sel1 = (b[16] & 0x1F) + 1;
    p->sel2 = (b[17] & 0x1F) + 1;
    p->sel3 = (b[18] & 0x0F) + 1;
    p->sel4 = ((b[19] >> 2) & 7) + 1;
    p->sel5 = (b[19] & 3) + 1;
  }
  if (len > 20 && (b[20] & 0xC0) == 0x40) {
    // Through Level a single bit becomes 1 or -1, which is why readers test for a value above 0,
    // as IqRecalc does with lp.
    p->att = Level(on(b[20], 4), p->att, -1);
    p->lp = Level(on(b[20], 3), p->lp, -1);
    p->an = Level((b[20] >> 1) & 3, p->an, -1);
    p->b20Bit0 = on(b[20], 0) ? 1 : -1;
  }
  if (len > 21) p->level21 = int32_t(b[21]) - 211;
  if (len > 22) {
    const int v = b[22] & 0x7F;
    // One byte serves three volumes; audioOutSel, from this block or an earlier one, picks which
    // is updated, and the other two keep their levels.
    if (p->audioOutSel == 0) p->volume = Level(v, p->volume, 50);
    else if (p->audioOutSel == 1) p->volumeAux = Level(v, p->volumeAux, 50);
    else p->volumeSide = Level(v, p->volumeSide, 5);
  }
  if (len > 25) p->modeOffset = Nibbles(b + 23, 3);
  if (len > 30) {
    int32_t v = Nibbles(b + 26, 5);
    // Sign extension of a 20-bit two's complement number: 0xFFFFF becomes -1 and 0x80000 becomes
    // -524288.
    if (v & 0x80000) v -= 0x100000;
    p->shiftOffset = v;
  }
}

void storeParameters(works* w, int length, const uint8_t* block) {
  if (!w->params || !w->serMut) return;
  std::lock_guard<std::mutex> lk(*w->serMut);
  // The record must start from zeros, because Level takes a held 0 as nothing received yet.
  if (!w->radio.paramsCleared) {
    *w->params = TransceiverParams{};
    w->radio.paramsCleared = 1;
  }
  DecodeParameterBlock(w->params, length, block);
  w->radio.serBlocks.fetch_add(1);
}

// First bin of the shown window, always within 0..1023. With no shift, a modeOffset of 1000 moves
// it by 5.333 bins: mode 4 gives 79.667, so 79, and mode 6 gives 90.333, so 90. A shift of -20000
// in another mode gives -21.66, which wraps to 1002.
int SpectrumWindowStart(int activeMode, int modeOffset, int shiftOffset) {
  const double k = activeMode == 4 ? -kOffsetToBins : activeMode == 6 ? kOffsetToBins : 0.0;
  const double x = k * modeOffset + shiftOffset * kOffsetToBins + kSpectrumTrim;
  const long s = x >= 0 ? long(std::trunc(x)) : long(std::trunc(x + kSerSpectrumBins));
  // A large negative shift can lie more than one line below 0, so the remainder is made positive
  // here as well.
  return int(((s % kSerSpectrumBins) + kSerSpectrumBins) % kSerSpectrumBins);
}

void SpectrumWindow(const uint8_t* in, int start, uint8_t* out) {
  // The window wraps past the end of the line: from start 1002, the output bin 22 is input bin 0.
  for (int j = 0; j < kPlotShown; ++j) out[j] = in[(start + j) % kSerSpectrumBins];
}

// The line's length tells its source format; any length other than 854 or 1706 is read as an
// untrimmed line starting at bin 85. The levels are converted into a local array first, so the
// lock is held just for the copy.
void storeFFT(works* w, int count, const uint8_t* bytes) {
  float v[kPlotShown];
  std::fill(v, v + kPlotShown, -192.0f);  // bins the line does not carry: no signal
  if (count == kPlotShown) {
    for (int i = 0; i < kPlotShown; ++i) v[i] = float(bytes[i]) - 192.0f;
  } else if (count == 2 * kPlotShown - 2) {  // 1706 bins: every second one
    // Index 852 reads byte 1704, the last one used; point 853 would need byte 1706 and stays at
    // -192.
    for (int i = 0; i < kPlotShown && 2 * i < count; ++i) v[i] = float(bytes[2 * i]) - 192.0f;
  } else {
    for (int s = kSpectrumTrim; s <= kSpectrumTrim + kPlotShown - 1 && s < count; ++s)
      v[s - kSpectrumTrim] = float(bytes[s]) - 192.0f;
  }
  if (!w->serMut) return;
  std::lock_guard<std::mutex> lk(*w->serMut);
  std::copy(v, v + kPlotShown, w->radio.plot);
}

void GetPlotBuffer(works* w, float* out) {
  if (!w->serMut) {
    std::fill(out, out + kPlotPoints, -192.0f);
    return;
  }
  std::lock_guard<std::mutex> lk(*w->serMut);
  std::copy(w->radio.plot, w->radio.plot + kPlotPoints, out);
}

void SerialTransmitRequests(works* w, int fd) {
  std::atomic<uint8_t>& tm = w->tuner.modeFlags;
  std::atomic<uint8_t>& tx = w->amp.txTestFlags;
  // RX is handled before the carrier request, so with both pending the transceiver ends up
  // transmitting.
  if (tm.load() & kTuneModeRxAsk) {
    writeSerialPort(fd, "RX;", 3, w);
    ztrace("SENT ZOR RX;! (0x%x)\n", unsigned(tm.load()));
    // Atomic bit operations leave alone any flag another thread sets in the same byte meanwhile.
    tm.fetch_and(uint8_t(~kTuneModeRxAsk));
    tm.fetch_or(kTuneModeRxSent);
  }
  if (tm.load() & kTuneModeCarrierAsk) {
    writeSerialPort(fd, "TU120;TX2;", 10, w);
    ztrace("SENT ZOR TX2;! (0x%x)\n", unsigned(tm.load()));
    tm.fetch_and(uint8_t(~kTuneModeCarrierAsk));
    tm.fetch_or(kTuneModeCarrierSent);
  }
  const uint8_t t = tx.load();
  if (!(t & kTxTestRequest)) return;
  if (t & kTxTestWanted) {
    const uint8_t both = t & kTxTestBoth;
    // With just one of the two bits set nothing is sent, and the request stays pending until a
    // later call finds both or neither.
    if (both == kTxTestBoth || both == 0) {
      writeSerialPort(fd, "TU120;TX2;", 10, w);
      ztrace("SENT ZOR TX2...\n");
      tx.fetch_and(uint8_t(~kTxTestRequest));
    }
  } else {
    writeSerialPort(fd, "RX;", 3, w);
    ztrace("SENT ZOR RX...\n");
    w->screen.xcvrHoldoff = kXcvrHoldoffPasses;
    tx.fetch_and(uint8_t(~kTxTestRequest));
  }
}

// Without a waiting byte a step lasts about 100 ms, so the loop can check its run flag; once a
// type is found it stays until the frame is read, the port is lost or the thread is stopped.
void SerialStep(works* w, int* idle_ms) {
  const int type = ReadType(w, idle_ms);
  if (type < 0) return;
  uint8_t digits[4], kind = 0;
  int length = 0;
  if (decodeCmdParameters(w, digits, &kind, &length) < 0) return;
  HandleFrame(w, type, kind, length);
}

void Serial(works* w) {
  RadioState& r = w->radio;
  r.serAlive = 1;
  // Reading the flag also clears it, so it applies to this start alone and a later restart with a
  // missing port raises error 8 instead.
  const bool exitOnFail = r.serOpenFailExit.exchange(0) != 0;
  const std::string dev = SetupText(w, SP_SerPort);
  const char* name = dev.c_str();
  zlog_info("Init Serial Port %s", name);
  int stage = 0;
  const int fd = RadioOpenPort(dev, SerConfig(), &stage);
  if (fd < 0) {
    zlog_err("Unable to open device %s", name);
    if (stage == 1) {
      // At start-up a missing transceiver port ends the program; later a
      // warning tells the operator and the unit keeps running.
      if (exitOnFail) w->running = 0;
      else AddErrore(w, kErrExtIo);
    } else {
      ztrace("Serial: Unable to open device %s\n", name);
      RadioSetFatal(w, 3, "Serial: Unable to open device %s", name);
    }
    r.serAlive = 0;
    return;
  }
  RadioSetFD(r.serFD, fd);
  zlog_info("OK works->serFD=%d (%s)", fd, name);
  ztrace("------------------ OK works->serFD=%d (%s)\n", fd, name);

  int idle_ms = 0;
  while (Keep(w)) {
    if (r.serFD.load() < 0) {
      Reopen(w, dev);
      continue;
    }
    SerialStep(w, &idle_ms);
  }
  ztrace("---------------------------------------Serial EXIT %x\n", unsigned(SetupFlag(w, SP_XcvrLinkRun)));
  // The port is given up before serAlive drops, so a 0 seen there after a run means the descriptor
  // is already released.
  RadioSetFD(r.serFD, -1);
  r.serAlive = 0;
}
