// Error and warning registry group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int kNumErrors = 25;
constexpr int kErrTextLen = 30;                    // each text line, terminator included

// Error-state bits.
constexpr uint8_t kErrStProtection = 0x01;         // a protection error was added
constexpr uint8_t kErrStDisplayCleared = 0x02;     // display errors cleared
constexpr uint8_t kErrStWarnings = 0x04;           // a resettable warning was added

// Descriptor flag bits.
constexpr uint8_t kErrFlagRed = 0x01;              // shown red, else amber
constexpr uint8_t kErrFlagProtection = 0x02;       // latches the protection bit
constexpr uint8_t kErrFlagWarning = 0x04;          // latches the warnings-pending bit

// One error descriptor: 61 bytes, flags then two text lines.
struct ErrorDescr {
  uint8_t flags;
  char label[kErrTextLen];                         // first line
  char text[kErrTextLen];                          // second line
};

struct AlarmState {
  std::mutex mut;                                  // guards descr, slots and count as a whole
  ErrorDescr descr[kNumErrors]{};                  // filled by InitErrorTable; texts of 4 and 15 rewritten at run time (under mut)
  int32_t slots[kNumErrors]{};                     // active errors, oldest first (under mut)
  std::atomic<int32_t> count{0};                   // active entries in slots (written under mut)
  std::atomic<uint8_t> errState{0};                // kErrSt* bits (registry, key handler; status decoder clears 0 and 1)
  std::atomic<uint32_t> changes{0};                // entries added or removed, texts rewritten (under mut, after the change)
  std::atomic<uint8_t> tempAlarm[kNumErrors]{};    // 1 while the temperature alarm of that error number runs (link thread; cleared by a registry empty)
};
