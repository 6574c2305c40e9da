// The tuner's network as the unit knows it (the relays' nominal values,
// the coil's design Q and the stray capacitance of the relay banks), a fit of the load to SWR readings through it, and the setting it
// predicts best for a load. Used by the fast search.
#pragma once
#include <complex>
#include <vector>

#include "tuner/tune_search.h"

// Nominal value of one relay step: inductor 0.04 uH, capacitor 5 pF.
constexpr double kTuneStepUh = 0.04, kTuneStepPf = 5.0;
constexpr double kTuneCoilQ = 100.0;   // coil Q at 10 MHz, rising with f^0.3
constexpr double kTuneStrayPf = 6.0;   // to ground at each end of the network
constexpr double kTuneReadCap = 99.9;  // a reading at or above it says only "at least this"

// SWR (capped at 100) of a setting in front of load z at f_hz, nominal network.
double TuneNominalSwr(const TuneSetting& s, double f_hz, std::complex<double> z);

struct TuneFitReading {
  TuneSetting s;
  double swr;
};

struct TuneFit {
  std::complex<double> z{50, 0};  // load that explains the readings best
  double rms = 1e9;               // residual, root mean square of log SWR
};

// Fits the load to the readings: a coarse grid over the load's reflection
// coefficient, then a pattern search from the best of it (start: a previous
// fit to refine, or none). Costs about (grid + 200) x readings evaluations.
TuneFit TuneFitLoad(const std::vector<TuneFitReading>& rd, double f_hz, const TuneFit* start);

// The setting of either configuration with the lowest nominal SWR for load z.
TuneSetting TunePredictBest(double f_hz, std::complex<double> z, double* swr);
