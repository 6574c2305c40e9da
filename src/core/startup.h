// Start-up, the running phase and the orderly shutdown of the program.
#pragma once
#include "state/works.h"

// The whole program: platform settings from the command line, start-up, wait
// while running, shutdown. Returns the process exit code.
int zorjib_main(int argc, char** argv);

// The closing screen of an orderly stop over the background already loaded
// (the start picture). Caller holds frameMut.
void DrawClosingScreen(works* w);

// Gives the thread module the entry of every thread kind and the record the
// operations that lower folders call in higher ones (before any thread
// runs: the start-up, the tests' context, the gallery).
void InstallUnitOps(works* w);

// The start-up countdown drawn over the start picture.
void LoadThread(works* w);
// Confirms a firmware update 30 s after start by removing /opt/good.
void AggFWThread(works* w);
// The confirmation itself: removes /opt/good inside the /opt/set remount pair.
void ConfirmFirmware(works* w);

// Creates the Opus coder pair when the bitrate asks for compression; on a
// failure logs it and falls back to raw audio (bitrate 0).
void CreateOpusCoders(works* w);
void DestroyOpusCoders(works* w);

// Seconds of start-up countdown, and the flag that keeps LoadThread counting.
extern std::atomic<int> waitZOR;
extern std::atomic<int> startInitThread;
