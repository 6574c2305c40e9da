// Hold-off of addresses whose openings failed: after three failures an
// address is refused until its hold-off time has passed. Shared by the
// remote link's server and the web panel's login.
#pragma once
#include <cstdint>

constexpr int kHoldSlots = 32;  // addresses remembered for the hold-off

struct HoldSlot {
  uint32_t addr = 0;
  int wrong = 0;
  int64_t until_ms = 0;
  int64_t last_ms = -1;  // -1 free
};

// True while addr waits out its hold-off (monotonic ms now).
bool hold_active(HoldSlot* t, uint32_t addr, int64_t now_ms);
// Counts a failed opening of addr; the third starts a hold-off of
// holdoff_ms. A full table gives up the slot unused longest.
void hold_wrong(HoldSlot* t, uint32_t addr, int64_t now_ms, int holdoff_ms);
// Forgets addr's failures (after a success).
void hold_clear(HoldSlot* t, uint32_t addr);
