// Plain records of the menu model: the soft-key label sets and the
// catalogue of setup menus (kept in works->screen).
#pragma once
#include <cstdint>

constexpr int kKeloEntries = 16;                   // label sets; 0..12 in use (one per menu state)
constexpr int kKeloStatesUsed = 13;
constexpr int kKeloLabels = 12;                    // label 2k: key k+1 line 1, 2k+1: line 2
constexpr int kKeloLabelLen = 12;                  // 11 characters and the terminator
constexpr int kMenuCount = 32;                     // setup menus
constexpr int kMenuItems = 10;                     // item capacity of one menu (1 used)
constexpr int kMenuTitleLen = 21;                 // 20 characters ("SCREEN SAVER TIMEOUT") and the terminator
constexpr int kMenuItemLabelLen = 20;
constexpr int kParamTextLen = 32;                  // value text of LoadParameterMenu, terminator included

// Long-press mark bits of a label set.
constexpr uint8_t kMarkKey1 = 0x01;
constexpr uint8_t kMarkKey6 = 0x20;

// The label set of one menu state.
struct KeloMenuEntry {
  char labels[kKeloLabels][kKeloLabelLen];
  uint8_t longMarks;                               // kMarkKey1 / kMarkKey6
};

// One item of a setup menu.
struct MenuItem {
  char label[kMenuItemLabelLen];                   // shown right of the title
  uint8_t kind;                                    // 0 ENTER edits, 1 display only
  uint8_t cursor;                                  // 1: edited octet by octet ("<" ">" shown)
};

// One setup menu of the catalogue.
struct MenuParEntry {
  int32_t number;                                  // shown as "%d -"
  char title[kMenuTitleLen];
  MenuItem items[kMenuItems];
  int32_t itemCount;                               // 1 for every menu
};

// Screen-flag bits (works->screen.screenFlags).
constexpr uint8_t kScrInfoPage = 0x01;             // information page shown
constexpr uint8_t kScrBankMenu = 0x02;             // bank menu shown ("statusB")
constexpr uint8_t kScrFilterPage = 0x04;           // filter settings page shown

// Key-state flag bits (works->screen.keyFlags).
constexpr uint8_t kKeyLongPending = 0x01;          // long press pending (button thread)
constexpr uint8_t kKeyAtuNotSaved = 0x02;          // notice "ATU ByPass not saved!"
