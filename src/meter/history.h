// The readings of the last hour, one sample a second, for the web panel's
// plots: written by the refresh loop, read under a small lock.
#pragma once
#include <cstdint>
#include <mutex>

struct works;

constexpr int kHistorySeconds = 3600;              // samples kept

struct HistorySample {
  int64_t t_ms;                                    // monotonic ms of the sample
  float fwd_w, swr, temp1_c, temp2_c, supply_v;    // swr < 0: none (no forward power)
};

struct HistoryRing {
  std::mutex mut;                                  // guards the rest
  HistorySample s[kHistorySeconds]{};
  int next{0};                                     // slot of the next sample
  int count{0};                                    // samples held
  int64_t lastSecond{-1};                          // monotonic second of the last sample
};

// Adds a sample when the monotonic second has changed since the last one
// (refresh loop; costs a comparison on every other pass).
void HistoryTick(works* w, int64_t now_ms);
// Copies the newest samples of the last `seconds` (at most kHistorySeconds),
// oldest first, into out; returns how many.
int HistoryCopy(works* w, int seconds, HistorySample* out);
