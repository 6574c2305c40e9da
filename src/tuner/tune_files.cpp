#include "tuner/tune_files.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "state/works.h"
#include "platform/save_writer.h"
#include "platform/log.h"
#include "platform/table_file.h"
#include "tables/bank_files.h"
#include "tuner/tune_memory.h"

namespace {

constexpr size_t kAtuLineMax = 512;  // 511 characters and the terminator

// Next decimal integer of a line, strictly: digits with an optional sign,
// followed by white space or the end. false when there is none.
bool NextField(const char** p, long long* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  if (*s == 0) return false;
  char* e = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &e, 10);
  if (e == s || errno == ERANGE || (*e != 0 && *e != ' ' && *e != '\t')) return false;
  *out = v;
  *p = e;
  return true;
}

// Parses one data line into its index and slot; nullptr when it is good,
// else the reason it is skipped.
const char* ParseAtuLine(const char* line, int* idx, TuneSlot* s) {
  long long f[6];
  const char* p = line;
  for (int i = 0; i < 6; ++i)
    if (!NextField(&p, &f[i])) return i == 0 ? "no slot index" : "short or unreadable line";
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != 0) return "extra text after the six fields";
  if (f[0] < 0 || f[0] >= kTuneSlots) return "slot index out of range";
  if (f[2] < 0 || f[2] > 255) return "used flag out of range";
  if (f[3] < 0 || f[3] > 3) return "network mode out of range";
  if (f[4] < 0 || f[4] > 511) return "inductance out of range";
  if (f[5] < 0 || f[5] > 511) return "capacitance out of range";
  *idx = int(f[0]);
  *s = TuneSlot{uint8_t(f[2]), uint8_t(f[3]), uint16_t(f[4]), uint16_t(f[5])};
  return nullptr;
}

bool BlankLine(const char* line) {
  for (; *line; ++line)
    if (*line != ' ' && *line != '\t') return false;
  return true;
}

}  // namespace

std::string AtuFileName(int bank, int antenna) {
  const int b = BankFileIndex(bank);
  std::string name = "/opt/set/atu_ant" + std::to_string(antenna + 1);
  if (b != 0) name += "_b" + std::to_string(b);
  return name + ".txt";
}

namespace {

// Reads a memory file, handing each good line's slot to store; bad lines
// are reported once each with their number. A missing file stores nothing.
void ReadAtuFile(const std::string& path, const std::function<void(int, const TuneSlot&)>& store) {
  TableReader r;
  if (!table_open(&r, path.c_str())) return;
  char line[kAtuLineMax];
  int kept = 0;
  long leftOut = 0;
  while (table_next_line(&r, line, sizeof line)) {
    if (line[0] == ';' || BlankLine(line)) continue;
    if (kept >= kTuneSlots) {
      ++leftOut;
      continue;
    }
    int idx = 0;
    TuneSlot s{};
    if (const char* why = ParseAtuLine(line, &idx, &s)) {
      if (std::string_view(why) == "slot index out of range") {
        ztrace("LoadTabAtu Errore idx\n");
        std::printf("LoadTabAtu Errore idx\n");
      }
      table_bad_row(&r, why);
      continue;
    }
    store(idx, s);  // a later line for the same index wins
    ++kept;
  }
  table_finish(&r, kept, leftOut);
}

// Hands every used slot that get gives to the writer as a memory file's
// text; 0 when handed over (or written).
int WriteAtuFile(const std::string& path, const std::function<TuneSlot(int)>& get) {
  std::string text;
  char line[96];
  for (int i = 0; i < kTuneSlots; ++i) {
    TuneSlot s = get(i);
    if (s.used == 0) continue;
    int n = std::snprintf(line, sizeof line, "%i %ld %i %i %i %i\n", i, long(AtuFreqfromIdx(i)), int(s.used),
                          int(s.mode), int(s.L), int(s.C));
    if (n > 0 && size_t(n) < sizeof line) text.append(line, size_t(n));
  }
  int rc = save_file(path, std::move(text));
  if (rc != 0) zlog_err("SaveTabAtu: can't write %s", path.c_str());
  return rc;
}

}  // namespace

void LoadTabAtu(works* w, int bank, int antenna) {
  if (!TuneAntennaValid(antenna)) return;
  std::lock_guard<std::mutex> lk(w->tuner.mem.fileMut);
  ClearTuneMemory(w, antenna);
  ReadAtuFile(AtuFileName(bank, antenna),
              [&](int idx, const TuneSlot& s) { SaveTuneValsuTabRam(s, idx, antenna, w); });
}

int SaveTabAtu(works* w, int bank, int antenna) {
  if (!TuneAntennaValid(antenna)) return -1;
  ztrace("SaveTabAtu Bank%i , antenna %i\n", bank, antenna);
  std::lock_guard<std::mutex> lk(w->tuner.mem.fileMut);
  return WriteAtuFile(AtuFileName(bank, antenna), [&](int i) { return TuneSlotRaw(w, i, antenna); });
}

int CopyTabAtu(int origin, int dest, int antenna) {
  if (!TuneAntennaValid(antenna)) return -1;
  ztrace("SaveTabAtu Bank%i , antenna %i\n", dest, antenna);
  std::vector<TuneSlot> slots(kTuneSlots);
  ReadAtuFile(AtuFileName(origin, antenna), [&](int idx, const TuneSlot& s) { slots[size_t(idx)] = s; });
  return WriteAtuFile(AtuFileName(dest, antenna), [&](int i) { return slots[size_t(i)]; });
}

void DeleteFileConf(works*, int bank, int kind) {
  std::string path;
  if (kind >= 0 && kind <= 2) path = AtuFileName(bank, kind);
  else if (kind == 3) path = BankTableFileName(bank);
  else return;
  if (save_remove(path) != 0) zlog_err("can't delete file bank %d", bank);
}
