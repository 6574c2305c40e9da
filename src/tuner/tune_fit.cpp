#include "tuner/tune_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kZ0 = 50.0;

using cd = std::complex<double>;

// 1 / z by its conjugate: the library's complex division guards against
// overflow at many times the cost, and these values stay far from it.
inline cd Inv(cd z) {
  const double n = std::norm(z);
  return n == 0.0 ? cd(1e300, 0) : cd(z.real() / n, -z.imag() / n);
}

inline double SwrOfZ(cd z) {
  const double den = std::norm(z + kZ0);
  if (den == 0.0) return 100.0;
  const double g = std::sqrt(std::norm(z - kZ0) / den);
  if (!(g < 1.0)) return 100.0;
  return std::min((1 + g) / (1 - g), 100.0);
}

cd ZOfGamma(cd g) { return kZ0 * (1.0 + g) * Inv(1.0 - g); }

// One reading with the network's parts of its setting worked out once, so a
// fit tries many loads against it with a few complex operations each.
struct Prepared {
  bool through;        // by-pass
  cd yOut, zl, yIn;    // output shunt, series coil, input shunt
  double swr;          // the reading
  bool capped;         // at the cap: only "at least this"
};

double CoilQ(double f) { return kTuneCoilQ * std::pow(f / 10e6, 0.3); }

Prepared Prepare(const TuneFitReading& r, double f, double q) {
  Prepared p{};
  p.swr = std::max(r.swr, 1.0);
  p.capped = r.swr >= kTuneReadCap;
  p.through = r.s.net != 1 && r.s.net != 2;
  if (p.through) return p;
  const double w = 2 * std::numbers::pi * f;
  const cd yc(0, w * r.s.C * kTuneStepPf * 1e-12), ys(0, w * kTuneStrayPf * 1e-12);
  const double xl = w * r.s.L * kTuneStepUh * 1e-6;
  p.zl = cd(xl / q, xl);
  p.yOut = r.s.net == 2 ? yc + ys : ys;
  p.yIn = r.s.net == 1 ? yc + ys : ys;
  return p;
}

double SwrThrough(const Prepared& p, cd z) {
  if (p.through) return SwrOfZ(z);
  if (std::norm(z) == 0.0) return 100.0;
  cd y = Inv(z) + p.yOut;
  if (std::norm(y) == 0.0) return 100.0;
  const cd z1 = Inv(y) + p.zl;
  if (std::norm(z1) == 0.0) return 100.0;
  y = Inv(z1) + p.yIn;
  return std::norm(y) == 0.0 ? 100.0 : SwrOfZ(Inv(y));
}

// Residual of a load against the readings: root mean square of the
// relative difference (m - r) / (m + r), about half the difference of the
// logarithms, without a logarithm; a capped reading only counts when the
// model reads below the cap.
double Residual(const std::vector<Prepared>& rd, cd z) {
  double sum = 0;
  for (const Prepared& r : rd) {
    const double m = SwrThrough(r, z);
    if (r.capped && m >= kTuneReadCap) continue;
    const double d = (m - r.swr) / (m + r.swr);
    sum += d * d;
  }
  return rd.empty() ? 1e9 : 2 * std::sqrt(sum / double(rd.size()));
}

}  // namespace

double TuneNominalSwr(const TuneSetting& s, double f, cd z) {
  return SwrThrough(Prepare(TuneFitReading{s, 1.0}, f, CoilQ(f)), z);
}

TuneFit TuneFitLoad(const std::vector<TuneFitReading>& readings, double f, const TuneFit* start) {
  std::vector<Prepared> rd;
  rd.reserve(readings.size());
  const double q = CoilQ(f);
  for (const TuneFitReading& r : readings) rd.push_back(Prepare(r, f, q));
  // Coarse grid over the reflection coefficient, denser towards the rim
  // where the loads that need a tuner lie; the best few go on to a pattern
  // search, as the residual has more than one valley. A refit has the
  // previous fit to start from and takes a sparser grid beside it.
  static const double kMag[] = {0.1, 0.3, 0.5, 0.65, 0.78, 0.87, 0.93, 0.965, 0.983, 0.992, 0.996, 0.998};
  const int angles = start ? 16 : 48, refined = start ? 2 : 4, magStep = start ? 2 : 1;
  std::vector<std::pair<double, cd>> seeds;
  for (size_t mi = start ? 1 : 0; mi < std::size(kMag); mi += size_t(magStep))
    for (int a = 0; a < angles; ++a) {
      const double m = kMag[mi];
      const cd g = std::polar(m, a * 2 * std::numbers::pi / angles);
      seeds.push_back({Residual(rd, ZOfGamma(g)), g});
    }
  if (start) {
    const cd gs = (start->z - kZ0) / (start->z + kZ0);
    if (std::abs(gs) < 0.999) seeds.push_back({Residual(rd, start->z), gs});
  }
  const size_t n = std::min<size_t>(size_t(refined), seeds.size());
  std::partial_sort(seeds.begin(), seeds.begin() + long(n), seeds.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  TuneFit best;
  for (size_t i = 0; i < n; ++i) {
    cd g = seeds[i].second;
    double r = seeds[i].first;
    // Pattern search in the reflection plane, steps halved down to 2e-4.
    for (double step = 0.03; step > 2e-4;) {
      const cd at = g;
      const double before = r;
      for (cd d : {cd(step, 0), cd(-step, 0), cd(0, step), cd(0, -step)}) {
        const cd t = at + d;
        if (std::abs(t) >= 0.9995) continue;
        const double rt = Residual(rd, ZOfGamma(t));
        if (rt < r) r = rt, g = t;
      }
      if (!(r < before)) step /= 2;
    }
    if (r < best.rms) best.rms = r, best.z = ZOfGamma(g);
  }
  return best;
}

TuneSetting TunePredictBest(double f, cd z, double* swr) {
  const double w = 2 * std::numbers::pi * f;
  TuneSetting best{3, 0, 0};
  double low = SwrOfZ(z);
  const double qf = CoilQ(f);
  auto take = [&](const TuneSetting& s) {
    const double v = SwrThrough(Prepare(TuneFitReading{s, 1.0}, f, qf), z);
    if (v < low) low = v, best = s;
  };
  const cd ys(0, w * kTuneStrayPf * 1e-12);
  const double q = qf;
  const cd zs = std::norm(z) == 0.0 ? cd(0, 0) : Inv(Inv(z) + ys);  // the load behind the output stray
  for (int l = 0; l < 512; ++l) {  // CL: each coil, the capacitor that cancels the susceptance
    const double xl = w * l * kTuneStepUh * 1e-6;
    const cd z1 = zs + cd(xl / q, xl);
    if (std::norm(z1) == 0.0) continue;
    const double c = -(Inv(z1) + ys).imag() / (w * kTuneStepPf * 1e-12);
    const int ci = int(std::floor(c));
    for (int cc : {ci, ci + 1}) take(TuneSetting{1, l, std::clamp(cc, 0, 511)});
  }
  for (int c = 0; c < 512; ++c) {  // LC: each capacitor, the coil that cancels the reactance
    const cd y = (std::norm(z) == 0.0 ? cd(1e12, 0) : Inv(z)) + ys + cd(0, w * c * kTuneStepPf * 1e-12);
    // The coil that, with the input stray, leaves the least reactance: near enough to cancel it.
    const double l = -Inv(y).imag() / (w * kTuneStepUh * 1e-6);
    const int li = int(std::floor(l));
    for (int ll : {li, li + 1}) take(TuneSetting{2, std::clamp(ll, 0, 511), c});
  }
  if (swr) *swr = low;
  return best;
}
