#include "amp/readings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "state/works.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/log.h"

namespace {

constexpr size_t kMyTempLine = 31;       // characters of a my_temp line that count
constexpr size_t kMyTempOutputMax = 256;  // of its output: the two lines and room

// A decimal number at the start of text; false when none is there.
bool ReadNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  *out = v;
  return true;
}

}  // namespace

uint8_t ParseMyTemp(const std::string& output, double* cpu_c, double* gpu_c) {
  uint8_t known = 0;
  size_t start = 0;
  for (int line = 0; line < 2 && start < output.size(); ++line) {
    size_t nl = output.find('\n', start);
    if (nl == std::string::npos) nl = output.size();
    const std::string text = output.substr(start, std::min(nl - start, kMyTempLine));
    start = nl + 1;
    double v;
    if (line == 0) {
      if (ReadNumber(text, &v)) {
        *cpu_c = v;
        known |= kCpuTempKnown;
      }
    } else if (text.size() > 5) {
      // Characters 6 to 9, as in "temp=47.2'C"; a shorter line has none.
      if (ReadNumber(text.substr(5, 4), &v)) {
        *gpu_c = v;
        known |= kGpuTempKnown;
      }
    }
  }
  return known;
}

void ReadCPUTemp(works* w) {
  MeterState& m = w->meter;
  const int64_t now = clock_ms();
  const int64_t last = m.cpuTempRead_ms.load();
  if (last != INT64_MIN && now - last < kCpuTempPeriod_ms) return;
  m.cpuTempRead_ms = now;

  std::string out;
  static const char* const kArgv[] = {"my_temp", nullptr};
  const int st = cmd_output_argv(kArgv, &out, kMyTempOutputMax);
  if (st == -1 || st == 126 || st == 127) {
    // Not installed or not runnable: the unit runs on, the temperatures are unknown.
    if (!m.myTempMissing.exchange(1)) {
      zlog_err("my_temp cannot be run (status %d): processor temperatures unknown", st);
    }
    m.cpuTempKnown = 0;
    return;
  }
  if (m.myTempMissing.exchange(0)) zlog_info("my_temp runs again");
  double cpu = 0, gpu = 0;
  const uint8_t known = ParseMyTemp(out, &cpu, &gpu);
  if (known & kCpuTempKnown) m.cpuTemp_c = cpu;
  if (known & kGpuTempKnown) m.gpuTemp_c = gpu;
  m.cpuTempKnown = known;
}

void ReadDataOra(works* w) { ReadDataOraAt(w, std::time(nullptr)); }

void ReadDataOraAt(works* w, time_t now) {
  MeterState& m = w->meter;
  std::lock_guard<std::mutex> lk(m.dateMut);
  if (int64_t(now) == m.dateSecond) return;
  struct tm tmv;
  if (!localtime_r(&now, &tmv)) return;
  if (std::strftime(m.dateText, sizeof m.dateText, "%Y-%m-%d %H:%M:%S", &tmv) == 0) m.dateText[0] = 0;
  m.dateSecond = int64_t(now);
}

void GetDataOra(works* w, char* out, size_t size) {
  if (size == 0) return;
  MeterState& m = w->meter;
  std::lock_guard<std::mutex> lk(m.dateMut);
  std::snprintf(out, size, "%s", m.dateText);
}

namespace {
// Volts of a monitor reading through a divider of factor f.
double VadcVolts(unsigned raw, double f) { return double(raw & 255u) * 3.3 * f / 255.0 / 18.0; }
}  // namespace

double CalvTensVadcAmp(works* w, unsigned raw) {
  // Only the amplifier supply's divider differs on the 120 W unit.
  return VadcVolts(raw, w->amp.variantPower.load() == '1' ? 348.0 : 118.0);
}

double CurrentAmps(works* w) { return w->amp.current_raw.load() / 4096.0 * 14.05; }

double CalvTensVadcRail(unsigned raw) { return VadcVolts(raw, 118.0); }

double ConvertW_to_dBm(double watts) { return 10.0 * std::log10(1000.0 * watts); }

void FormatPowerValue(works* w, double watts, char* out, size_t size) {
  TextMemo<32> memo;
  std::snprintf(out, size, "%s", PowerText(w, watts, memo));
}
