// Screen composition: the menu layer that the refresh loop draws over the
// background every frame (key bar, labels, menu lines and tables, status
// strip, information page, error keys, transmit mark). All drawing goes into
// the back buffer of works->fb; the caller composing the frame holds
// fb->frameMut (the refresh loop, start-up's first screen, tests).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "state/radio_state.h"
#include "state/screens_types.h"

struct works;

// Draws one frame's menu layer, in its fixed order. params is only handed on
// to the information page.
void LoadButtons(works* w, TransceiverParams params);

// A short message shown for about kNotice_ms (on the monotonic clock): what
// a refused or failed key action says. Any thread; a newer one replaces it.
constexpr int64_t kNotice_ms = 2000;
void ShowNotice(works* w, const char* text);
// The message shown now ("" when none or its time has run out).
std::string NoticeNow(works* w);

// Run-time label writers: each rewrites its labels only in its own menu state.
void SetAttenuatorLabel(works* w);                 // state 0, key 2 line 2
void SetModeWorkLabel(works* w);                   // state 0, key 1 line 2
void LabelByPassATU(works* w);                     // state 3, key 5 line 2
void LabelSAVEATU(works* w);                       // state 8, keys 2 and 3 line 2
void LblCOPY(works* w);                            // state 10, keys 2 and 3 line 2
void LblRESET(works* w);                           // state 11, key 2 line 2
void LblMenuAntenna(works* w);                     // state 6, key 2 line 2 (interface name)

// Menu band, bank table, filter page or status strip, by the screen state.
void DrawParameters(works* w);
// The information page (screen flags exactly 1).
void ViewStatusInfo(works* w, const TransceiverParams& params);
// The "TX" mark while the amplifier transmits (not on the information page).
void ViewStatusTX(works* w);
// Up to six error keys over the key bar (screen flags 0 and errors active).
void DrawError(works* w);
// One error key from x xFrom to xTo - 1 for the active error at position pos.
void DrawTastoErrore(works* w, int xFrom, int xTo, int pos);

// Texts of the last whole menu layer drawn by LoadButtons (copy).
std::vector<DrawnText> ScreensLastTexts(works* w);
// Number of menu layers published so far.
uint64_t ScreensFrameCount(works* w);
// True when the last layer drew exactly this text (optionally at x, y; -1 any).
bool ScreensHasText(works* w, const std::string& text, int x = -1, int y = -1);
