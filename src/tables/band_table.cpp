/*
 * Moves a bank's band table between its text file, a local BandTable and the working rows in
 * works. Files are read and written through local copies, and bandMut is held just while rows are
 * copied, changed or searched, so a slow disk does not hold up the frequency lookups. Loading
 * parses first and then replaces the working rows in one locked copy; saving takes a locked copy
 * and then formats it. Saves of the working table also take a save lock, before bandMut, so
 * callers must hold neither.
 */
#include "tables/band_table.h"

#include <cstdio>
#include <cstring>

#include "platform/save_writer.h"
#include "platform/log.h"
#include "platform/table_file.h"
#include "tables/bank_files.h"
#include "tables/table_numbers.h"

namespace {

constexpr int kBandLineMax = 512;  // 511 characters a line

struct DefaultBand {
  const char* name;
  uint32_t start_hz, end_hz;
};
// DefaultTable indexes this list by row, so it needs kBandRows entries: a shorter one would still
// compile and leave a null name to be printed.
constexpr DefaultBand kDefaultBands[kBandRows] = {
    {"160m", 1800000, 2000000},   {"80m", 3500000, 4000000},    {"60m", 5330500, 5450000},
    {"40m", 7000000, 7300000},    {"30m", 10100000, 10150000},  {"20m", 14000000, 14350000},
    {"17m", 18068000, 18168000},  {"15m", 21000000, 21450000},  {"12m", 24890000, 24990000},
    {"10m", 28000000, 29700000},  {"6m", 50000000, 54000000},
};

// Default names and edges into every row; with settings, the default
// per-band settings too.
void DefaultTable(BandTable* t, bool settings) {
  for (int i = 0; i < kBandRows; ++i) {
    BandRow& r = t->rows[i];
    std::snprintf(r.name, sizeof r.name, "%s", kDefaultBands[i].name);
    r.start_hz = kDefaultBands[i].start_hz;
    r.end_hz = kDefaultBands[i].end_hz;
    // Without settings, the switches, antenna and power already in the row stay as they are.
    if (settings) {
      r.ampEnable = 0;
      r.antenna = 1;
      r.tunerBypass = 1;
      r.attStep = 0;
      r.power = 0.0f;
    }
  }
  t->count = kBandRows;
}

// A band row: the name up to the first blank (7 characters at most), the
// character after it skipped, then the numbers. Antenna and attenuator step
// are held to the values they index (0..3).
BandRow ParseBandRow(const char* line) {
  // Zeroed first, so the name is terminated wherever the copy below stops.
  BandRow r{};
  size_t n = 0;
  while (line[n] && line[n] != ' ' && line[n] != '\t' && n < sizeof r.name - 1) {
    r.name[n] = line[n];
    ++n;
  }
  const char* p = line + n;
  // At the end of the line nothing is skipped, so the cursor starts on the terminator and not past
  // it.
  if (*p) ++p;
  NumberCursor c{p};
  r.start_hz = c.Unsigned();
  r.end_hz = c.Unsigned();
  r.ampEnable = uint8_t(c.Int());
  r.antenna = uint8_t(c.Int());
  r.tunerBypass = uint8_t(c.Int());
  r.attStep = uint8_t(c.Int());
  r.power = c.Real();
  // The limits apply after the narrowing to a byte: -1 in the file has become 255 and is held at
  // 3.
  if (r.antenna > 3) r.antenna = 3;
  if (r.attStep > 3) r.attStep = 3;
  return r;
}

// Compares the three characters after the '!'. An unknown header keeps the current value, so among
// several headers the last known one counts.
int HeaderInterface(const char* line, int current) {
  if (std::strncmp(line + 1, "Gen", 3) == 0) return kBankInterfaceGeneric;
  if (std::strncmp(line + 1, "Zor", 3) == 0) return kBankInterfaceZor;
  if (std::strncmp(line + 1, "817", 3) == 0) return kBankInterface817;
  return current;
}

// Must give the same tags that HeaderInterface looks for; any other interface number is written as
// generic.
const char* HeaderText(int iface) {
  if (iface == kBankInterfaceZor) return "!Zor\n";
  if (iface == kBankInterface817) return "!817\n";
  return "!Gen\n";
}

// The interface comes from modeWorkIdx, not from the rows. Takes bandMut itself, so the caller
// must not hold it.
BandTable WorkingTable(works* w) {
  BandTable t{};
  std::lock_guard<std::mutex> lk(w->tables.bandMut);
  std::memcpy(t.rows, w->tables.band, sizeof t.rows);
  t.count = w->tables.bandCount;
  t.iface = w->tables.modeWorkIdx.load();
  return t;
}

}  // namespace

