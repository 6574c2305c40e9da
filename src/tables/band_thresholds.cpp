// Protection thresholds of the band configuration row that holds the frequency.
#include <cmath>

#include "tables/band_thresholds.h"

#include "ring/cmd_ring.h"
#include "tables/config_table.h"
#include "platform/log.h"

namespace {

// Marks the built-in quadruple as sent; no row index takes this value, so a
// frequency in row 0 still gets row 0's thresholds.
constexpr int kConfigRowDefaults = -2;

// A limit in controller units: truncated, 0 .. 4095; what is not a finite
// number (a zero calibration) is held at the top of the scale.
int RawLimit(double v) {
  if (!std::isfinite(v) || v > 4095.0) return 4095;
  if (v < 0) return 0;
  return static_cast<int>(v);
}

}  // namespace

void SearchCambioSoglie_TS(works* w) {
  AmpState& a = w->amp;
  const TablesState& t = w->tables;
  const int count = t.configCount.load();
  const uint32_t f = a.freq_hz.load();
  if (count > 0 && f != 0) {
    ztrace("Soglia TS (freq %ld):\n", static_cast<long>(f));
    const int row = ConfigRowFor(t.configRows.get(), count, f);
    if (row < 0 || row == a.configRow.load()) return;
    const ConfigRow& cur = t.configRows[row];
    a.threshold[0] = RawLimit(std::sqrt(double(cur.limIn_w) / cur.kIn));
    a.threshold[1] = RawLimit(std::sqrt(double(cur.limFwd_w) / cur.kFwd));
    a.threshold[2] = RawLimit(std::sqrt(double(cur.limRefl_w) / cur.kRefl));
    a.threshold[3] = RawLimit(double(cur.limCurrent_a) * 4096.0 / 14.05);
    a.configRow = row;
    IncPNTIn_CMDLinear(CMD_TS, w);
    return;
  }
  if (a.configRow.load() == -1) {
    a.threshold[0] = 4095;
    a.threshold[1] = 4095;
    a.threshold[2] = 1500;
    a.threshold[3] = 3700;
    a.configRow = kConfigRowDefaults;
    IncPNTIn_CMDLinear(CMD_TS, w);
  }
}

void InitMicroCmd(works* w) {
  ztrace("Init CRT ... \n");
  for (int c : kStartupCmds) {
    if (c == CMD_TS) SearchCambioSoglie_TS(w);
    else IncPNTIn_CMDLinear(c, w);
  }
}
