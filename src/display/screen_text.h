// Texts of the flushed frame, for the simulated station. While the platform
// setting screen_text names a file, putString records each text it draws,
// fbSetBack forgets them (the restore wipes every overlay) and fbRealize
// publishes the texts of the frame it flushes to that file, one line each:
// "x y slot text". The file is replaced (rename) only when the list changed.
// With the setting empty (the unit, the tests) each call is one flag test.
#pragma once

// Forgets the texts recorded since the last restore.
void screen_text_clear();
// Records one drawn text at its baseline start (x, y) in a font slot.
void screen_text_add(int slot, int x, int y, const char* text);
// Publishes the texts recorded for the frame being flushed.
void screen_text_publish();
