// The wide search that continues the automatic tuning when its sweeps end
// above the target: a ladder scan of both configurations, a walk along the
// valley of each, a local search and repeat readings of the best few. It is
// written as one coroutine that asks for a setting and is resumed with its
// SWR, so the link thread takes one step per status reply as before.
#pragma once
#include <cstdint>

// The fast search instead starts from a few probe readings, fits the load
// to them through the relays' nominal values, reads the setting the fit
// predicts (refitting with each reading) and ends with a local search; when
// the fit does not explain the readings it goes on with the wide search.
//
// A relay setting: network (1 CL, 2 LC, 3 by-pass), L and C 0..511.
struct TuneSetting {
  int net = 1;
  int L = 0, C = 0;
};

// What the search starts from.
struct TuneSearchStart {
  double f_hz = 0;        // frequency: scales the ladder along resonance
  int readings = 0;       // readings the search may take
  TuneSetting best;       // best setting of the sweeps before it
  double bestSwr = 999;   // its reading
  bool fast = false;      // the fast search: probes, a fit of the load, its prediction, a local search
};

struct TuneSearchRun;
// Starts a search; it asks for its first setting at once.
TuneSearchRun* TuneSearchBegin(const TuneSearchStart& start);
void TuneSearchDrop(TuneSearchRun* s);
// True while the search wants a reading of *next.
bool TuneSearchWants(const TuneSearchRun* s, TuneSetting* next);
// Hands the search the SWR of the setting it asked for; it then asks for
// the next, or ends.
void TuneSearchGive(TuneSearchRun* s, double swr);
// After the end: the chosen setting and its mean reading.
TuneSetting TuneSearchResult(const TuneSearchRun* s, double* swr);
