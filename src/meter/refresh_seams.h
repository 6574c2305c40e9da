// The points where the refresh loop reaches subsystems that are built
// elsewhere: tuning start and abandon, the status record's remote send,
// temperature log, spectrum plot and frequency
// text, CAT follower frequency. Each is one small function here, so that the
// subsystem, once it exists, is wired in one place.
#pragma once
#include <cstddef>
#include <cstdint>

struct works;

constexpr int kStatusFrameBytes = 44;              // bytes of it sent to the remote unit

// Starts an automatic tuning run (StartAutotune).
void RefreshStartAutotune(works* w);
// Abandons the running tuning (EscAutoTune).
void RefreshEscAutoTune(works* w, int mode);
// Sends the first kStatusFrameBytes bytes of the status record as an "ST" message (sendWebSockStatusFrame).
void RefreshSendWebSockStatusFrame(works* w, const char* buf, int len);
// Writes a temperature-log line of a kind: 0 normal (LogTempFunction).
void RefreshLogTempFunction(works* w, int kind);
// Prepares the plot grid once when the loop starts (InitGrid).
void RefreshInitGrid(works* w);
// Draws the spectrum plot of work screens 4 and 5 (DrawGrid).
void RefreshDrawGrid(works* w);
// Draws the working frequency text (DrawFreq).
void RefreshDrawFreq(works* w);
// Last frequency the CAT follower decoded, Hz (CAT frequency of the follower).
uint32_t RefreshCatFrequency(works* w);
