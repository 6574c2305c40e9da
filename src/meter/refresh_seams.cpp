// Wiring of the refresh loop to subsystems built elsewhere. Each function
// says what it stands for; the ones marked "not built yet" are filled in
// when their subsystem exists.
#include "meter/refresh_seams.h"

#include "core/works.h"
#include "tuner/autotune.h"
#include "ui/keys.h"

// Automatic tuning start: the same start as the TUNE key's.
void RefreshStartAutotune(works* w) { StartAutotune(w); }

// Tuning abandon: carried out by the link thread at its next step.
void RefreshEscAutoTune(works* w, int mode) { EscAutoTune(w, mode); }

// Remote status message (sendWebSockStatusFrame): not built yet; nothing is sent.
void RefreshSendWebSockStatusFrame(works*, const char*, int) {}

// Temperature log (LogTempFunction): not built yet; nothing is written.
void RefreshLogTempFunction(works*, int) {}

// Plot grid set-up (InitGrid): not built yet.
void RefreshInitGrid(works*) {}

// Spectrum plot (DrawGrid): not built yet; the plot frame stays empty.
void RefreshDrawGrid(works*) {}

// Frequency text (DrawFreq): not built yet; no frequency is drawn.
void RefreshDrawFreq(works*) {}

// CAT follower frequency: not built yet; the follower has decoded nothing (0 Hz).
uint32_t RefreshCatFrequency(works*) { return 0; }
