// Wiring of the key dispatch to subsystems built elsewhere. Each function
// says what it stands for; the ones marked "not built yet" are filled in
// when their subsystem exists (their issue tests them through DecodeTasto).
#include "ui/keys_seams.h"

#include "amp/commands.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "ui/menu.h"
#include "ui/screens_seams.h"

// Parameter editing (ModifyParameter): not built yet; values stay, no repeat.
int KeysModifyParameter(works*, int) { return 0; }

// Bank change (ChangeBanco): not built yet; the bank stays.
void KeysChangeBanco(works*) {}

// Interface change of the bank (ChangeInterfaceBanco): not built yet.
void KeysChangeInterfaceBanco(works*) {}

// Band-table cell editor (ModifytabAntenna): not built yet.
void KeysModifytabAntenna(works*, int) {}

// Bank state into the band table file (SaveToBank): not built yet; nothing is stored.
void KeysSaveToBank(works*, int, int) {}

// Band table reload (LoadTabConfig): not built yet; the interface stays.
int KeysLoadTabConfig(works* w, int) { return w->tables.modeWorkIdx.load(); }

// Band table file write (SaveTabConfig): not built yet; nothing is written.
void KeysSaveTabConfig(works*, int) {}

// Bank load (LoadAllBankTable): not built yet; the working tables stay.
void KeysLoadAllBankTable(works*, int) {}

// Tune save into a bank's memory (LoadTabAtu, InsertTuneToMem): not built yet.
void KeysStoreTune(works*, int, int) {}

// Bank copy (LoadTabAtu, LoadTabConfig, SaveTabAtu, SaveTabConfig): not built yet.
void KeysCopyBank(works*, int, int) {}

// Bank file removal (DeleteFileConf): not built yet; no file is removed.
void KeysDeleteFileConf(works*, int, int) {}

// Filter enable (EnDisFilter): not built yet; the filter table stays.
void KeysEnDisFilter(works*, int) {}

// Tune-memory recall (GestioneLoadTuneVal): while no tune memory exists, no
// memory holds the frequency, so the no-memory choice applies: all relays
// off (40) for a non-zero choice, else the by-pass word (39). Nothing while
// a tuning runs.
void KeysGestioneLoadTuneVal(works* w, int noMemoryChoice) {
  if (w->tuner.tuneStatus.load() != 0) return;
  IncPNTIn_CMDLinear(noMemoryChoice ? CMD_MT_OFF : CMD_MT_BYPASS, w);
}

// Tuning abandon (EscAutoTune): not built yet; no tuning can be running.
void KeysEscAutoTune(works*, int) {}

// Tuning run reset: not built yet. Without the algorithm no run may start:
// a tune status of 1 would hand every status reply to a tuning step that
// never ends, with the protection on and the command ring held back.
bool KeysTuningRunReset(works*) { return false; }

// ---- tune word (relay bits of the tuner)

namespace {

// Word bit of each C bit 0..8 and of each L bit 0..8.
constexpr uint32_t kCBits[9] = {0x8000, 0x4, 0x10, 0x40, 0x4000, 0x1000, 0x400, 0x100, 0x100000};
constexpr uint32_t kLBits[9] = {0x2, 0x8, 0x20, 0x80, 0x2000, 0x800, 0x200, 0x80000, 0x200000};
constexpr uint32_t kCMask = 0x50D554;
constexpr uint32_t kLMask = 0x2A2AAA;
constexpr uint32_t kModeMask = 0x850000;
constexpr uint32_t kModeCL = 0x800000, kModeLC = 0x40000, kModeBypass = 0x10000;

uint32_t spread(const uint32_t (&bits)[9], int value) {
  uint32_t out = 0;
  for (int i = 0; i < 9; ++i)
    if (value & (1 << i)) out |= bits[i];
  return out;
}

}  // namespace

void KeysTuneLock(works* w) {
  uint8_t expected = 0;
  while (!w->tuner.lock.compare_exchange_weak(expected, 1)) {
    expected = 0;
    sleep_us(1);
  }
}

void KeysTuneUnlock(works* w) { w->tuner.lock = 0; }

void KeysSetC(works* w, int value) {
  uint32_t word = w->tuner.tuneWord.load();
  w->tuner.tuneWord = (word & ~kCMask) | spread(kCBits, value & 511);
}

void KeysSetI(works* w, int value) {
  uint32_t word = w->tuner.tuneWord.load();
  w->tuner.tuneWord = (word & ~kLMask) | spread(kLBits, value & 511);
}

void KeysSetMode(works* w, int mode) {
  uint32_t word = w->tuner.tuneWord.load() & ~kModeMask;
  const char* screen = nullptr;
  const char* trace = nullptr;
  switch (mode) {
    case 1:
      w->tuner.tuneWord = word | kModeCL;
      w->tuner.tuneBypass = 0;
      screen = "CL", trace = "CL";
      break;
    case 2:
      w->tuner.tuneWord = word | kModeLC;
      w->tuner.tuneBypass = 0;
      screen = " LC", trace = "LC";
      break;
    case 0:
    case 3:
      w->tuner.tuneWord = word | kModeBypass;
      w->tuner.tuneBypass = 1;
      screen = "ByP", trace = "BP";
      break;
    default:
      return;
  }
  if (w->screen.menuState.load() == 4) SetKeloLabel(w, 4, 1, screen);
  if (w->set.EnableDebug.load()) UiSetTunerDebug(w, trace);
}

int KeysDecodeMode(uint32_t word) {
  switch (word & kModeMask) {
    case 0: return 0;
    case kModeCL: return 1;
    case kModeLC: return 2;
    case kModeBypass: return 3;
    default:
      ztrace("DecodeModoFromTuneval -> tune: 0x%x \n", unsigned(word & kModeMask));
      return 0;
  }
}
