// Physics of the emulated controller: tune word layout, L network, power
// stage, thermistor readings and the thermal model.
#include "ctrl_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace zjsim {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(CtrlModelTuneWord, LayoutMatchesTheRelayBits) {
  // C = 3, L = 1 in CL mode: C bit 0 -> 0x8000, C bit 1 -> 0x4, L bit 0 -> 0x2.
  EXPECT_EQ(ctrlm_word(3, 1, kTuneModeCL), 0x00808006u);
  EXPECT_EQ(ctrlm_word(5, 0, 0), 0x8010u);
  EXPECT_EQ(ctrlm_word(0, 256, 0), 0x200000u);
  EXPECT_EQ(ctrlm_word(511, 0, 0), 0x50D554u & ~0x400000u);
  EXPECT_EQ(ctrlm_word(0, 511, 0), 0x2A2AAAu & ~0x20000u);
  EXPECT_EQ(ctrlm_word(512, 512, 0), 0u);
  for (int v = 0; v < 512; ++v) {
    uint32_t wc = ctrlm_word(v, 0, kTuneModeLC);
    uint32_t wl = ctrlm_word(0, v, kTuneModeLC);
    ASSERT_EQ(ctrlm_word_c(wc), v);
    ASSERT_EQ(ctrlm_word_l(wc), 0);
    ASSERT_EQ(ctrlm_word_l(wl), v);
    ASSERT_EQ(ctrlm_word_c(wl), 0);
  }
  // The never-used bits 22 and 17 drop out.
  EXPECT_EQ(ctrlm_word_c(0x400000u), 0);
  EXPECT_EQ(ctrlm_word_l(0x20000u), 0);
}

TEST(CtrlModelTuneWord, ModeBits) {
  EXPECT_EQ(ctrlm_word_net(0x800000u), kNetCL);
  EXPECT_EQ(ctrlm_word_net(0x40000u), kNetLC);
  EXPECT_EQ(ctrlm_word_net(0x10000u), kNetThrough);
  EXPECT_EQ(ctrlm_word_net(0u), kNetThrough);
  EXPECT_EQ(ctrlm_word_net(0x810000u), kNetThrough);  // ambiguous: relays idle
}

// Rounded relay values of the exact L-network match of a load, or -1 when
// the load needs the other network.
struct Match {
  int c, l;
};
Match exact_match(CtrlNet net, double f, std::complex<double> zl, const CtrlTunerParams& p) {
  const double w = 2 * kPi * f, z0 = p.z0_ohm;
  double c_f = -1, l_h = -1;
  if (net == kNetCL) {  // shunt C at the 50 ohm side: series branch R + jXs
    double r = zl.real(), x = zl.imag();
    double q = std::sqrt(z0 / r - 1.0);
    l_h = (q * r - x) / w;
    c_f = q / z0 / w;
  } else {  // shunt C across the load
    std::complex<double> y = 1.0 / zl;
    double g = y.real(), b = y.imag();
    double bt = std::sqrt(g / z0 - g * g);
    c_f = (bt - b) / w;
    l_h = bt / (g * g + bt * bt) / w;
  }
  return {static_cast<int>(std::lround(c_f / (p.relays.c_pf[0] * 1e-12))),
          static_cast<int>(std::lround(l_h / (p.relays.l_uh[0] * 1e-6)))};
}

double swr_of(const CtrlTunerParams& p, uint32_t word, double f, std::complex<double> zl) {
  return ctrlm_swr(ctrlm_gamma(ctrlm_tuner_zin(p, word, f, zl), p.z0_ohm));
}

