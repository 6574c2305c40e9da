// Physics of the emulated amplifier controller: the tuner's L network from the
// tune word, the power stage, the sensors' raw readings and the two
// temperatures. Plain functions over plain records; no I/O, no threads.
#pragma once
#include <complex>
#include <cstdint>

namespace zjsim {

// Network configuration of the tuner, from the tune word's mode bits.
enum CtrlNet : int {
  kNetThrough = 0,  // by-pass (bit 16), or no/ambiguous mode bit: relays idle, load straight through
  kNetCL = 1,       // bit 23: shunt capacitor on the transmitter side, series inductor to the load
  kNetLC = 2,       // bit 18: series inductor from the transmitter, shunt capacitor on the load side
};

constexpr uint32_t kTuneModeCL = 0x800000;
constexpr uint32_t kTuneModeLC = 0x40000;
constexpr uint32_t kTuneModeBypass = 0x10000;

// Capacitor relay value 0..511 carried by a tune word.
int ctrlm_word_c(uint32_t word);
// Inductor relay value 0..511 carried by a tune word.
int ctrlm_word_l(uint32_t word);
// Network configuration the relays of a tune word select.
CtrlNet ctrlm_word_net(uint32_t word);
// Tune word with capacitor c, inductor l (each taken modulo 512) and mode bits.
uint32_t ctrlm_word(int c, int l, uint32_t mode_bits);

// The relays of the tuner: the capacitor and inductor switched in by each
// bit 0..8 of the C and L values (binary weighted, as wound and fitted).
struct CtrlRelayTable {
  double c_pf[9] = {5, 10, 20, 40, 80, 160, 320, 640, 1280};
  double l_uh[9] = {0.04, 0.08, 0.16, 0.32, 0.64, 1.28, 2.56, 5.12, 10.24};
};

struct CtrlTunerParams {
  double z0_ohm = 50.0;    // line impedance the amplifier is built for
  CtrlRelayTable relays;   // values of the capacitor and inductor relays
  double relay_ms = 0.0;   // time a changed tune word takes to reach the contacts
  double coil_q = 100.0;   // inductor Q at 10 MHz (rising slowly with frequency); 0: lossless
  double stray_pf = 6.0;   // relay and wiring capacitance to ground at each end of the network
};

// Each relay's value off by a fixed random share of up to +-fraction,
// drawn from seed (the same seed gives the same tuner).
void ctrlm_relay_tolerance(CtrlRelayTable& t, double fraction, uint32_t seed);
// Q of the inductor bank at a frequency.
double ctrlm_coil_q(const CtrlTunerParams& p, double freq_hz);

// Capacitance in pF and inductance in uH the relays of a word switch in.
double ctrlm_word_pf(const CtrlTunerParams& p, uint32_t word);
double ctrlm_word_uh(const CtrlTunerParams& p, uint32_t word);

// A load: a fixed impedance, a centre-fed wire dipole of a length, or an
// end-fed vertical wire of a length over ground.
struct CtrlLoad {
  bool dipole = false;
  bool vertical = false;             // with dipole: end-fed vertical of length_m (its image the other half)
  double r_ohm = 50.0, x_ohm = 0.0;  // fixed impedance
  double length_m = 0.0;             // dipole: total length; vertical: its height
  double radius_m = 1e-3;            // wire radius
};
// Impedance of a load at a frequency (a dipole by the induced-EMF method,
// with 1 ohm of wire loss and the current's decay along the wire keeping the
// feed current above zero near full wave; a vertical is half a dipole of
// twice its height plus 10 ohms of ground loss).
std::complex<double> ctrlm_load_z(const CtrlLoad& load, double freq_hz);
// Band of a frequency for the per-band loads: 0 (160 m) .. kCtrlBands - 1 (6 m).
constexpr int kCtrlBands = 11;
int ctrlm_band_of(double freq_hz);
// Sine and cosine integrals.
double ctrlm_si(double x);
double ctrlm_ci(double x);

// Impedance seen at the tuner input for the load at freq_hz.
std::complex<double> ctrlm_tuner_zin(const CtrlTunerParams& p, uint32_t word, double freq_hz,
                                     std::complex<double> load);
// Magnitude of the reflection coefficient of z against z0 (0..1).
double ctrlm_gamma(std::complex<double> z, double z0_ohm);
// SWR of a reflection magnitude, capped at 100.
double ctrlm_swr(double gamma);

// Drive below which the amplifier counts as not keyed.
constexpr double kCtrlTxMinW = 0.1;

struct CtrlPowerParams {
  double full_scale_w = 60.0;   // rated output of the variant
  double nominal_drive_w = 5.0; // drive that gives full scale
  double efficiency = 0.5;      // RF out / DC in of the power stage
  double supply_v = 13.8;       // power-stage supply
  double idle_a = 0.4;          // bias current while the stage is on
};

struct CtrlPowerIn {
  double drive_w = 0;           // at the amplifier input
  int attenuator_step = 0;      // 0..3: bit 1 = 3 dB pad, bit 0 = 2 dB pad
  bool stage_on = true;         // false: by-pass, stand-by or protection (drive passes through)
  double gamma = 0;             // reflection at the tuner input
};

struct CtrlPowerOut {
  double input_w = 0;           // reading of the input sensor (before the pads)
  double forward_w = 0;
  double reflected_w = 0;
  double current_a = 0;         // power-stage supply current
  double dissipated_w = 0;      // heat into the heat sink
};

// Attenuation in dB of an attenuator step (0, 2, 3, 5).
double ctrlm_pad_db(int step);
// Forward, reflected, current and dissipation for a drive and a load match.
CtrlPowerOut ctrlm_power(const CtrlPowerParams& p, const CtrlPowerIn& in);

// Raw sensor reading (0..4095) for a power: watts = k x raw^2.
int ctrlm_power_raw(double watts, double k);
// Raw current reading (0..4095) for amperes (raw / 4096 x 14.05 A).
int ctrlm_current_raw(double amps);

// Raw thermistor reading (0..4095) of a 10 kohm NTC under a 10 kohm divider
// at celsius, so that R = raw x 10 / (4095 - raw) converts back through the
// thermistor table with linear interpolation.
int ctrlm_temp_raw(double celsius);
// The reverse conversion (table interpolation over -40..125 degrees).
double ctrlm_raw_temp(int raw);

struct CtrlThermalParams {
  double ambient_c = 25.0;
  double sink_k_per_w = 1.0;    // heat sink to ambient with the fan stopped
  double fan_gain = 3.0;        // full fan makes the sink resistance 1 / (1 + fan_gain)
  double sink_tau_s = 300.0;    // heat-sink time constant with the fan stopped
  double board_share = 0.6;     // board rise as a share of the heat-sink rise
  double board_tau_s = 90.0;
};

struct CtrlThermal {
  double sink_c = 25.0;         // temperature 2
  double board_c = 25.0;        // temperature 1
};

// Steady heat-sink temperature for a dissipation and fan percentage.
double ctrlm_sink_steady_c(const CtrlThermalParams& p, double dissipated_w, int fan_pct);
// Advances both temperatures by dt_s seconds under constant dissipation and fan.
void ctrlm_thermal_step(const CtrlThermalParams& p, CtrlThermal& t, double dissipated_w,
                        int fan_pct, double dt_s);

}  // namespace zjsim
