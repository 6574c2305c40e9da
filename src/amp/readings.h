// System readings of the control board: processor temperatures (my_temp),
// the date and time text, the amplifier supply voltage of the monitor bus.
// The Celsius to Fahrenheit conversion lives with the temperature control
// (amp/temperature.h, ConversionCelsius_to_Fahrenheit).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "amp/temperature.h"
#include "display/text_memo.h"
#include "state/works.h"

struct works;

// Bits of MeterState::cpuTempKnown.
constexpr uint8_t kCpuTempKnown = 0x01;
constexpr uint8_t kGpuTempKnown = 0x02;

// Minimum time between two runs of my_temp: temperatures move slowly, and
// a process start is dear on the board.
constexpr int64_t kCpuTempPeriod_ms = 5000;

// Reads what my_temp printed: the first line as the processor temperature,
// characters 6 to 9 of the second as the graphics temperature. Returns the
// kCpuTempKnown / kGpuTempKnown bits of the values found.
uint8_t ParseMyTemp(const std::string& output, double* cpu_c, double* gpu_c);
// Runs my_temp (at most every 5 s, no shell) and stores both temperatures; when it
// cannot be run, logs it once and the temperatures become unknown.
void ReadCPUTemp(works* w);

// Refreshes the date and time text from the wall clock.
void ReadDataOra(works* w);
// The same for a given epoch second: the text changes only with the second.
void ReadDataOraAt(works* w, time_t now);
// Copies the date and time text (always terminated).
void GetDataOra(works* w, char* out, size_t size);

// Power-stage current of the last status reply, amperes (raw / 4096 x 14.05).
double CurrentAmps(works* w);
// Amplifier supply voltage of a raw monitor reading (low byte), volts.
double CalvTensVadcAmp(works* w, unsigned raw);
// The 12 V or 15 V rail of a raw monitor reading (low byte), volts: the same
// divider on every power class.
double CalvTensVadcRail(unsigned raw);

// 10 x log10(1000 x watts): dBm of a power in watts (-infinity at 0 W).
double ConvertW_to_dBm(double watts);
// A power value as the meters write it: "%02.01fW", or "%02.01fdBm" when
// PowerUnits is 1 ("---dBm" below 1 mW).
void FormatPowerValue(works* w, double watts, char* out, size_t size);

// The power text in the unit of the setting, formatted again only when its value changed.
template <size_t N>
const char* PowerText(works* w, double watts, TextMemo<N>& memo) {
  if (w->set.PowerUnits.load() == 1) {
    const double dbm = ConvertW_to_dBm(watts);
    // Below 1 mW (and for no power at all, whose logarithm is not a number) there is no figure.
    if (!(dbm >= 0)) return "---dBm";
    return MemoFormat(memo, "%02.01fdBm", dbm);
  }
  return MemoFormat(memo, "%02.01fW", watts);
}
