// Parameter editing: the actions behind the editing keys of the setup menus,
// the bank's transceiver interface. Runs on the button thread.
#pragma once
#include <cstdint>

struct works;

// Edit types the key dispatch passes.
enum EditType { kEditConfirm = 0, kEditMinus = 1, kEditPlus = 2, kEditLeft = 3, kEditRight = 4 };


constexpr const char* kUiUpdateCmd = "/opt/ZorJib/getpack.sh";

// Changes the value of the setup menu at the menu index by an edit type;
// 1 asks the button thread to repeat a held key (repeating settings only).
int ModifyParameter(works* w, int type);
// Steps the address byte at the cursor (type 1 minus, 2 plus, wrapping
// 0..255) or moves the cursor (3 left, 4 right, wrapping 0..3); returns the
// new cursor position.
int ModifyIP(int type, int position, uint8_t address[4]);
// Next transceiver interface of the current bank (0, 1, 2, 0 ...), applied
// to the links and stored in the bank's file.
void ChangeInterfaceBanco(works* w);
// Deletes the files of banks 0 to 19, restores the fresh setup (the run-time
// state kept) and reloads the current bank.
void FactoryReset(works* w);
