// Key dispatch: what each of the six soft keys does in each menu state.
// Runs on the button thread; the refresh loop draws the result.
#pragma once
#include <cstdint>

struct works;

// One key event: key code 1..6, longMask with the key's own bit for a long
// press or repeat step (0 short). Non-zero asks the button thread to repeat.
int DecodeTasto(works* w, int keyCode, uint8_t longMask);
// Stand-by (true) or operate (false) as the work screen's key 2 reaches them:
// "AB1;" queued for stand-by; attenuator step 0 with "AB0;" for operate.
// 0 when done or already so; -1 while transmitting (leaving stand-by then
// raises error 17, as the key does).
int KeysSetStandBy(works* w, bool standBy);
// Loads a picture as background and restores the back buffer from it.
void ShowPicture(works* w, const char* name);
// Restores the picture of the current work screen (SetWorkImg).
void ShowWorkPicture(works* w);
// Closes the information page if it is open (1), else 0.
int EscFromStatus(works* w);
// The TUNE key: stops a running tuning, or starts one when allowed.
void GoTune(works* w);
// True on the pages left only by key 1 (bank menu, filter page): there key 1
// stays their exit while errors are up, and is not the errors' reset key.
bool KeyOneIsPageExit(works* w);
// Starts an automatic tuning run (also called by the refresh loop).
bool StartAutotune(works* w);  // false when nothing started (tuner by-passed, a tuning running)
// In manual tuning, writes the L, C and network-mode labels of the keys.
void ImpostaLblManuale(works* w);