bool ReadBandTableFile(int bank, BandTable* t) {
  const std::string path = BankTableFileName(bank);
  *t = BandTable{};
  TableReader r;
  if (!table_open(&r, path.c_str())) {
    DefaultTable(t, true);
    return false;
  }
  char line[kBandLineMax];
  long leftOut = 0;
  while (table_next_line(&r, line, sizeof line)) {
    if (table_is_comment(line)) continue;
    if (line[0] == '!') {
      t->iface = HeaderInterface(line, t->iface);
      continue;
    }
    // Rows past the table's size are counted for the closing report and not stored.
    if (t->count == kBandRows) {
      ++leftOut;
      continue;
    }
    t->rows[t->count++] = ParseBandRow(line);
  }
  table_finish(&r, t->count, leftOut);
  // One zero edge, which a missing number also gives, puts the default names and edges into all
  // rows; settings already read stay at their row index. The result is still true, since the file
  // was there.
  for (int i = 0; i < t->count; ++i) {
    if (t->rows[i].start_hz == 0 || t->rows[i].end_hz == 0) {
      DefaultTable(t, false);
      ztrace("Error Reinit antenna\n");
      break;
    }
  }
  return true;
}

int WriteBandTableFile(int bank, const BandTable& t) {
  std::string text = HeaderText(t.iface);
  char line[160];
  for (int i = 0; i < t.count && i < kBandRows; ++i) {
    const BandRow& r = t.rows[i];
    // The field order must match ParseBandRow, which reads by position. Power keeps one decimal:
    // 12.34 is stored as 12.3.
    int n = std::snprintf(line, sizeof line, "%s %ld %ld %i %i %i %i %2.1f\n", r.name, long(r.start_hz),
                          long(r.end_hz), int(r.ampEnable), int(r.antenna), int(r.tunerBypass), int(r.attStep),
                          double(r.power));
    // A row that fails to format or does not fit is dropped whole, so no cut line reaches the
    // file.
    if (n > 0 && size_t(n) < sizeof line) text.append(line, size_t(n));
  }
  return save_file(BankTableFileName(bank), std::move(text));
}

// The interface is returned and not stored: SaveTabConfig writes modeWorkIdx in the header, so
// that value has to follow the loaded bank.
int LoadTabConfig(works* w, int bank) {
  BandTable t;
  const bool found = ReadBandTableFile(bank, &t);
  {
    std::lock_guard<std::mutex> lk(w->tables.bandMut);
    std::memcpy(w->tables.band, t.rows, sizeof t.rows);
    w->tables.bandCount = t.count;
  }
  // A missing file gives the defaults and nothing else.
  if (!found) return kBankInterfaceGeneric;
  // Set after the new rows are in place, so the evaluation it asks for finds them.
  w->amp.bandChangeMem = -1;
  return t.iface;
}

void SaveTabConfig(works* w, int bank) {
  // Made and handed over in one step: an older table never replaces a newer one.
  static std::mutex saveMut;
  std::lock_guard<std::mutex> lk(saveMut);
  WriteBandTableFile(bank, WorkingTable(w));
}

