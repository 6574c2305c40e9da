// The points where the key dispatch reaches subsystems that are built
// elsewhere: parameter editing, bank change and interface, band tables, tune
// memories and their files, the automatic tuning run and the tune-word
// operations. Each is one small
// function here, so that the subsystem, once it exists, is wired in one place.
#pragma once
#include <cstdint>

struct works;

// ---- parameter editing
// Edits the selected setup menu (type 0 confirm, 1 minus, 2 plus, 3 left,
// 4 right); non-zero asks for auto-repeat (ModifyParameter).
int KeysModifyParameter(works* w, int type);
// Next bank (ChangeBanco).
void KeysChangeBanco(works* w);
// Next transceiver interface of the current bank (ChangeInterfaceBanco).
void KeysChangeInterfaceBanco(works* w);
// Readiness of the maker's transceiver for remote operation
// (Find_Remote_Settings): 0 all found, 1 USB device missing, 2 CAT port not
// opened, 3 audio device check failed.
int KeysFindRemoteSettings(works* w);
// Number of the transceiver's USB sound devices attached (Get_AudioZOR).
int KeysGetAudioZOR(works* w);

// ---- bank and band tables, tune memories and their files
// Inserts the current tune into the tune memory of a bank and antenna and
// writes its file (LoadTabAtu + InsertTuneToMem).
void KeysStoreTune(works* w, int bank, int antenna);
// Copies the three tune memories and the band table of one bank to another.
void KeysCopyBank(works* w, int origin, int dest);
// Deletes a bank's file of a kind: 0..2 tune memories, 3 band table (DeleteFileConf).
void KeysDeleteFileConf(works* w, int bank, int kind);
// Applies the bank interface to the transceiver links and tells the
// controller (SetModeWorkIDX).
void KeysSetModeWorkIDX(works* w);

// ---- tuner
// Abandons the running tuning (EscAutoTune).
void KeysEscAutoTune(works* w, int mode);
// Resets the tuning algorithm for a new run (its state 0, step counter 0);
// false while there is no tuning algorithm to run.
bool KeysTuningRunReset(works* w);
