// Screens group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "state/menu_types.h"
#include "state/screens_types.h"

// Menu states (ScreenState::menuState).
enum MenuState {
  kStWork = 0, kStMenuList = 1, kStEdit = 2, kStTune = 3, kStManual = 4, kStLinkError = 5,
  kStBank = 6, kStBandEdit = 7, kStSaveTune = 8, kStBankUtil = 9, kStCopyBank = 10,
  kStResetBank = 11, kStFilter = 12,
};

// Label number of key k's second line (k 1..6); line 1 is the one before it.
constexpr int KeloLine2(int key) { return 2 * (key - 1) + 1; }
// Labels written from more than one place.
constexpr int kLblAntenna = KeloLine2(3);          // work screen: the selected antenna
constexpr int kLblInterface = KeloLine2(2);        // bank menu: the bank's interface
constexpr int kLblNetMode = KeloLine2(1);          // manual tuning: the network mode

// Service flag bits (ScreenState::serviceFlags).
constexpr uint8_t kSvcFwUpdate = 0x01;             // firmware update chosen
constexpr uint8_t kSvcRemote = 0x02;               // remote service chosen
constexpr uint8_t kSvcFwRunning = 0x04;            // "MR1;" has gone out (the link sets it)
constexpr uint8_t kSvcUiUpdate = 0x08;             // user-interface update chosen

struct ScreenState {
  std::atomic<int> menuState{0};                   // kSt* (key handler; refresh loop: link-error screen and back; link thread: "MR1")
  std::atomic<int> workScreen{1};                  // 1..5
  std::atomic<uint8_t> screenFlags{0};
  std::atomic<uint8_t> keyFlags{0};                // key-state flags (GPIO thread and its key handler)
  std::atomic<int> menuCursor[2]{};                // menu cursor pair
  std::atomic<int> paramMenuWord{0};               // parameter-menu word
  std::atomic<uint8_t> serviceFlags{0};            // kSvc* bits (key handler, keyb, link thread)
  std::atomic<int64_t> lastKeyTime_s{0};           // monotonic seconds of the last key press (screen saver)
  std::atomic<int> refreshPeriod_us{10000};
  std::atomic<uint8_t> pictureReload{1};           // (refresh loop)
  std::atomic<int> imgOffset[2]{};                 // picture loader offsets
  std::atomic<double> loopReal[2]{};                            // two refresh-loop reals
  std::atomic<int> catFollowerWord{0};
  std::atomic<int> xcvrHoldoff{0};                 // transceiver-link hold-off word (Serial sets, refresh loop counts down)

  // Menu model (menu.h). Filled once by InitMenuKelo before the threads start;
  // menuPar is constant afterwards, Kelomenu labels are rewritten under labelMut.
  // menuCursor[0] is the menu index, menuCursor[1] the item index.
  std::mutex labelMut;                             // guards Kelomenu (refresh loop, key handler, link thread)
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
  std::atomic<int> lanWhich{-1};                   // network address shown by the editor: 0 IP, 1 mask, 2 gateway, 3 DNS (key handler's menu text)
  std::atomic<int> lanIdx{3};                      // its cursor octet 0..3 (key handler's menu text)

  std::mutex noticeMut;                            // guards noticeText
  char noticeText[64]{};                           // short message of a refused key action (ShowNotice)
  std::atomic<int64_t> noticeUntil_ms{0};          // monotonic ms until which it is shown (key handler sets, refresh loop ends)
  std::atomic<uint32_t> noticeChanges{0};          // notices given (ShowNotice, after the text)
  ScreenTextRecord texts;                          // texts of the last menu layer (screens.h)
};
