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
#include "tuner/autotune.h"
#include "tuner/tune_files.h"
#include "tuner/tune_memory.h"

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

// Tune save into a bank's memory: that bank's file first, so its other slots are kept.
void KeysStoreTune(works* w, int bank, int antenna) {
  LoadTabAtu(w, bank, antenna);
  InsertTuneToMem(w, bank, antenna);
}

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

// Tuning abandon: carried out by the link thread at its next step.
void KeysEscAutoTune(works* w, int mode) { EscAutoTune(w, mode); }

// Tuning run reset; a run already going is left alone (its state belongs to the link thread).
bool KeysTuningRunReset(works* w) {
  if (w->tuner.tuneStatus.load() != 0) return false;
  TuningRunReset(w);
  return true;
}