TEST(CtrlModelTuner, MatchingWordGivesLowSwrAndOthersHigh) {
  struct Case {
    double f;
    double r, x;
    CtrlNet net;
  } cases[] = {
      {7.1e6, 12.5, 0, kNetCL},   {3.6e6, 25, -30, kNetCL}, {14.2e6, 200, 50, kNetLC},
      {28.5e6, 300, 0, kNetLC},   {1.85e6, 20, 10, kNetCL}, {21.2e6, 150, -80, kNetLC},
  };
  CtrlTunerParams p;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.f << " Hz, " << k.r << " + j" << k.x);
    std::complex<double> zl(k.r, k.x);
    uint32_t mode = k.net == kNetCL ? kTuneModeCL : kTuneModeLC;
    Match m = exact_match(k.net, k.f, zl, p);
    ASSERT_GE(m.c, 0);
    ASSERT_GE(m.l, 0);
    ASSERT_LE(m.c, 511);
    ASSERT_LE(m.l, 511);
    double bypass = swr_of(p, kTuneModeBypass, k.f, zl);
    double matched = swr_of(p, ctrlm_word(m.c, m.l, mode), k.f, zl);
    EXPECT_GT(bypass, 2.0);
    EXPECT_LT(matched, 1.5);
    // Away from the match in either element the SWR climbs.
    double c34 = swr_of(p, ctrlm_word(m.c * 3 / 4, m.l, mode), k.f, zl);
    double c12 = swr_of(p, ctrlm_word(m.c / 2, m.l, mode), k.f, zl);
    EXPECT_GT(c34, matched);
    EXPECT_GT(c12, c34);
    EXPECT_GT(c12, 1.5);
    EXPECT_GT(swr_of(p, ctrlm_word(0, m.l, mode), k.f, zl), 2.0);
    EXPECT_GT(swr_of(p, ctrlm_word(m.c, 2 * m.l + 10, mode), k.f, zl), 2.0);
    // The wrong network cannot match the same load.
    uint32_t other = k.net == kNetCL ? kTuneModeLC : kTuneModeCL;
    double best_other = 100;
    for (int c = 0; c < 512; c += 4)
      for (int l = 0; l < 512; l += 4)
        best_other = std::min(best_other, swr_of(p, ctrlm_word(c, l, other), k.f, zl));
    EXPECT_GT(best_other, matched);
  }
}

TEST(CtrlModelTuner, ThroughPathsAndZeroElements) {
  CtrlTunerParams p;
  p.stray_pf = 0, p.coil_q = 0;  // the ideal network
  std::complex<double> fifty(50, 0);
  for (uint32_t mode : {kTuneModeCL, kTuneModeLC, kTuneModeBypass, 0u})
    EXPECT_NEAR(swr_of(p, ctrlm_word(0, 0, mode), 7e6, fifty), 1.0, 1e-9);
  // 100 ohm resistive: SWR 2 straight through.
  EXPECT_NEAR(swr_of(p, kTuneModeBypass, 7e6, {100, 0}), 2.0, 1e-9);
  // A short or an open reflects everything.
  EXPECT_EQ(swr_of(p, kTuneModeBypass, 7e6, {0, 0}), 100.0);
  EXPECT_EQ(swr_of(p, kTuneModeLC, 7e6, {0, 0}), 100.0);
  EXPECT_EQ(swr_of(p, kTuneModeCL, 7e6, {0, 0}), 100.0);
  EXPECT_EQ(ctrlm_swr(1.0), 100.0);
  EXPECT_NEAR(ctrlm_swr(1.0 / 3.0), 2.0, 1e-9);
}

// Coil loss and stray capacitance of the real network: a matched load stays
// near 1 with no elements switched, and a large coil burns a share of the power.
TEST(CtrlModelTuner, CoilLossAndStrayCapacitance) {
  CtrlTunerParams p;
  const double empty = swr_of(p, ctrlm_word(0, 0, kTuneModeCL), 7e6, {50, 0});
  EXPECT_GT(empty, 1.0);
  EXPECT_LT(empty, 1.1);
  EXPECT_NEAR(ctrlm_coil_q(p, 10e6), 100.0, 1e-9);
  EXPECT_GT(ctrlm_coil_q(p, 28e6), ctrlm_coil_q(p, 3.5e6));
  const std::complex<double> z = ctrlm_tuner_zin(p, ctrlm_word(0, 511, kTuneModeCL), 7e6, {50, 0});
  const double xl = 2 * 3.14159265 * 7e6 * ctrlm_word_uh(p, ctrlm_word(0, 511, 0)) * 1e-6;
  CtrlTunerParams ideal = p;
  ideal.coil_q = 0;
  const std::complex<double> z0 = ctrlm_tuner_zin(ideal, ctrlm_word(0, 511, kTuneModeCL), 7e6, {50, 0});
  EXPECT_GT(z.real(), z0.real() + 0.5 * xl / ctrlm_coil_q(p, 7e6)) << "the coil's loss adds resistance";
}

