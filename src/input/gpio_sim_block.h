// The simulated GPIO register block: a small file mapped shared by the
// program (its "sim:PATH" GPIO back-end) and by whoever plays the world
// outside it (a test, the simulated station): the keys that pull pins to
// ground and the board monitor that answers the bus on pins 4 and 6.
//
// All-zero is a valid fresh block. Every field is a lock-free atomic, so the
// block may be shared between threads and processes alike.
//
// Keys: whoever presses or releases a key changes keysDown, then bumps
// keyEvents and wakes it (KeyEvent); the chip-line back-end sleeps on that
// count while every key is at rest, the register block samples the keys
// every pass. The program bumps the count as well to end its own sleep: a
// bump before the sleep starts makes it return at once, so no wake is lost.
//
// Lockstep: the program bumps writeSeq after every register write; while a
// board monitor is attached, the program's bus waits first wake the monitor
// and wait until ackSeq has caught up, so the monitor sees every clock edge
// and has driven its reply bit before the program samples it. Without a
// monitor, waits do not wait. Both sides sleep on the words themselves
// (shared futexes, good across processes), so neither polls.
//
// Header only, with nothing beyond the C library and the kernel: sim/
// includes it as well.
#pragma once
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace gpiosim {

constexpr uint32_t kMagic = 0x5A4A4750u;           // "ZJGP"
constexpr size_t kBlockBytes = 4096;               // the size of the real register window

// Pins of the front panel and the monitor bus (BCM numbering).
constexpr int kPinMonData = 4;
constexpr int kPinMonClock = 6;
constexpr int kPinUpdate = 13;
constexpr int kPinAlive = 16;
constexpr int kPinKey1 = 22;                       // keys 1..6 on pins 22..27

// Pull-up/down control values, as the BCM283x takes them.
constexpr uint32_t kPudOff = 0, kPudDown = 1, kPudUp = 2;

struct Block {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> fsel[6];                   // function-select words as written (3 bits a pin)
  std::atomic<uint32_t> latch;                     // output latch: set register sets, clear register clears
  std::atomic<uint32_t> pud;                       // last pull-up/down control write
  std::atomic<uint32_t> pullUp;                    // pins whose pull-up was clocked in
  std::atomic<uint32_t> pullDown;                  // pins whose pull-down was clocked in
  std::atomic<uint32_t> pullSet;                   // pins whose pull was clocked in at all
  std::atomic<uint32_t> keysDown;                  // pins held to ground by a pressed key (outside world)
  std::atomic<uint32_t> extDrive;                  // pins driven by the board monitor
  std::atomic<uint32_t> extLevel;                  // levels of the driven pins
  std::atomic<uint32_t> writeSeq;                  // register writes by the program
  std::atomic<uint32_t> ackSeq;                    // last write the board monitor has handled
  std::atomic<uint32_t> monitorAttached;           // 1 while a board monitor answers
  std::atomic<uint32_t> transactions;              // bus commands the board monitor has received
  std::atomic<uint32_t> lastCommand;               // the last of them
  std::atomic<uint32_t> levelReads;                // level register reads by the program (a key
                                                   // pass reads it once a key), so the world outside
                                                   // can tell that the program is sampling its keys
  std::atomic<uint32_t> keyWaits;                  // times the program went to sleep on keysDown with
                                                   // every key at rest (its chip-line back-end), so
                                                   // the world outside can tell a release was taken
  std::atomic<uint32_t> keyEvents;                 // changes of keysDown and wakes of the sleep on it
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the block is shared between processes");
static_assert(sizeof(Block) <= kBlockBytes);

// Makes a mapped block usable: a fresh (all-zero) block only gains its mark;
// anything else without the mark is cleared first.
inline void Prepare(Block* b) {
  uint32_t m = b->magic.load();
  if (m == kMagic) return;
  if (m != 0) {
    std::memset(static_cast<void*>(b), 0, sizeof(Block));
  }
  uint32_t zero = 0;
  b->magic.compare_exchange_strong(zero, kMagic);
}

// Function of a pin: 0 input, 1 output (other codes are alternate functions).
inline uint32_t PinFunction(const Block* b, int pin) {
  return (b->fsel[pin / 10].load() >> ((pin % 10) * 3)) & 7u;
}

// Level register of bank 0 as the program reads it: outputs read their latch;
// inputs read a pressed key as 0, then the monitor's drive, then the pull
// (after reset GPIO 0..8 pull high, the others low). Worked on whole masks:
// the keys are sampled every 2 ms, so one read stays a handful of loads.
inline uint32_t Levels(const Block* b) {
  uint32_t out = 0;
  for (int w = 0; w < 4; ++w) {
    const uint32_t fs = b->fsel[w].load();
    // The low bit of every 3-bit field whose code is 1 (output), then packed one bit a pin.
    uint32_t ones = fs & ~(fs >> 1) & ~(fs >> 2) & 01111111111u;
    for (; ones; ones &= ones - 1) {
      const int pin = w * 10 + __builtin_ctz(ones) / 3;
      if (pin < 32) out |= 1u << pin;
    }
  }
  const uint32_t latch = b->latch.load(), keys = b->keysDown.load();
  const uint32_t drive = b->extDrive.load(), ext = b->extLevel.load();
  const uint32_t up = b->pullUp.load(), set = b->pullSet.load();
  constexpr uint32_t kResetHigh = 0x1FFu;  // GPIO 0..8
  const uint32_t pulled = (set & up) | (~set & kResetHigh);
  const uint32_t input = ~keys & ((drive & ext) | (~drive & pulled));
  return (out & latch) | (~out & input);
}

// Sleeps while *word holds seen, at most timeout_us; may return early, so
// callers check their condition again.
inline void WaitWhile(std::atomic<uint32_t>* word, uint32_t seen, int64_t timeout_us) {
  if (timeout_us <= 0) return;
  struct timespec ts;
  ts.tv_sec = time_t(timeout_us / 1000000);
  ts.tv_nsec = long(timeout_us % 1000000) * 1000;
#if defined(SYS_futex_time64)
  // 32-bit boards: the call that takes the timespec of the time_t in use.
  const long call = sizeof(time_t) == 8 ? SYS_futex_time64 : SYS_futex;
#else
  const long call = SYS_futex;
#endif
  syscall(call, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

// Wakes whoever sleeps on *word (after it changed, or to be looked at).
inline void Wake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// A key pressed or released (keysDown already changed), or a wake for the
// program's sleep on the keys.
inline void KeyEvent(Block* b) {
  b->keyEvents.fetch_add(1);
  Wake(&b->keyEvents);
}

}  // namespace gpiosim
