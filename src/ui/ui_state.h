// Screens group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ui/menu_types.h"
#include "ui/screens_types.h"

struct ScreenState {
  std::atomic<int> menuState{0};                   // 0..12 (key handler)
  std::atomic<int> workScreen{1};                  // 1..5
  std::atomic<uint8_t> screenFlags{0};
  std::atomic<uint8_t> keyFlags{0};                // key-state flags (button thread)
  std::atomic<int> menuCursor[2]{};                // menu cursor pair
  std::atomic<int> paramMenuWord{0};               // parameter-menu word
  std::atomic<uint8_t> serviceFlags{0};            // bit0 fw update, bit1 remote service, bit2 fw update running, bit3 UI update
  std::atomic<int64_t> lastKeyTime_s{0};           // monotonic seconds of the last key press (screen saver)
  std::atomic<int> refreshPeriod_us{10000};
  std::atomic<uint8_t> pictureReload{1};
  std::atomic<int> imgOffset[2]{};                 // picture loader offsets
  std::atomic<double> loopReal[2]{};                            // two refresh-loop reals
  std::atomic<int> catFollowerWord{0};
  std::atomic<int> xcvrHoldoff{0};                 // transceiver-link hold-off word

  // Menu model (menu.h). Filled once by InitMenuKelo before the threads start;
  // menuPar is constant afterwards, Kelomenu labels are rewritten under labelMut.
  // menuCursor[0] is the menu index, menuCursor[1] the item index.
  std::mutex labelMut;                             // guards Kelomenu (refresh thread, key handler)
  KeloMenuEntry Kelomenu[kKeloEntries]{};
  MenuParEntry menuPar[kMenuCount]{};
  std::atomic<int> menuCount{0};                   // 32 after InitMenuKelo
  std::atomic<uint32_t> labelChanges{0};           // Kelomenu rewrites that changed a label (any writer, after the write)
  std::atomic<uint32_t> keyEvents{0};              // key events handled (DecodeTasto, after its changes)

  // Selections of the menu states (key handler writes; screens read).
  // The band-table cursor is works->tables.antEditIdx: [0] row, [1] column (-1 none).
  std::atomic<int> filterRow{0};                   // 0..7, filter settings page cursor
  std::atomic<int> saveTuneBank{0};                // state 8 target bank
  std::atomic<int> saveTuneAnt{0};                 // state 8 target antenna 0..2
  std::atomic<int> copyOrigin{0};                  // state 10
  std::atomic<int> copyDest{0};                    // state 10
  std::atomic<int> resetBank{0};                   // state 11; == number of banks: all banks
  std::atomic<uint8_t> manualTune{0};              // 1 while manual tuning was entered
  std::atomic<uint8_t> factoryDefault{0};          // 1 "Set Default" chosen (parameter editor)
  std::atomic<int> filterView{0};                  // 1 "ON" chosen (parameter editor)
  std::atomic<int> lanWhich{-1};                   // network address shown by the editor: 0 IP, 1 mask, 2 gateway, 3 DNS (screens)
  std::atomic<int> lanIdx{3};                      // its cursor octet 0..3 (screens)

  std::mutex noticeMut;                            // guards noticeText
  char noticeText[64]{};                           // short message of a refused key action (ShowNotice)
  std::atomic<int64_t> noticeUntil_ms{0};          // monotonic ms until which it is shown
  std::atomic<uint32_t> noticeChanges{0};          // notices given (ShowNotice, after the text)
  ScreenTextRecord texts;                          // texts of the last menu layer (screens.h)
  UiTableSeam tableSeam;                           // tables shown until the table subsystem holds them (screens_seams.h)
};
