// Temperature conversion, fan control with hysteresis and the temperature
// supervision (warning, alarm with protection, after-alarm) of both sensors.
#pragma once

struct works;

constexpr int kKTRRows = 34;
// Thermistor curve: temperature in degrees Celsius, resistance in kilohms (falling).
struct TempResistance {
  float temp_c;
  float r_kohm;
};
extern const TempResistance K_T_R[kKTRRows];

// Degrees Celsius of a raw 12-bit divider reading, -40 .. 125.
double CalcolaTemp(unsigned raw);
// Fan control from the hotter sensor; may queue "FN1" (command 23).
void searchPercentVentola(works* w);
// Temperature of the first fan-table row with that percentage, 0.0 if none.
double SearchTemperatureFromVentola(works* w, int percent);
// Supervision of one sensor at temperature t_c against limit_c (link thread).
void GestTemperatureFunction(works* w, int alarmErr, int afterErr, int warnErr, double t_c,
                             double limit_c);
// x * 9 / 5 + 32.
double ConversionCelsius_to_Fahrenheit(double c);
// The percentage command 23 carries: the one decided when it was queued.
int FanCommandPercent(works* w);
