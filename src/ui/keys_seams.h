// The points where the key dispatch reaches subsystems that are built
// elsewhere: parameter editing, bank change and interface, band tables, tune
// memories and their files, the filter table, the automatic tuning run, the
// tune-memory recall and the tune-word operations. Each is one small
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
// Changes the selected band-table cell, direction 0 up, 1 down (ModifytabAntenna).
void KeysModifytabAntenna(works* w, int direction);

// ---- bank and band tables, tune memories and their files
// Stores the current antenna, tuner and attenuator into the band row of the
// current frequency and saves the bank's table (SaveToBank).
void KeysSaveToBank(works* w, int bank, int antenna);
// Reloads a bank's band table from its file; returns the interface (LoadTabConfig).
int KeysLoadTabConfig(works* w, int bank);
// Writes the band table to a bank's file (SaveTabConfig).
void KeysSaveTabConfig(works* w, int bank);
// Loads band table and tune memories of a bank and applies its interface (LoadAllBankTable).
void KeysLoadAllBankTable(works* w, int bank);
// Inserts the current tune into the tune memory of a bank and antenna and
// writes its file (LoadTabAtu + InsertTuneToMem).
void KeysStoreTune(works* w, int bank, int antenna);
// Copies the three tune memories and the band table of one bank to another
// (LoadTabAtu, LoadTabConfig, SaveTabAtu, SaveTabConfig).
void KeysCopyBank(works* w, int origin, int dest);
// Deletes a bank's file of a kind: 0..2 tune memories, 3 band table (DeleteFileConf).
void KeysDeleteFileConf(works* w, int bank, int kind);

// ---- filter table
// Enables (1) or disables (0) the filter of the selected row (EnDisFilter).
void KeysEnDisFilter(works* w, int enable);

// ---- tuner
// Recalls the tune memory of the current frequency (GestioneLoadTuneVal).
void KeysGestioneLoadTuneVal(works* w, int noMemoryChoice);
// Abandons the running tuning (EscAutoTune).
void KeysEscAutoTune(works* w, int mode);
// Resets the tuning algorithm for a new run (its state 0, step counter 0);
// false while there is no tuning algorithm to run.
bool KeysTuningRunReset(works* w);
