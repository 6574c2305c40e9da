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
#include "platform/files.h"
#include "tables/band_table.h"
#include "tables/bank_files.h"

// Parameter editing (ModifyParameter): not built yet; values stay, no repeat.
int KeysModifyParameter(works*, int) { return 0; }

// Bank change (ChangeBanco): not built yet; the bank stays.
void KeysChangeBanco(works*) {}

// Interface change of the bank (ChangeInterfaceBanco): not built yet.
void KeysChangeInterfaceBanco(works*) {}

// Tune save into a bank's memory (LoadTabAtu, InsertTuneToMem): not built yet.
void KeysStoreTune(works*, int, int) {}

// Bank copy: the band table file with the origin's interface; the tune
// memory files (LoadTabAtu, SaveTabAtu) are not built yet.
void KeysCopyBank(works* w, int origin, int dest) { CopyBandTableFile(w, origin, dest); }

// Bank file removal (DeleteFileConf): the band table file (kind 3); the tune
// memory files (kinds 0..2) are not built yet.
void KeysDeleteFileConf(works*, int bank, int kind) {
  if (kind == 3) setdir_remove(BankTableFileName(bank).c_str());
}

// Tune memory file load (LoadTabAtu): not built yet; no memory is loaded.
void KeysLoadTabAtu(works*, int, int) {}

// Interface of the bank (SetModeWorkIDX): the transceiver links are not built
// yet; the controller is told the interface with "GS".
void KeysSetModeWorkIDX(works* w) { IncPNTIn_CMDLinear(CMD_GS_SET, w); }

// Tuning abandon (EscAutoTune): not built yet; no tuning can be running.
void KeysEscAutoTune(works*, int) {}

// Tuning run reset: not built yet. Without the algorithm no run may start:
// a tune status of 1 would hand every status reply to a tuning step that
// never ends, with the protection on and the command ring held back.
bool KeysTuningRunReset(works*) { return false; }
