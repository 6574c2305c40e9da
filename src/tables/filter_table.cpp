/*
 * Holds the filter rows, picks the one for the working frequency and queues the command that
 * switches to it. A row's position is its filter number, so the order has to survive loading and
 * saving. filterMut guards the rows, and the load, select and save functions each take it
 * themselves, so none may be called with it held.
 */
#include "tables/filter_table.h"

#include <cstdlib>

#include "ring/cmd_ring.h"
#include "platform/save_writer.h"
#include "platform/log.h"
#include "platform/table_file.h"
#include "tables/table_numbers.h"

namespace {

constexpr int kFilterLineMax = 512;  // 511 characters a line
constexpr const char* kHeader =
    ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di "
    "attivazione   j23 ultimo by pass (0 ,54000000)  verso esterno\n";

}  // namespace

void LoadTabFiltri(works* w) {
  TablesState& t = w->tables;
  std::lock_guard<std::mutex> lk(t.filterMut);
  // Just the enable flags are cleared: with a missing or short file, the rows not read keep their
  // edges but cannot be selected.
  for (FilterRow& r : t.filter) r.enabled = 0;
  TableReader r;
  if (!table_open(&r, kFilterFile)) {
    ztrace("Filter File not FOUND!!\n");
    return;
  }
  char line[kFilterLineMax];
  int n = 0;
  // The row limit is tested before the read, so reading stops once the table is full.
  while (n < kFilterRows && table_next_line(&r, line, sizeof line)) {
    if (table_is_comment(line)) continue;
    NumberCursor c{line};
    FilterRow row{};
    row.start_hz = c.Unsigned();
    row.stop_hz = c.Unsigned();
    row.enabled = uint8_t(c.Int());
    t.filter[n] = row;
    ztrace("Filter %i %ld,%ld,%x\n", n, long(row.start_hz), long(row.stop_hz), unsigned(row.enabled));
    ++n;
  }
  table_finish(&r, n, 0);
}

void SetFilterFromfreq(works* w) {
  TablesState& t = w->tables;
  const int32_t f = int32_t(w->amp.freq_hz.load());
  std::lock_guard<std::mutex> lk(t.filterMut);
  for (int i = 0; i < kFilterRows; ++i) {
    const FilterRow& r = t.filter[i];
    // Just an enable value of exactly 1 counts, both edges are included, and the first matching
    // row wins over later ones.
    if (r.enabled != 1 || int32_t(r.start_hz) > f || f > int32_t(r.stop_hz)) continue;
    // One bit for each filter: row 0 gives 1, row 3 gives 8.
    const int mask = 1 << i;
    // An unchanged mask queues nothing, so tuning within one filter's range sends no repeated
    // commands. If no row matches, the last mask stays.
    if (mask == w->amp.filterMask.load()) return;
    w->amp.filterMask = mask;
    IncPNTIn_CMDLinear(CMD_SF, w);
    ztrace(">>>>>>>>>>>>>>> SET FILTER: %i!!\n", i + 1);
    return;
  }
}

void EnDisFilter(works* w, int value) {
  const int row = w->screen.filterRow.load();
  if (row < 0 || row >= kFilterRows) return;
  {
    // The lock ends with this block, because the two calls below take the same mutex.
    std::lock_guard<std::mutex> lk(w->tables.filterMut);
    w->tables.filter[row].enabled = uint8_t(value);
  }
  SetFilterFromfreq(w);
  SaveTabFiltri(w);
}

void SaveTabFiltri(works* w) {
  ztrace("SaveTabFiltri \n");
  std::string text = kHeader;
  char line[96];
  // The text is made and handed over under the table's lock: an older
  // table never replaces a newer one.
  std::lock_guard<std::mutex> lk(w->tables.filterMut);
  // Disabled rows are written too: leaving one out would move the later rows to other filters on
  // the next load.
  for (const FilterRow& r : w->tables.filter) {
    int n = std::snprintf(line, sizeof line, "%ld\t\t%ld\t\t%i \n", long(r.start_hz), long(r.stop_hz),
                          int(r.enabled));
    if (n > 0 && size_t(n) < sizeof line) text.append(line, size_t(n));
  }
  save_file(kFilterFile, std::move(text));
}

bool FilterRowGet(works* w, int i, FilterRow* out) {
  if (!out || i < 0 || i >= kFilterRows) return false;
  std::lock_guard<std::mutex> lk(w->tables.filterMut);
  *out = w->tables.filter[i];
  return true;
}

// Changes the row in memory only; selecting a filter and saving are separate calls. An index
// outside the table is ignored.
void FilterRowSet(works* w, int i, const FilterRow& row) {
  if (i < 0 || i >= kFilterRows) return;
  std::lock_guard<std::mutex> lk(w->tables.filterMut);
  w->tables.filter[i] = row;
}