// Starts from a copy of the working rows, so that the settings to be kept survive. It changes
// memory and leaves saving to the caller.
void InitTabAntenna(works* w, int keepSettings) {
  BandTable t = WorkingTable(w);
  DefaultTable(&t, keepSettings == 0);
  BandTableSet(w, t.rows, t.count);
}

void SaveToBank(works* w, int bank, int antenna) {
  const uint32_t f = w->amp.freq_hz.load();
  {
    std::lock_guard<std::mutex> lk(w->tables.bandMut);
    for (int i = 0; i < w->tables.bandCount; ++i) {
      BandRow& r = w->tables.band[i];
      // Both edges belong to the band, and the first row that holds the frequency is the one
      // changed.
      if (r.start_hz > f || f > r.end_hz) continue;
      // The argument counts from 0 and the table from 1: antenna 0 is stored as 1.
      r.antenna = uint8_t(antenna + 1);
      r.tunerBypass = w->tuner.tuneBypass.load() ? 1 : 0;
      const int att = w->set.Attenuator.load();
      // An attenuator value outside 0..3 is stored as step 0, since the row can hold no other
      // step.
      r.attStep = uint8_t(att >= 0 && att <= 3 ? att : 0);
      // The enable flag is derived from the amplifier's table step: 3 gives 1, 4 gives 0.
      r.ampEnable = w->amp.tableAttenuator.load() <= 3 ? 1 : 0;
      break;
    }
  }
  // Called after the lock's scope has ended: saving locks bandMut again, and a std::mutex locked
  // twice by one thread would hang.
  SaveTabConfig(w, bank);
}

// When the origin has no file, dest still gets one, made of the default table with the generic
// header.
void CopyBandTableFile(works*, int origin, int dest) {
  BandTable t;
  ReadBandTableFile(origin, &t);
  WriteBandTableFile(dest, t);
}

int BandRowCount(works* w) {
  std::lock_guard<std::mutex> lk(w->tables.bandMut);
  return w->tables.bandCount;
}

bool BandRowGet(works* w, int i, BandRow* out) {
  std::lock_guard<std::mutex> lk(w->tables.bandMut);
  // The index is checked under the lock, because another thread may change the count.
  if (!out || i < 0 || i >= w->tables.bandCount) return false;
  *out = w->tables.band[i];
  return true;
}

int BandRowFor(works* w, uint32_t f, BandRow* out) {
  std::lock_guard<std::mutex> lk(w->tables.bandMut);
  for (int i = 0; i < w->tables.bandCount; ++i) {
    const BandRow& r = w->tables.band[i];
    if (r.start_hz <= f && f <= r.end_hz) {
      if (out) *out = r;
      return i;
    }
  }
  return -1;
}

// The loop runs on after a match, so the last row wins, while BandRowFor takes the first. With
// rows ending and starting at 7300000, that frequency gives the second row's name here and the
// first row's index there.
bool BandNameFor(works* w, uint32_t f, char out[8]) {
  out[0] = '\0';
  bool found = false;
  std::lock_guard<std::mutex> lk(w->tables.bandMut);
  for (int i = 0; i < w->tables.bandCount; ++i) {
    const BandRow& r = w->tables.band[i];
    if (r.start_hz <= f && f <= r.end_hz) {
      std::memcpy(out, r.name, 8);
      out[7] = '\0';
      found = true;
    }
  }
  return found;
}

void BandTableSet(works* w, const BandRow* rows, int count) {
  if (count < 0) count = 0;
  if (count > kBandRows) count = kBandRows;
  std::lock_guard<std::mutex> lk(w->tables.bandMut);
  for (int i = 0; i < count; ++i) {
    w->tables.band[i] = rows[i];
    // Names come from the caller and are later printed as strings, so the last byte is forced to a
    // terminator.
    w->tables.band[i].name[7] = '\0';
  }
  w->tables.bandCount = count;
}
