#include "tuner/tune_fit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kZ0 = 50.0;
constexpr double kPi = 3.14159265358979323846;

using cd = std::complex<double>;

double SwrOfZ(cd z) {
  const cd den = z + kZ0;
  if (std::abs(den) == 0.0) return 100.0;
  const double g = std::abs((z - kZ0) / den);
  if (!(g < 1.0)) return 100.0;
  return std::min((1 + g) / (1 - g), 100.0);
}

cd ZOfGamma(cd g) { return kZ0 * (1.0 + g) / (1.0 - g); }

// Residual of a load against the readings (log SWR; a capped reading only
// counts when the model reads below the cap).
double Residual(const std::vector<TuneFitReading>& rd, double f, cd z) {
  double sum = 0;
  for (const TuneFitReading& r : rd) {
    const double m = TuneNominalSwr(r.s, f, z);
    if (r.swr >= kTuneReadCap && m >= kTuneReadCap) continue;
    const double d = std::log(std::max(m, 1.0)) - std::log(std::max(r.swr, 1.0));
    sum += d * d;
  }
  return rd.empty() ? 1e9 : std::sqrt(sum / double(rd.size()));
}

}  // namespace

double TuneNominalSwr(const TuneSetting& s, double f, cd z) {
  if (s.net != 1 && s.net != 2) return SwrOfZ(z);
  const double w = 2 * kPi * f;
  const cd yc(0, w * s.C * kTuneStepPf * 1e-12);
  const cd ys(0, w * kTuneStrayPf * 1e-12);
  const double xl = w * s.L * kTuneStepUh * 1e-6;
  const cd zl(xl / (kTuneCoilQ * std::pow(f / 10e6, 0.3)), xl);
  // Output-side shunt, series coil, input-side shunt.
  const cd yOut = s.net == 2 ? yc + ys : ys, yIn = s.net == 1 ? yc + ys : ys;
  if (std::abs(z) == 0.0) return 100.0;
  cd y = 1.0 / z + yOut;
  if (std::abs(y) == 0.0) return 100.0;
  const cd z1 = 1.0 / y + zl;
  if (std::abs(z1) == 0.0) return 100.0;
  y = 1.0 / z1 + yIn;
  return std::abs(y) == 0.0 ? 100.0 : SwrOfZ(1.0 / y);
}

TuneFit TuneFitLoad(const std::vector<TuneFitReading>& rd, double f, const TuneFit* start) {
  // Coarse grid over the reflection coefficient, denser towards the rim
  // where the loads that need a tuner lie; the best few go on to a pattern
  // search, as the residual has more than one valley.
  static const double kMag[] = {0.1, 0.3, 0.5, 0.65, 0.78, 0.87, 0.93, 0.965, 0.983, 0.992, 0.996, 0.998};
  constexpr int kAngles = 48, kRefined = 4;
  std::vector<std::pair<double, cd>> seeds;
  for (double m : kMag)
    for (int a = 0; a < kAngles; ++a) {
      const cd g = std::polar(m, a * 2 * kPi / kAngles);
      seeds.push_back({Residual(rd, f, ZOfGamma(g)), g});
    }
  if (start) {
    const cd gs = (start->z - kZ0) / (start->z + kZ0);
    if (std::abs(gs) < 0.999) seeds.push_back({Residual(rd, f, start->z), gs});
  }
  std::partial_sort(seeds.begin(), seeds.begin() + std::min<size_t>(kRefined, seeds.size()), seeds.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  TuneFit best;
  for (size_t i = 0; i < std::min<size_t>(kRefined, seeds.size()); ++i) {
    cd g = seeds[i].second;
    double r = seeds[i].first;
    // Pattern search in the reflection plane, steps halved down to 1e-4.
    for (double step = 0.03; step > 1e-4;) {
      const cd at = g;
      const double before = r;
      for (cd d : {cd(step, 0), cd(-step, 0), cd(0, step), cd(0, -step)}) {
        const cd t = at + d;
        if (std::abs(t) >= 0.9995) continue;
        const double rt = Residual(rd, f, ZOfGamma(t));
        if (rt < r) r = rt, g = t;
      }
      if (!(r < before)) step /= 2;
    }
    if (r < best.rms) best.rms = r, best.z = ZOfGamma(g);
  }
  return best;
}

TuneSetting TunePredictBest(double f, cd z, double* swr) {
  const double w = 2 * kPi * f;
  TuneSetting best{3, 0, 0};
  double low = SwrOfZ(z);
  auto take = [&](const TuneSetting& s) {
    const double v = TuneNominalSwr(s, f, z);
    if (v < low) low = v, best = s;
  };
  const cd ys(0, w * kTuneStrayPf * 1e-12);
  const double q = kTuneCoilQ * std::pow(f / 10e6, 0.3);
  const cd zs = std::abs(z) == 0.0 ? cd(0, 0) : 1.0 / (1.0 / z + ys);  // the load behind the output stray
  for (int l = 0; l < 512; ++l) {  // CL: each coil, the capacitor that cancels the susceptance
    const double xl = w * l * kTuneStepUh * 1e-6;
    const cd z1 = zs + cd(xl / q, xl);
    if (std::abs(z1) == 0.0) continue;
    const double c = -((1.0 / z1) + ys).imag() / (w * kTuneStepPf * 1e-12);
    const int ci = int(std::floor(c));
    for (int cc : {ci, ci + 1}) take(TuneSetting{1, l, std::clamp(cc, 0, 511)});
  }
  for (int c = 0; c < 512; ++c) {  // LC: each capacitor, the coil that cancels the reactance
    const cd y = (std::abs(z) == 0.0 ? cd(1e12, 0) : 1.0 / z) + ys + cd(0, w * c * kTuneStepPf * 1e-12);
    // The coil that, with the input stray, leaves the least reactance: near enough to cancel it.
    const double l = -(1.0 / y).imag() / (w * kTuneStepUh * 1e-6);
    const int li = int(std::floor(l));
    for (int ll : {li, li + 1}) take(TuneSetting{2, std::clamp(ll, 0, 511), c});
  }
  if (swr) *swr = low;
  return best;
}
