// Menu model: the soft-key label sets (Kelomenu) and the catalogue of the 32
// setup menus (menuPar), both kept in works->screen, and the value texts the
// setup menus show.
#pragma once
#include <cstddef>

#include "ui/menu_types.h"

struct works;

// Value-label tables (process-wide constants).
extern const char SWRTimeout[5][8];                // "25sec" .. "5sec", by AutoTuneMaxCicli
extern const char SaveScreenVal[5][8];             // "5min" .. "60min", by SaveScreenIdx
extern const int SaveScreen[5];                    // screen-saver timeout in minutes, by SaveScreenIdx
extern const char AttVectStr[5][8];                // "0", "2", "3", "5", "StBy"
extern const char MODEwork[3][8];                  // "Generic", "ZIVOVE", " FT-817"

// Setup-menu indexes the key handler and the editor name.
enum MenuIndex {
  kMenuMaxBank = 0, kMenuFreqSens = 1, kMenuFreqPeriod = 2, kMenuAutoTune = 3,
  kMenuAttTune = 4, kMenuSwrTarget = 5, kMenuTuneTimeout = 6, kMenuAtuInstalled = 7,
  kMenuUseMode = 8, kMenuLanIp = 9, kMenuLanMask = 10, kMenuLanGateway = 11, kMenuLanDns = 12,
  kMenuRefLev = 13, kMenuRefPos = 14, kMenuPointDiv = 15, kMenuPlotOffset = 16,
  kMenuFilterView = 17, kMenuDateTime = 18, kMenuTempUnits = 19, kMenuPeakMeter = 20,
  kMenuPeakTime = 21, kMenuTempAlarm1 = 22, kMenuTempAlarm2 = 23, kMenuPowerUnits = 24,
  kMenuSaverTimeout = 25, kMenuFactory = 26, kMenuLongPress = 27, kMenuOffHw = 28,
  kMenuFwUpdate = 29, kMenuUiUpdate = 30, kMenuRemoteService = 31,
};

// Fills Kelomenu and menuPar from zero, sets the menu count to 32 and fills the
// error descriptors of the alarm registry. Once, at start-up, before threads.
void InitMenuKelo(works* w);

// Label number of key k's second line (k 1..6); line 1 is the one before it.
constexpr int KeloLine2(int key) { return 2 * (key - 1) + 1; }
// Labels written from more than one place.
constexpr int kLblAntenna = KeloLine2(3);          // work screen: the selected antenna
constexpr int kLblInterface = KeloLine2(2);        // bank menu: the bank's interface
constexpr int kLblNetMode = KeloLine2(1);          // manual tuning: the network mode

// Label access: state 0..15, label 0..11 (2k = key k+1 line 1, 2k+1 line 2).
// Bounded copies under labelMut; out-of-range arguments do nothing / give "".
void SetKeloLabel(works* w, int state, int label, const char* text);
void GetKeloLabel(works* w, int state, int label, char out[kKeloLabelLen]);
// Copy of a whole label set (zeroed for an out-of-range state).
KeloMenuEntry CopyKeloEntry(works* w, int state);

// The setup menu of an index, nullptr out of range (constant after InitMenuKelo).
const MenuParEntry* GetMenuPar(works* w, int menuIdx);
// The item of a menu, nullptr when either index is out of range.
const MenuItem* GetMenuItem(works* w, int menuIdx, int itemIdx);

// Writes the value text of setup menu menuIdx (item itemIdx) into dest (size
// bytes, always terminated; "" out of range). For the network menus it also
// points the address display at that address and its cursor (lanWhich, lanIdx).
void LoadParameterMenu(works* w, char* dest, size_t size, int menuIdx, int itemIdx);

// Copies the interface name ("Generic", "ZIVOVE", " FT-817") of interface 0..2
// into dest (size bytes); other values leave dest unchanged.
void GetLblInterface(int iface, char* dest, size_t size);
