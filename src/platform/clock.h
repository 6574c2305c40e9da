// The one monotonic clock of every timer of the system; tests replace it by
// a manual clock that only moves when told.
#pragma once
#include <cstdint>

int64_t clock_us();  // microseconds since an arbitrary start
inline int64_t clock_ms() { return clock_us() / 1000; }
void clock_use_manual(bool manual);  // switching on starts the manual clock at 0
void clock_advance_us(int64_t us);   // moves the manual clock
void clock_set_us(int64_t us);
bool clock_is_manual();
// Real sleeps, whatever clock is in use (unless skipped, below).
void sleep_ms(int ms);
void sleep_us(int64_t us);
// Makes every sleep return at once: a fuzzing run feeds a parser input after
// input, and the pauses a protocol keeps between exchanges are no part of it.
void clock_skip_sleeps(bool skip);
