// Wiring of the refresh loop to subsystems built elsewhere. Each function
// says what it calls and why it goes through here.
#include "meter/refresh_seams.h"

#include "state/works.h"
#include "meter/plot.h"
#include "radio/cat_serial.h"
#include "remote/messages.h"
#include "tables/temp_log.h"
#include "tuner/autotune.h"
#include "ui/keys.h"

// Automatic tuning start: the same start as the TUNE key's.
void RefreshStartAutotune(works* w) { StartAutotune(w); }

// Tuning abandon: carried out by the link thread at its next step.
void RefreshEscAutoTune(works* w, int mode) { EscAutoTune(w, mode); }

// Remote status message to the connected peer.
void RefreshSendWebSockStatusFrame(works* w, const char* buf, int len) {
  sendWebSockStatusFrame(w, reinterpret_cast<const uint8_t*>(buf), len);
}

// Temperature log.
void RefreshLogTempFunction(works* w, int kind) { LogTempFunction(w, kind); }

// Plot grid set-up.
void RefreshInitGrid(works*) { InitGrid(); }

// Spectrum plot of work screens 4 and 5.
void RefreshDrawGrid(works* w) { DrawGrid(w); }

// Frequency text of the work screens.
void RefreshDrawFreq(works* w) { DrawFreq(w); }

// CAT follower frequency: the last one the follower decoded.
uint32_t RefreshCatFrequency(works* w) { return CatFrequency(w); }
