// Wiring of the key dispatch to subsystems built elsewhere. Each function
// says what it calls and why it goes through here.
#include "ui/keys_seams.h"

#include "amp/commands.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/interface.h"
#include "radio/usb_devices.h"
#include "ui/edit_params.h"
#include "ui/menu.h"
#include "ui/screens_seams.h"
#include "tables/band_table.h"
#include "tuner/autotune.h"
#include "tuner/tune_files.h"
#include "tuner/tune_memory.h"

int KeysModifyParameter(works* w, int type) { return ModifyParameter(w, type); }

void KeysChangeBanco(works* w) { ChangeBanco(w); }

void KeysChangeInterfaceBanco(works* w) { ChangeInterfaceBanco(w); }

// Readiness of the maker's transceiver for remote operation.
int KeysFindRemoteSettings(works* w) { return Find_Remote_Settings(w); }

// Count of the transceiver's USB sound devices.
int KeysGetAudioZOR(works* w) { return Get_AudioZOR(w); }

// Tune save into a bank's memory: that bank's file first, so its other slots are kept.
void KeysStoreTune(works* w, int bank, int antenna) {
  LoadTabAtu(w, bank, antenna);
  InsertTuneToMem(w, bank, antenna);
}

// Bank copy: the three tune memory files and the band table with the
// origin's interface, file to file, so the working tables stay the current
// bank's while the copy runs.
void KeysCopyBank(works* w, int origin, int dest) {
  for (int ant = 0; ant < 3; ++ant) CopyTabAtu(origin, dest, ant);
  CopyBandTableFile(w, origin, dest);
}

// Bank file removal: the tune memories (kinds 0..2) and the band table (3).
void KeysDeleteFileConf(works* w, int bank, int kind) { DeleteFileConf(w, bank, kind); }

// Interface of the bank: the transceiver links follow it and the controller is told.
void KeysSetModeWorkIDX(works* w) { SetModeWorkIDX(w); }

// Tuning abandon: carried out by the link thread at its next step.
void KeysEscAutoTune(works* w, int mode) { EscAutoTune(w, mode); }

// Tuning run reset; a run already going is left alone (its state belongs to the link thread).
bool KeysTuningRunReset(works* w) {
  if (w->tuner.tuneStatus.load() != 0) return false;
  TuningRunReset(w);
  return true;
}
