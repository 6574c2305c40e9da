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
// Real sleeps, whatever clock is in use.
void sleep_ms(int ms);
void sleep_us(int64_t us);
