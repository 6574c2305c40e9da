// Physics of the emulated amplifier controller (see ctrl_model.h).
#include "ctrl_model.h"

#include <algorithm>
#include <cmath>

namespace zjsim {

namespace {

// Word bit of each value bit 0..8 of the capacitor and inductor fields.
constexpr int kCBits[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int kLBits[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};

// Thermistor curve (degrees, kilohms) the system's decoder interpolates in.
struct TR {
  double t, r;
};
constexpr TR kKTR[34] = {
    {-40, 347.808}, {-35, 248.57}, {-30, 180.231}, {-25, 132.181}, {-20, 97.999},
    {-15, 73.409},  {-10, 55.301}, {-5, 42.402},   {0, 32.582},    {5, 25.38},
    {10, 19.88},    {15, 15.692},  {20, 12.478},   {25, 10},       {30, 8.056},
    {35, 6.537},    {40, 5.337},   {45, 4.384},    {50, 3.635},    {55, 3.007},
    {60, 2.51},     {65, 2.106},   {70, 1.776},    {75, 1.504},    {80, 1.284},
    {85, 1.093},    {90, 0.938},   {95, 0.808},    {100, 0.698},   {105, 0.606},
    {110, 0.528},   {115, 0.461},  {120, 0.404},   {125, 0.354}};

constexpr double kPi = 3.14159265358979323846;

// Gathers the value bits of a field from the word.
int gather(uint32_t word, const int (&bits)[9]) {
  int v = 0;
  for (int i = 0; i < 9; ++i)
    if (word & (1u << bits[i])) v |= 1 << i;
  return v;
}

// Spreads a 9-bit value over the field's word bits.
uint32_t spread(int value, const int (&bits)[9]) {
  uint32_t w = 0;
  for (int i = 0; i < 9; ++i)
    if (value & (1 << i)) w |= 1u << bits[i];
  return w;
}

// Fan factor: how many times better the sink cools than with the fan stopped.
double fan_factor(const CtrlThermalParams& p, int fan_pct) {
  int pct = std::clamp(fan_pct, 0, 100);
  return 1.0 + p.fan_gain * pct / 100.0;
}

}  // namespace

int ctrlm_word_c(uint32_t word) { return gather(word, kCBits); }

int ctrlm_word_l(uint32_t word) { return gather(word, kLBits); }

CtrlNet ctrlm_word_net(uint32_t word) {
  uint32_t m = word & (kTuneModeCL | kTuneModeLC | kTuneModeBypass);
  if (m == kTuneModeCL) return kNetCL;
  if (m == kTuneModeLC) return kNetLC;
  return kNetThrough;
}

uint32_t ctrlm_word(int c, int l, uint32_t mode_bits) {
  return spread(c & 511, kCBits) | spread(l & 511, kLBits) |
         (mode_bits & (kTuneModeCL | kTuneModeLC | kTuneModeBypass));
}

double ctrlm_word_pf(const CtrlTunerParams& p, uint32_t word) {
  const int c = ctrlm_word_c(word);
  double pf = 0;
  for (int i = 0; i < 9; ++i)
    if (c & (1 << i)) pf += p.relays.c_pf[i];
  return pf;
}

double ctrlm_word_uh(const CtrlTunerParams& p, uint32_t word) {
  const int l = ctrlm_word_l(word);
  double uh = 0;
  for (int i = 0; i < 9; ++i)
    if (l & (1 << i)) uh += p.relays.l_uh[i];
  return uh;
}

namespace {

// Simpson's rule over [0, x] of f, which must be finite at 0.
template <class F>
double integrate0(double x, F f) {
  int n = std::max(64, int(std::ceil(std::fabs(x) * 24.0)));
  if (n & 1) ++n;
  const double h = x / n;
  double sum = f(0.0) + f(x);
  for (int i = 1; i < n; ++i) sum += f(i * h) * ((i & 1) ? 4.0 : 2.0);
  return sum * h / 3.0;
}

constexpr double kEuler = 0.5772156649015329;

}  // namespace

double ctrlm_si(double x) {
  return integrate0(x, [](double t) { return t == 0.0 ? 1.0 : std::sin(t) / t; });
}

double ctrlm_ci(double x) {
  if (!(x > 0)) return -1e300;
  return kEuler + std::log(x) + integrate0(x, [](double t) { return t == 0.0 ? 0.0 : (std::cos(t) - 1.0) / t; });
}

std::complex<double> ctrlm_load_z(const CtrlLoad& load, double freq_hz) {
  if (!load.dipole) return {load.r_ohm, load.x_ohm};
  const double l = load.vertical ? 2.0 * load.length_m : load.length_m, a = load.radius_m;
  if (!(l > 0) || !(a > 0) || !(freq_hz > 0)) return {1e4, 0.0};
  const double eta = 376.730313668;
  const double k = 2.0 * kPi * freq_hz / 299792458.0;
  const double kl = k * l;
  const double si1 = ctrlm_si(kl), si2 = ctrlm_si(2 * kl);
  const double ci1 = ctrlm_ci(kl), ci2 = ctrlm_ci(2 * kl), cia = ctrlm_ci(2 * k * a * a / l);
  // Radiation resistance and reactance referred to the current maximum.
  const double rm = eta / (2 * kPi) *
                    (kEuler + std::log(kl) - ci1 + 0.5 * std::sin(kl) * (si2 - 2 * si1) +
                     0.5 * std::cos(kl) * (kEuler + std::log(kl / 2) + ci2 - 2 * ci1));
  const double xm = eta / (4 * kPi) *
                    (2 * si1 + std::cos(kl) * (2 * si1 - si2) - std::sin(kl) * (2 * ci1 - ci2 - cia));
  // Referred to the feed point: the standing wave's current there is
  // |sin(k' h)| with k' = k - j alpha, alpha h the radiated share of the
  // wire's characteristic impedance, so it never falls to zero.
  const double za = 120.0 * (std::log(l / a) - 1.0);
  const double ah = (std::max(rm, 0.0) + 1.0) / std::max(za, 100.0);
  const double s2 = std::pow(std::sin(kl / 2), 2) + std::pow(std::sinh(ah), 2);
  std::complex<double> z(rm / s2 + 1.0, xm / s2);
  if (load.vertical) z = z * 0.5 + 10.0;
  return {std::max(z.real(), 0.1), z.imag()};
}

int ctrlm_band_of(double freq_hz) {
  static const double kUpper[kCtrlBands - 1] = {2.5e6, 4.8e6, 6.0e6, 8.5e6, 12e6, 16e6,
                                                19.5e6, 23e6, 26.5e6, 40e6};
  for (int i = 0; i < kCtrlBands - 1; ++i)
    if (freq_hz < kUpper[i]) return i;
  return kCtrlBands - 1;
}

void ctrlm_relay_tolerance(CtrlRelayTable& t, double fraction, uint32_t seed) {
  if (!(fraction > 0)) return;
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  auto next = [&x] {  // splitmix64, uniform in [-1, 1)
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) / double(1ull << 52) - 1.0;
  };
  for (double& c : t.c_pf) c *= 1.0 + fraction * next();
  for (double& l : t.l_uh) l *= 1.0 + fraction * next();
}

double ctrlm_coil_q(const CtrlTunerParams& p, double freq_hz) {
  if (!(p.coil_q > 0) || !(freq_hz > 0)) return 0.0;
  // Skin effect and the core: Q grows a little slower than the square root of f.
  return p.coil_q * std::pow(freq_hz / 10e6, 0.3);
}

std::complex<double> ctrlm_tuner_zin(const CtrlTunerParams& p, uint32_t word, double freq_hz,
                                     std::complex<double> load) {
  CtrlNet net = ctrlm_word_net(word);
  if (net == kNetThrough || !(freq_hz > 0)) return load;
  const double w = 2.0 * kPi * freq_hz;
  const std::complex<double> yc(0.0, w * ctrlm_word_pf(p, word) * 1e-12);
  const std::complex<double> ys(0.0, w * std::max(p.stray_pf, 0.0) * 1e-12);
  const double xl = w * ctrlm_word_uh(p, word) * 1e-6;
  const double q = ctrlm_coil_q(p, freq_hz);
  const std::complex<double> zl(q > 0 ? xl / q : 0.0, xl);
  // Input side shunt (capacitor in CL, stray only in LC), series coil,
  // output side shunt (stray only in CL, capacitor in LC).
  const std::complex<double> y_out = net == kNetLC ? yc + ys : ys;
  const std::complex<double> y_in = net == kNetCL ? yc + ys : ys;
  std::complex<double> z = load;
  if (std::abs(y_out) > 0) {
    if (std::abs(z) == 0.0) {
      z = 0.0;
    } else {
      std::complex<double> y = 1.0 / z + y_out;
      z = std::abs(y) == 0.0 ? std::complex<double>(1e12, 0.0) : 1.0 / y;
    }
  }
  z += zl;
  if (std::abs(y_in) > 0) {
    if (std::abs(z) == 0.0) return 0.0;
    std::complex<double> y = 1.0 / z + y_in;
    if (std::abs(y) == 0.0) return {1e12, 0.0};
    z = 1.0 / y;
  }
  return z;
}

double ctrlm_gamma(std::complex<double> z, double z0_ohm) {
  std::complex<double> den = z + z0_ohm;
  if (std::abs(den) == 0.0) return 1.0;
  double g = std::abs((z - z0_ohm) / den);
  if (!std::isfinite(g)) return 1.0;
  return std::min(g, 1.0);
}

double ctrlm_swr(double gamma) {
  if (!(gamma < 1.0)) return 100.0;
  if (gamma < 0.0) gamma = 0.0;
  return std::min((1.0 + gamma) / (1.0 - gamma), 100.0);
}

double ctrlm_pad_db(int step) { return ((step & 2) ? 3.0 : 0.0) + ((step & 1) ? 2.0 : 0.0); }

CtrlPowerOut ctrlm_power(const CtrlPowerParams& p, const CtrlPowerIn& in) {
  CtrlPowerOut out;
  double drive = std::isfinite(in.drive_w) ? std::max(in.drive_w, 0.0) : 0.0;
  double g2 = in.gamma * in.gamma;
  out.input_w = drive;
  if (!in.stage_on) {
    // The by-pass relays pass the drive to the tuner untouched.
    out.forward_w = drive;
    out.reflected_w = drive * g2;
    return out;
  }
  if (drive < kCtrlTxMinW) return out;  // not keyed: the stage is unbiased
  double pin = drive * std::pow(10.0, -ctrlm_pad_db(in.attenuator_step) / 10.0);
  double nominal = p.nominal_drive_w > 0 ? p.nominal_drive_w : 1.0;
  double pout = std::min(pin * p.full_scale_w / nominal, 1.1 * p.full_scale_w);
  double eff = p.efficiency > 0 ? p.efficiency : 1.0;
  double supply = p.supply_v > 0 ? p.supply_v : 1.0;
  out.forward_w = pout;
  out.reflected_w = pout * g2;
  out.current_a = p.idle_a + pout / eff / supply;
  // DC in minus the power that reaches the load; reflected power ends in the stage.
  out.dissipated_w = std::max(supply * out.current_a - pout + out.reflected_w, 0.0);
  return out;
}

int ctrlm_power_raw(double watts, double k) {
  if (!(watts > 0) || !(k > 0)) return 0;
  double raw = std::sqrt(watts / k);
  if (!std::isfinite(raw)) return 4095;
  return static_cast<int>(std::lround(std::min(raw, 4095.0)));
}

int ctrlm_current_raw(double amps) {
  if (!(amps > 0)) return 0;
  double raw = amps * 4096.0 / 14.05;
  return static_cast<int>(std::lround(std::min(raw, 4095.0)));
}

int ctrlm_temp_raw(double celsius) {
  if (!std::isfinite(celsius)) celsius = 25.0;
  double t = std::clamp(celsius, kKTR[0].t, kKTR[33].t);
  double r = kKTR[33].r;
  for (int i = 0; i < 33; ++i) {
    if (t <= kKTR[i + 1].t) {
      const TR& a = kKTR[i];
      const TR& b = kKTR[i + 1];
      r = a.r + (t - a.t) * (b.r - a.r) / (b.t - a.t);
      break;
    }
  }
  double raw = 4095.0 * r / (10.0 + r);
  return static_cast<int>(std::lround(std::clamp(raw, 0.0, 4095.0)));
}

double ctrlm_raw_temp(int raw) {
  if (raw >= 4095) return kKTR[0].t;
  if (raw <= 0) return kKTR[33].t;
  double r = raw * 10.0 / (4095.0 - raw);
  for (int i = 0; i < 34; ++i) {
    if (kKTR[i].r < r) {
      if (i == 0) return kKTR[0].t;
      const TR& a = kKTR[i - 1];
      const TR& b = kKTR[i];
      return a.t + (b.t - a.t) / (b.r - a.r) * (r - a.r);
    }
  }
  return kKTR[33].t;
}

double ctrlm_sink_steady_c(const CtrlThermalParams& p, double dissipated_w, int fan_pct) {
  double pw = std::isfinite(dissipated_w) ? std::max(dissipated_w, 0.0) : 0.0;
  return p.ambient_c + pw * p.sink_k_per_w / fan_factor(p, fan_pct);
}

void ctrlm_thermal_step(const CtrlThermalParams& p, CtrlThermal& t, double dissipated_w,
                        int fan_pct, double dt_s) {
  if (!(dt_s > 0) || !std::isfinite(dt_s)) return;
  const double sink_ss = ctrlm_sink_steady_c(p, dissipated_w, fan_pct);
  const double sink_tau = std::max(p.sink_tau_s / fan_factor(p, fan_pct), 1e-3);
  const double board_tau = std::max(p.board_tau_s, 1e-3);
  // Sub-steps keep the board following the sink, at most 2000 of them.
  const double step = std::max(1.0, dt_s / 2000.0);
  double left = dt_s;
  while (left > 0) {
    double h = std::min(step, left);
    left -= h;
    t.sink_c = sink_ss + (t.sink_c - sink_ss) * std::exp(-h / sink_tau);
    double board_ss = p.ambient_c + p.board_share * (t.sink_c - p.ambient_c);
    t.board_c = board_ss + (t.board_c - board_ss) * std::exp(-h / board_tau);
  }
}

}  // namespace zjsim
