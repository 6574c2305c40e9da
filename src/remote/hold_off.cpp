/*
 * Keeps failure counts per address in a table the caller owns: hold_wrong records a failure,
 * hold_active only looks, and hold_clear frees the slot by setting last_ms back to -1.
 */
#include "remote/hold_off.h"

#include "remote/wsock.h"

namespace {

HoldSlot* hold_find(HoldSlot* t, uint32_t addr) {
  for (int i = 0; i < kHoldSlots; ++i)
    if (t[i].last_ms >= 0 && t[i].addr == addr) return &t[i];
  return nullptr;
}

}  // namespace

bool hold_active(HoldSlot* t, uint32_t addr, int64_t now_ms) {
  HoldSlot* s = hold_find(t, addr);
  return s && s->wrong >= kWsWrongPhrases && now_ms < s->until_ms;
}

void hold_wrong(HoldSlot* t, uint32_t addr, int64_t now, int holdoff_ms) {
  HoldSlot* s = hold_find(t, addr);
  if (!s) {
    s = &t[0];  // a free slot, else the one unused longest
    for (int i = 0; i < kHoldSlots; ++i) {
      if (t[i].last_ms < 0) {
        s = &t[i];
        break;
      }
      if (t[i].last_ms < s->last_ms) s = &t[i];
    }
    *s = HoldSlot{addr, 0, 0, now};
  }
  // The count is still at the limit when a hold-off ends, so without this reset a single new
  // failure would start another one at once.
  if (s->wrong >= kWsWrongPhrases && now >= s->until_ms) s->wrong = 0;  // a past hold-off starts anew
  s->last_ms = now;
  if (++s->wrong >= kWsWrongPhrases) s->until_ms = now + holdoff_ms;
}

void hold_clear(HoldSlot* t, uint32_t addr) {
  if (HoldSlot* s = hold_find(t, addr)) s->last_ms = -1;
}
