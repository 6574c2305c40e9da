#include "tables/fan_table.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr int kLineMax = 256;  // 255 characters and the terminator; longer lines split

// Reads the next line chunk; both passes use this so they agree on the rows.
bool NextLine(FILE* f, char* buf) { return std::fgets(buf, kLineMax, f) != nullptr; }

bool IsComment(const char* line) { return line[0] == ';'; }

// One trailing line feed, then one trailing carriage return.
void TrimLineEnd(char* line) {
  size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
}

// A decimal number at p; 0 when it does not parse or is not finite.
double LenientNumber(const char* p, const char** end) {
  char* e = nullptr;
  double v = std::strtod(p, &e);
  if (e == p || !std::isfinite(v)) v = 0.0;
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
  row.speed_pct = static_cast<int32_t>(speed);
  return row;
}

void ReadVentolaFile(works* w) {
  TablesState& t = w->tables;
  FILE* f = plat_fopen(kFanTableFile, "r");
  char line[kLineMax];
  int count = 0;
  if (f) {
    while (NextLine(f, line))
      if (!IsComment(line)) ++count;
    // Opened but not readable (a folder, an I/O error): as good as missing.
    if (std::ferror(f)) {
      std::fclose(f);
      f = nullptr;
    }
  }
  if (!f) {
    ztrace("Ventola File not FOUND!!");
    zlog_err("can't open %s", kFanTableFile);
    t.fanCount = 0;
    t.fanRows.reset();
    return;
  }
  ztrace("N row Ventola File %d \n", count);
  ztrace("Setup3 \n");

  std::unique_ptr<FanRow[]> rows(count > 0 ? new FanRow[count]{} : nullptr);
  std::rewind(f);
  int n = 0;
  while (n < count && NextLine(f, line)) {
    if (IsComment(line)) continue;
    TrimLineEnd(line);
    rows[n] = ParseVentolaRow(line);
    ztrace("->t:%.02f: %d \n", rows[n].temp_c, rows[n].speed_pct);
    ++n;
  }
  std::fclose(f);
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