TEST(CtrlModelTuner, RelayToleranceIsFixedBySeed) {
  CtrlRelayTable a, b, c, nominal;
  ctrlm_relay_tolerance(a, 0.1, 7);
  ctrlm_relay_tolerance(b, 0.1, 7);
  ctrlm_relay_tolerance(c, 0.1, 8);
  int differ = 0;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(a.c_pf[i], b.c_pf[i]);
    EXPECT_LE(std::fabs(a.c_pf[i] / nominal.c_pf[i] - 1), 0.1);
    EXPECT_LE(std::fabs(a.l_uh[i] / nominal.l_uh[i] - 1), 0.1);
    differ += a.l_uh[i] != c.l_uh[i];
  }
  EXPECT_GT(differ, 0);
}

// Near full wave the feed current of a dipole is small but not zero: the
// impedance is high and follows the frequency, never a clamp value.
TEST(CtrlModelLoad, DipoleNearFullWaveStaysFinite) {
  CtrlLoad d;
  d.dipole = true, d.length_m = 40;
  double last = 0;
  for (double f = 7.0e6; f <= 7.6e6; f += 0.1e6) {
    const std::complex<double> z = ctrlm_load_z(d, f);
    EXPECT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag()));
    EXPECT_GT(z.real(), 500.0);
    EXPECT_LT(std::abs(z), 2e4);
    EXPECT_NE(z.real(), last);
    last = z.real();
  }
  CtrlLoad v = d;
  v.vertical = true, v.length_m = 20;
  EXPECT_NEAR(ctrlm_load_z(v, 7.1e6).real(), ctrlm_load_z(d, 7.1e6).real() / 2 + 10, 1e-6);
}

TEST(CtrlModelPower, GainPadsAndBypass) {
  struct Case {
    double full_scale;
    double drive;
    int step;
    bool stage_on;
    double gamma;
    double fwd;
  } cases[] = {
      {60, 5.0, 0, true, 0, 60.0},
      {120, 5.0, 0, true, 0, 120.0},
      {60, 2.5, 0, true, 0, 30.0},
      {60, 5.0, 3, true, 0, 60.0 * std::pow(10.0, -0.5)},  // 5 dB pad
      {60, 5.0, 1, true, 0, 60.0 * std::pow(10.0, -0.2)},  // 2 dB pad
      {60, 5.0, 2, true, 0, 60.0 * std::pow(10.0, -0.3)},  // 3 dB pad
      {60, 20.0, 0, true, 0, 66.0},                        // clipped at 110 %
      {60, 5.0, 3, false, 0.5, 5.0},                       // by-pass: drive through, no pad
      {60, 0.05, 0, true, 0, 0.0},                         // not keyed
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.full_scale << " W, drive " << k.drive << " step "
                                    << k.step << " on " << k.stage_on);
    CtrlPowerParams p;
    p.full_scale_w = k.full_scale;
    CtrlPowerIn in;
    in.drive_w = k.drive;
    in.attenuator_step = k.step;
    in.stage_on = k.stage_on;
    in.gamma = k.gamma;
    CtrlPowerOut o = ctrlm_power(p, in);
    EXPECT_NEAR(o.forward_w, k.fwd, 1e-6);
    EXPECT_NEAR(o.reflected_w, k.fwd * k.gamma * k.gamma, 1e-6);
    EXPECT_NEAR(o.input_w, k.drive, 1e-9);
    if (k.stage_on && k.fwd > 0) {
      EXPECT_GT(o.current_a, p.idle_a);
      EXPECT_GT(o.dissipated_w, 0.0);
    } else {
      EXPECT_EQ(o.current_a, 0.0);
      EXPECT_EQ(o.dissipated_w, 0.0);
    }
  }
  // A mismatch heats the stage more.
  CtrlPowerParams p;
  CtrlPowerIn in;
  in.drive_w = 5;
  double matched = ctrlm_power(p, in).dissipated_w;
  in.gamma = 0.5;
  EXPECT_GT(ctrlm_power(p, in).dissipated_w, matched);
}

