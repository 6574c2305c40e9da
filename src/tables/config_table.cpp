/*
 * Reads the calibration and limit rows in two passes: one counts the data lines to size the array,
 * the next parses, checks and stores them. ParseConfigRow turns text into numbers without judging
 * them, and RowFault decides whether a row is kept. The lookup takes a row's upper end from the
 * next row's start, so it depends on the rising order that RowFault enforces.
 */
#include "tables/config_table.h"

#include <cmath>
#include <cstring>

#include "platform/log.h"
#include "platform/table_file.h"
#include "tables/table_numbers.h"

namespace {

constexpr int kConfigLineMax = 256;  // 255 characters a line
// Two edges, three calibration pairs, kCorr and four limits: 2 + 6 + 1 + 4.
constexpr int kFieldsUsed = 13;      // up to the forward power limit; the tuner points may be left out

// A coefficient from a calibration pair: watts per squared raw reading.
float Coefficient(float watts, float raw) { return float(double(watts) / (double(raw) * double(raw))); }

// A raw reading of 0 makes the coefficient infinite or not a number, and 0 watts makes it 0, which
// the threshold formula would divide by.
bool UsableCoefficient(float k) { return std::isfinite(k) && k > 0.0f; }
bool UsableLimit(float v) { return std::isfinite(v) && v >= 0.0f; }

// Why a parsed row cannot be used, or nullptr when it can.
const char* RowFault(const ConfigRow& r, int numbers, const ConfigRow* prev) {
  // Tested first: missing numbers read as 0 and would otherwise be reported as a bad coefficient.
  if (numbers < kFieldsUsed) return "too few numbers";
  if (!UsableCoefficient(r.kFwd) || !UsableCoefficient(r.kRefl) || !UsableCoefficient(r.kIn))
    return "calibration coefficient of 0 or not a number";
  if (!UsableLimit(r.limIn_w) || !UsableLimit(r.limCurrent_a) || !UsableLimit(r.limRefl_w) ||
      !UsableLimit(r.limFwd_w))
    return "negative limit";
  if (r.end_hz != 0 && r.end_hz < r.start_hz) return "end before start";  // 0: no end given
  if (prev && r.start_hz <= prev->start_hz) return "start not above the row before";
  return nullptr;
}

}  // namespace

int ParseConfigRow(const char* line, ConfigRow* row, float inPair[2]) {
  *row = ConfigRow{};
  NumberCursor c{line};
  row->start_hz = c.Unsigned();
  row->end_hz = c.Unsigned();
  // One declarator after another fixes the reading order; as arguments of one call the reads could
  // run in any order.
  float fw = c.Real(), fr = c.Real();
  float rw = c.Real(), rr = c.Real();
  float iw = c.Real(), ir = c.Real();
  row->kCorr = c.Real();
  row->limIn_w = c.Real();
  row->limCurrent_a = c.Real();
  row->limRefl_w = c.Real();
  row->limFwd_w = c.Real();
  for (int i = 0; i < 5; ++i) {
    row->tuneL[i] = c.Int();
    row->tuneC[i] = c.Int();
  }
  row->tuneStep = c.Int();
  row->kFwd = Coefficient(fw, fr);
  row->kRefl = Coefficient(rw, rr);
  row->kIn = Coefficient(iw, ir);
  if (inPair) {
    inPair[0] = iw;
    inPair[1] = ir;
  }
  return c.read;
}

// end_hz is not used. The last row just closes the one before it: with starts 1000000, 3000000 and
// 5000000, 3000000 gives row 1 and 5000000 gives -1. A single row never matches.
int ConfigRowFor(const ConfigRow* rows, int count, uint32_t f) {
  if (!rows) return -1;
  for (int i = 0; i + 1 < count; ++i)
    if (rows[i].start_hz <= f && f < rows[i + 1].start_hz) return i;
  return -1;
}

void ReadConfigFile(works* w) {
  TablesState& t = w->tables;
  // With the count at 0 first, a failed load leaves no rows in use.
  t.configCount = 0;
  TableReader r;
  char line[kConfigLineMax];
  long lines = 0;
  if (table_open(&r, kConfigFile)) {
    while (table_next_line(&r, line, sizeof line))
      if (!table_is_comment(line)) ++lines;
  }
  if (!r.open) {
    ztrace("Config File not FOUND!!");
    zlog_err("can't open %s", kConfigFile);
    return;
  }
  ztrace("N row Config File %ld \n", lines);
  // Compared as long before the cast, so a huge line count cannot overflow the int.
  const int room = lines < kTableRowsUnsized ? int(lines) : kTableRowsUnsized;
  std::unique_ptr<ConfigRow[]> rows(room > 0 ? new ConfigRow[room]{} : nullptr);
  // The counting pass left the reader at the end of the file.
  table_rewind(&r);
  int n = 0;
  long leftOut = 0;
  while (table_next_line(&r, line, sizeof line)) {
    if (table_is_comment(line)) continue;
    if (n == room) {
      ++leftOut;
      continue;
    }
    ConfigRow row;
    float inPair[2];
    int numbers = ParseConfigRow(line, &row, inPair);
    // The order is checked against the last row kept, not the last one read, so a skipped row does
    // not affect the next.
    if (const char* why = RowFault(row, numbers, n > 0 ? &rows[n - 1] : nullptr)) {
      table_bad_row(&r, why);
      continue;
    }
    ztrace("->%u,%u,%02.07f,%02.07f,%02.07f,%02.07f (%02.02f,%02.02f) Soglie: PWIN %02.01f, Corrente: %02.01f, "
           "REFL: %02.01f, FWD: %02.01f\n",
           row.start_hz, row.end_hz, row.kFwd, row.kRefl, row.kIn, row.kCorr,
           inPair[0], inPair[1], row.limIn_w, row.limCurrent_a, row.limRefl_w, row.limFwd_w);
    ztrace("\ttunepar: %d %d, %d %d, %d %d, %d %d, %d %d, step:%d\n", row.tuneL[0], row.tuneC[0], row.tuneL[1],
           row.tuneC[1], row.tuneL[2], row.tuneC[2], row.tuneL[3], row.tuneC[3], row.tuneL[4], row.tuneC[4],
           row.tuneStep);
    rows[n++] = row;
  }
  table_finish(&r, n, leftOut);
  // The array goes in before its count, so a nonzero count is not set ahead of its rows.
  t.configRows = std::move(rows);
  t.configCount = n;
}
