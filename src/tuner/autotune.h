// Automatic tuning: a state machine stepped by the link thread once per
// status reply, sweeping L and C in the two network configurations for the
// lowest SWR, ending on the best setting and storing it in the tune memory.
#pragma once
#include <cstdint>

struct works;

// Readings allowed per run for each AutoTuneMaxCicli index.
extern const int SWRTimeoutCICLI[5];

constexpr double kTuneWorseMargin = 0.1;           // a reading this much above the previous is worse
constexpr double kTuneNoRfSwr = 0.01;              // SWR at or below: no RF on the reading
constexpr double kTuneStoreMaxSwr = 6.0;           // best SWR above this is not stored (error 18)
constexpr int kTuneElementMax = 510;               // upward steps stop here
constexpr double kTuneNoRfW = 0.1;                 // forward power below: the transmitter is not on
constexpr double kTuneCapSwr = 99.9;               // a reading at or above: the SWR reader's cap
constexpr int kTuneCapSweepEnd = 8;                // an L sweep that read only the cap this long ends

// Prepares a new run (state 0, no readings, no pending abandon); the start
// calls it before raising the tune status.
void TuningRunReset(works* w);
// One tuning step after a status reply (link thread, tune status 1); 1 when
// the tune word is to be sent next, 0 when the pending command goes instead.
// A reply without RF takes no step. Unless the platform setting tune_search
// is "described", sweeps that end above the target (every time with target
// 0) go on with the wide search (tune_search.h) within the reading limit.
int TuneTask(works* w);
// The measurement of a step; 1 when it ended the tuning successfully.
int TuneStep(works* w);
// Takes the reading just made into the best reading and the history.
void CtrlNuovoTune(works* w);
// Puts the best setting back into the tune word and the readings (the word
// from before the run when no reading with RF was taken).
void TuneEnd(works* w);
// Resets the best reading and the history to "nothing measured".
void Clr_vTuneParam(works* w);
// Ends the running tuning: store 1 stores a good result, 0 abandons it
// (best setting restored and sent, no error 18). From another thread than
// the link it is carried out by the link thread at its next step.
void EscAutoTune(works* w, int store);