TEST(CtrlModelSensors, RawReadingsConvertBack) {
  // Power: watts = k x raw^2, 12-bit.
  const double k0 = 5.156579e-6;
  int raw = ctrlm_power_raw(50.0, k0);
  EXPECT_NEAR(k0 * raw * raw, 50.0, 0.05);
  EXPECT_EQ(ctrlm_power_raw(1000.0, k0), 4095);
  EXPECT_EQ(ctrlm_power_raw(0.0, k0), 0);
  EXPECT_EQ(ctrlm_power_raw(-1.0, k0), 0);
  EXPECT_EQ(ctrlm_current_raw(14.05), 4095);
  EXPECT_EQ(ctrlm_current_raw(7.025), 2048);
  // Thermistor under a 10 kohm divider: R = raw x 10 / (4095 - raw).
  EXPECT_NEAR(ctrlm_temp_raw(25.0), 2047.5, 0.5);   // 10 kohm
  EXPECT_EQ(ctrlm_temp_raw(80.0), 466);             // 1.284 kohm
  EXPECT_EQ(ctrlm_temp_raw(0.0), 3133);             // 32.582 kohm
  EXPECT_EQ(ctrlm_temp_raw(-60.0), ctrlm_temp_raw(-40.0));
  for (double t = -30; t <= 120; t += 0.7) {
    int r = ctrlm_temp_raw(t);
    double back = ctrlm_raw_temp(r);
    ASSERT_NEAR(back, t, 0.3) << "raw " << r;
    // The divider formula the system applies.
    double kohm = r * 10.0 / (4095.0 - r);
    ASSERT_GT(kohm, 0.354);
    ASSERT_LT(kohm, 347.808);
  }
}

TEST(CtrlModelThermal, RisesWithPowerFallsWithFan) {
  CtrlThermalParams p;
  EXPECT_DOUBLE_EQ(ctrlm_sink_steady_c(p, 0, 0), p.ambient_c);
  EXPECT_GT(ctrlm_sink_steady_c(p, 60, 0), ctrlm_sink_steady_c(p, 30, 0));
  EXPECT_LT(ctrlm_sink_steady_c(p, 60, 100), ctrlm_sink_steady_c(p, 60, 50));
  EXPECT_LT(ctrlm_sink_steady_c(p, 60, 50), ctrlm_sink_steady_c(p, 60, 0));

  CtrlThermal t;
  double prev_sink = t.sink_c;
  for (int i = 0; i < 30; ++i) {
    ctrlm_thermal_step(p, t, 60, 0, 60);
    ASSERT_GT(t.sink_c, prev_sink);
    ASSERT_LT(t.board_c, t.sink_c);  // the board lags and rises less
    prev_sink = t.sink_c;
  }
  EXPECT_NEAR(t.sink_c, ctrlm_sink_steady_c(p, 60, 0), 1.0);
  // Full fan at the same power: it cools down towards the lower steady value.
  for (int i = 0; i < 20; ++i) {
    ctrlm_thermal_step(p, t, 60, 100, 60);
    ASSERT_LT(t.sink_c, prev_sink);
    prev_sink = t.sink_c;
  }
  EXPECT_NEAR(t.sink_c, ctrlm_sink_steady_c(p, 60, 100), 0.5);
  // Nonsense steps change nothing.
  CtrlThermal before = t;
  ctrlm_thermal_step(p, t, 60, 0, -5);
  ctrlm_thermal_step(p, t, 60, 0, NAN);
  EXPECT_EQ(t.sink_c, before.sink_c);
}

}  // namespace
}  // namespace zjsim
