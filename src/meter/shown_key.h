// What the work screen shows, as a short row of numbers: every value its
// frame is drawn from, and the change counts of the records it reads under
// their locks (labels, errors, notices, keys). Two equal keys draw the same
// frame, so the refresh loop composes only when the key moved.
#pragma once
#include <cstdint>

#include "state/shown_types.h"

struct works;

// Fills the key of the screen as it stands now (monotonic clock now_ms).
// false when the screen shows more than a key holds: the link-error screen,
// the menu list and its editor (settings of every kind), the pages (tables,
// information) and the spectrum plot; such a screen is composed every pass.
bool ShownKeyTake(works* w, int64_t now_ms, ShownKey* key);
