// The readings of the last hour, one sample a second, for the web panel's
// plots: written by the refresh loop, read under a small lock.
#pragma once
#include <cstdint>

#include "state/works.h"

// Adds a sample when the monotonic second has changed since the last one
// (refresh loop; costs a comparison on every other pass).
void HistoryTick(works* w, int64_t now_ms);
// Copies the newest samples of the last `seconds` (at most kHistorySeconds),
// oldest first, into out; returns how many.
int HistoryCopy(works* w, int seconds, HistorySample* out);
