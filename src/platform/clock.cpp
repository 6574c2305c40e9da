/*
 * Reads time from the kernel's monotonic clock or from an atomic counter moved by hand. Sleeps
 * ignore that switch and have a flag of their own.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_manual_us{0};
std::atomic<bool> g_skip_sleeps{false};
}  // namespace

int64_t clock_us() {
  if (g_manual.load(std::memory_order_acquire)) return g_manual_us.load(std::memory_order_acquire);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void clock_use_manual(bool manual) {
  // Zeroed before the switch, so a reader that finds the manual clock on does not get a value left
  // by an earlier use.
  g_manual_us = 0;
  g_manual = manual;
}

void clock_advance_us(int64_t us) { g_manual_us.fetch_add(us); }
void clock_set_us(int64_t us) { g_manual_us = us; }
bool clock_is_manual() { return g_manual.load(); }

void clock_skip_sleeps(bool skip) { g_skip_sleeps = skip; }

void sleep_us(int64_t us) {
  if (us <= 0 || g_skip_sleeps.load(std::memory_order_relaxed)) return;
  timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
  // A signal leaves the unslept remainder in ts, so the retry sleeps only that.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void sleep_ms(int ms) { sleep_us(int64_t(ms) * 1000); }
