#include "tuner/tune_word.h"

#include <cstdio>
#include <cstring>

#include "ring/cmd_ring.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

// Word bit of each C bit 0..9 and of each L bit 0..9; bit 9 is never set
// (9-bit values) and is dropped again when a word is read.
constexpr uint32_t kCBits[10] = {0x8000, 0x4, 0x10, 0x40, 0x4000, 0x1000, 0x400, 0x100, 0x100000, 0x400000};
constexpr uint32_t kLBits[10] = {0x2, 0x8, 0x20, 0x80, 0x2000, 0x800, 0x200, 0x80000, 0x200000, 0x20000};
constexpr uint32_t kCMask = 0x50D554;
constexpr uint32_t kLMask = 0x2A2AAA;

// Word bits of a 9-bit value.
uint32_t spread(const uint32_t (&bits)[10], int value) {
  uint32_t out = 0;
  for (int i = 0; i < 9; ++i)
    if (value & (1 << i)) out |= bits[i];
  return out;
}

// Value 0..511 gathered from the word bits (a set bit 9 wraps to 0).
int gather(const uint32_t (&bits)[10], uint32_t word) {
  int out = 0;
  for (int i = 0; i < 10; ++i)
    if (word & bits[i]) out |= 1 << i;
  return out % 512;
}

}  // namespace

void WaitSemaforoTuneval(works* w) {
  std::atomic<uint8_t>& lock = w->tuner.lock;
  uint8_t seen = 0;
  while (!lock.compare_exchange_strong(seen, 1)) {
    // Held: asleep until the holder's release wakes this thread.
    lock.wait(seen);
    seen = 0;
  }
}

void StopSemaforoTuneval(works* w) {
  w->tuner.lock = 0;
  w->tuner.lock.notify_all();
}

void SetC(works* w, int value) {
  uint32_t word = w->tuner.tuneWord.load();
  w->tuner.tuneWord = (word & ~kCMask) | spread(kCBits, value & 511);
}

void SetI(works* w, int value) {
  uint32_t word = w->tuner.tuneWord.load();
  w->tuner.tuneWord = (word & ~kLMask) | spread(kLBits, value & 511);
}

void SetMode(works* w, int mode) {
  w->tuner.netMode = uint8_t(mode);
  uint32_t word = w->tuner.tuneWord.load() & ~kTuneModeMask;
  const char* screen = nullptr;
  const char* trace = nullptr;
  switch (mode) {
    case 1:
      w->tuner.tuneWord = word | kTuneModeCL;
      w->tuner.tuneBypass = 0;
      screen = "CL", trace = "CL";
      break;
    case 2:
      w->tuner.tuneWord = word | kTuneModeLC;
      w->tuner.tuneBypass = 0;
      screen = " LC", trace = "LC";
      break;
    case 0:
    case 3:
      w->tuner.tuneWord = word | kTuneModeBypass;
      w->tuner.tuneBypass = 1;
      screen = "ByP", trace = "BP";
      break;
    default:
      return;
  }
  if (w->screen.menuState.load() == kStManual && w->ops.setKeyLabel) w->ops.setKeyLabel(w, kStManual, kLblNetMode, screen);
  if (w->set.EnableDebug.load()) SetTunerDebugLabel(w, trace);
}

int DecodeModoFromTuneval(uint32_t word) {
  switch (word & kTuneModeMask) {
    case 0: return 0;
    case kTuneModeCL: return 1;
    case kTuneModeLC: return 2;
    case kTuneModeBypass: return 3;
    default:
      ztrace("DecodeModoFromTuneval -> tune: 0x%x \n", unsigned(word & kTuneModeMask));
      return 0;
  }
}

int DecodeCapacitaFromTuneval(uint32_t word) { return gather(kCBits, word); }

int DecodeInduttanzaFromTuneval(uint32_t word) { return gather(kLBits, word); }

void ReadTnePar(works* w) {
  const uint32_t word = w->tuner.tuneWord.load();
  w->tuner.capC = DecodeCapacitaFromTuneval(word);
  w->tuner.indL = DecodeInduttanzaFromTuneval(word);
  const int mode = DecodeModoFromTuneval(word);
  if (mode == 0) SetMode(w, 3);
  else w->tuner.netMode = uint8_t(mode);
}

void TuneWordManualStep(works* w, int element, int delta) {
  TunerState& t = w->tuner;
  WaitSemaforoTuneval(w);
  std::atomic<int>& v = element == 0 ? t.indL : t.capC;
  int x = v.load();
  if (delta < 0 && x > 0) --x;
  if (delta > 0 && x < 511) ++x;
  v = x;
  if (element == 0) SetI(w, x);
  else SetC(w, x);
  StopSemaforoTuneval(w);
  // Queued after the release: a full ring waits for the link thread, which
  // takes this lock to send a tune word. The link sends the newest word.
  IncPNTIn_CMDLinear(CMD_MT1, w);
}

void TuneWordNextMode(works* w) {
  WaitSemaforoTuneval(w);
  // The mode the relays are in, whatever an automatic tuning left in the mode byte.
  const int mode = DecodeModoFromTuneval(w->tuner.tuneWord.load());
  SetMode(w, mode < 3 ? mode + 1 : 1);
  StopSemaforoTuneval(w);
  IncPNTIn_CMDLinear(CMD_MT1, w);  // after the release, as in TuneWordManualStep
}

void GetTunerDebugLabel(works* w, char out[8]) {
  std::lock_guard<std::mutex> lk(w->tuner.debugMut);
  std::memcpy(out, w->tuner.debugLabel, 8);
  out[7] = '\0';
}

void SetTunerDebugLabel(works* w, const char* text) {
  std::lock_guard<std::mutex> lk(w->tuner.debugMut);
  std::snprintf(w->tuner.debugLabel, 8, "%s", text ? text : "");
}
