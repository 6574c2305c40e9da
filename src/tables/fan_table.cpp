#include "tables/fan_table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/log.h"
#include "platform/table_file.h"

namespace {

constexpr int kFanLineMax = 256;  // 255 characters and the terminator; longer lines split

// A decimal number at p; 0 when it does not parse, is not finite or lies
// beyond what a row's float holds (it would be stored as infinite).
double LenientNumber(const char* p, const char** end) {
  char* e = nullptr;
  double v = std::strtod(p, &e);
  if (e == p || !std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) v = 0.0;
  *end = e;
  return v;
}

}  // namespace

FanRow ParseVentolaRow(const char* line) {
  FanRow row{0.0f, 0};
  const char* p = line;
  const char* e = nullptr;
  row.temp_c = static_cast<float>(LenientNumber(p, &e));
  if (e == p) return row;  // first field missing: the second is not looked for
  p = e;
  if (!std::isspace(static_cast<unsigned char>(*p))) return row;  // only white space separates the fields
  double speed = LenientNumber(p, &e);
  speed = std::trunc(speed);
  if (speed > 2147483647.0 || speed < -2147483648.0) speed = 0.0;
  // The fan command carries a percentage in three digits.
  row.speed_pct = std::clamp(static_cast<int32_t>(speed), 0, 100);
  return row;
}

void ReadVentolaFile(works* w) {
  TablesState& t = w->tables;
  TableReader r;
  char line[kFanLineMax];
  long inFile = 0;
  if (table_open(&r, kFanTableFile)) {
    while (table_next_line(&r, line, sizeof line))
      if (!table_is_comment(line)) ++inFile;
  }
  if (!r.open) {
    ztrace("Ventola File not FOUND!!");
    zlog_err("can't open %s", kFanTableFile);
    t.fanCount = 0;
    t.fanRows.reset();
    return;
  }
  // The table has no fixed size: it keeps the first rows it can hold.
  const int count = inFile > kTableRowsUnsized ? kTableRowsUnsized : static_cast<int>(inFile);
  ztrace("N row Ventola File %d \n", count);
  ztrace("Setup3 \n");

  std::unique_ptr<FanRow[]> rows(count > 0 ? new FanRow[count]{} : nullptr);
  table_rewind(&r);
  int n = 0;
  while (n < count && table_next_line(&r, line, sizeof line)) {
    if (table_is_comment(line)) continue;
    rows[n] = ParseVentolaRow(line);
    ztrace("->t:%.02f: %d \n", rows[n].temp_c, rows[n].speed_pct);
    ++n;
  }
  table_finish(&r, n, inFile - n);
  t.fanRows = std::move(rows);
  t.fanCount = n;
}

int FanSpeedForTemp(const works* w, double temp_c) {
  const TablesState& t = w->tables;
  int n = t.fanCount;
  if (n <= 0 || !t.fanRows) return -1;
  const FanRow* r = t.fanRows.get();
  if (temp_c >= r[n - 1].temp_c) return r[n - 1].speed_pct;
  for (int i = 0; i < n - 1; ++i)
    if (temp_c >= r[i].temp_c && temp_c < r[i + 1].temp_c) return r[i].speed_pct;
  return r[0].speed_pct;
}

double FanTempForSpeed(const works* w, int speed_pct) {
  const TablesState& t = w->tables;
  int n = t.fanCount;
  if (!t.fanRows) return 0.0;
  for (int i = 0; i < n; ++i)
    if (t.fanRows[i].speed_pct == speed_pct) return t.fanRows[i].temp_c;
  return 0.0;
}
