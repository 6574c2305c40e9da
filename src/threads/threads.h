// The thread set: one thread per device or link, started by its starter when
// its setup flag asks for it, joined in order at shutdown.
#pragma once
#include "state/works.h"

enum ThreadKind {
  TH_GPIO, TH_LIN, TH_TIME, TH_KEY, TH_WSOCK, TH_SER, TH_CAT, TH_CATSER,
  TH_LEGGI, TH_SCRIVI, TH_FFT, TH_INIT, TH_AGGFW, TH_AMPCTL, TH_WEB, TH_COUNT
};

using ThreadEntry = void (*)(works* w);

// Starts entry as the thread of a kind. A thread of that kind that still runs
// is first asked to stop and joined, so two never share one line or state.
// Returns false when the thread could not be created (not reported further).
bool StartThreadKind(works* w, ThreadKind kind, ThreadEntry entry);
// True while a thread of this kind should go on: the program runs and no
// newer start of its kind has asked it to stop.
bool ThreadKeepRunning(const works* w, ThreadKind kind);
// Joins the thread of a kind if one was started; true when one was joined.
bool JoinThreadKind(ThreadKind kind);
// Joins every thread still joinable (end of shutdown).
void JoinAllThreads();
// Whether a thread of the kind has been started and not yet joined.
bool ThreadStarted(ThreadKind kind);

// Starters: each tests its setup flag and starts its thread when it is set.
void StartThreadLinear(works* w);
void StartThreadSoket(works* w);
void StartThreadZOR(works* w);
void StartThreadAudioWrite(works* w);
void StartThreadAudioRead(works* w);
void StartThreadCAT(works* w);
void StartZorReadFFT(works* w);
void StartThreadCATserial(works* w);
void StartThreadGPIO(works* w);
void StartThreadKeyb(works* w);
void StartThreadTimer(works* w);
// Starts the amplifier control port when the platform settings give it a port.
void StartThreadAmpctl(works* w);
// Starts the web panel when the platform settings give it a port.
void StartThreadWeb(works* w);

// The thread entry of each kind, or nullptr while that thread is not built.
// The code each thread runs lives above this module: the start-up fills the
// table once, before any starter runs.
void SetThreadEntries(const ThreadEntry (&entries)[TH_COUNT]);
ThreadEntry ThreadEntryOf(ThreadKind kind);
