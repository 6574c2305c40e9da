// Every table reader against files it must not read whole: one just over the
// byte bound, one of many bad rows, a FIFO in place of the file, and a read
// while the program is stopping. Each table's good rows are numbered so that
// what a loader kept shows how far it read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "setup/setup.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/table_file.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "tables/band_table.h"
#include "tables/config_table.h"
#include "tables/fan_table.h"
#include "tables/filter_table.h"
#include "tuner/tune_files.h"
#include "tuner/tune_memory.h"

namespace {

struct Table {
  const char* name;
  const char* path;
  std::function<std::string(int)> good;  // good row i (0-based); rows kept tell how far a read went
  const char* bad;                       // a bad row, or nullptr when the table has none
  std::function<int(works*)> load;       // loads the table, returns how many good rows it kept
};

int CountUsedSlots(works* w) {
  int n = 0;
  for (int i = 0; i < kTuneSlots; ++i) n += TuneSlotRaw(w, i, 0).used != 0;
  return n;
}

// The settings file is read by the settings set-up: each good row names a
// pass phrase "p<i+1>", so the phrase kept tells the last row read.
int LoadSettings(const std::string& root) {
  const PlatSettings saved = plat_settings();
  plat_settings() = PlatSettings{};
  const char* argv[] = {"zorjib", "--root", root.c_str()};
  plat_settings_init(3, const_cast<char**>(argv));
  const std::string phrase = plat_settings().passphrase;
  plat_settings() = saved;
  plat_set_root(root);
  return phrase[0] == 'p' ? std::stoi(phrase.substr(1)) : 0;
}

std::vector<Table> Tables(const std::string& root) {
  return {
      {"config", kConfigFile,
       [](int i) {
         return std::to_string(1000000 + i * 1000) +
                " 0 100 2000 100 2000 100 2000 -0.007 8 12 15 75 1 2 3 4 5 6 7 8 9 10 4";
       },
       "x",
       [](works* w) {
         ReadConfigFile(w);
         return int(w->tables.configCount.load());
       }},
      {"fan", kFanTableFile, [](int i) { return std::to_string(40 + i) + " 50"; }, nullptr,
       [](works* w) {
         ReadVentolaFile(w);
         return int(w->tables.fanCount);
       }},
      {"filter", kFilterFile, [](int i) { return std::to_string(1000000 * (i + 1)) + " 1999999 1"; }, nullptr,
       [](works* w) {
         LoadTabFiltri(w);
         int n = 0;
         for (int i = 0; i < kFilterRows; ++i) {
           FilterRow r{};
           FilterRowGet(w, i, &r);
           n += r.enabled == 1;
         }
         return n;
       }},
      {"band", "/opt/set/antenna.txt",
       [](int i) { return "B" + std::to_string(i) + " " + std::to_string(1000000 * (i + 1)) + " 1999999 1 1 0 0 100"; },
       nullptr,
       [](works*) {
         BandTable t;
         ReadBandTableFile(0, &t);
         return t.count;
       }},
      {"tune memory", "/opt/set/atu_ant1.txt", [](int i) { return std::to_string(i) + " 0 1 1 5 6"; }, "x",
       [](works* w) {
         LoadTabAtu(w, 0, 0);
         return CountUsedSlots(w);
       }},
      {"setup", kSetupFile, [](int i) { return "PSpar1: " + std::to_string(i + 1); }, nullptr,
       [](works* w) {
         readSetup(w);
         return int(w->set.PSpar[0]);
       }},
      {"platform settings", "/opt/set/platform.conf", [](int i) { return "passphrase = p" + std::to_string(i + 1); },
       "x", [root](works*) { return LoadSettings(root); }},
  };
}

// Rows good 0 and 1, then `middle`, then good row 2.
std::string Around(const Table& t, const std::string& middle) {
  return t.good(0) + "\n" + t.good(1) + "\n" + middle + t.good(2) + "\n";
}

int ErrLines(const LogCapture& cap, const std::string& text) { return cap.count(LOG_ERR_LEVEL, text); }

}  // namespace

// Past 1 MiB nothing is read: the row beyond the bound is not kept, and one
// line says the file was cut.
TEST(TableBounds, AFileOverTheByteBoundIsReadToTheBoundOnly) {
  Sandbox sb;
  for (const Table& t : Tables(sb.root())) {
    SCOPED_TRACE(t.name);
    std::string filler;
    const std::string comment = ";" + std::string(60, '-') + "\n";
    while (filler.size() < kTableMaxBytes) filler += comment;
    sb.write(t.path, Around(t, filler));
    TestContext w;
    LogCapture cap;
    EXPECT_EQ(t.load(w.get()), 2);
    EXPECT_EQ(ErrLines(cap, std::string(t.path) + ": larger than 1048576 bytes, the rest is not read"), 1);
  }
}

// A file of bad rows: the first few are logged one by one, one line counts
// them, and reading stops at the bound of bad rows (the good row after them
// is not kept).
TEST(TableBounds, ManyBadRowsAreLoggedFewAndEndTheRead) {
  Sandbox sb;
  for (const Table& t : Tables(sb.root())) {
    if (!t.bad) continue;
    SCOPED_TRACE(t.name);
    std::string bad;
    for (long i = 0; i < 5 * kTableBadRowsMax; ++i) bad += std::string(t.bad) + "\n";
    sb.write(t.path, Around(t, bad));
    TestContext w;
    LogCapture cap;
    EXPECT_EQ(t.load(w.get()), 2);
    EXPECT_EQ(ErrLines(cap, "row skipped"), kTableBadRowsLogged);
    EXPECT_EQ(ErrLines(cap, "bad rows skipped in all, the first 8 logged"), 1);
    // The bad rows logged, their count, at most one line of rows left out
    // (and the settings file's warning that others may read it).
    EXPECT_LE(ErrLines(cap, t.path), kTableBadRowsLogged + 3);

    // Fewer bad rows than the bound: all the good rows, the same few lines.
    sb.write(t.path, Around(t, bad.substr(0, 20 * (std::strlen(t.bad) + 1))));
    LogCapture few;
    EXPECT_EQ(t.load(w.get()), 3);
    EXPECT_EQ(ErrLines(few, "row skipped"), kTableBadRowsLogged);
    EXPECT_EQ(ErrLines(few, std::string(t.path) + ": 20 bad rows skipped in all, the first 8 logged"), 1);
  }
}

// A FIFO in place of a table is a missing table: the loader neither waits
// for a writer nor keeps anything the missing file would not give.
TEST(TableBounds, AFifoIsAMissingFile) {
  Sandbox sb;
  for (const Table& t : Tables(sb.root())) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove(sb.path(t.path));
    TestContext missing;
    const int none = t.load(missing.get());
    std::filesystem::remove(sb.path(t.path));  // the setup loader writes a fresh file
    ASSERT_EQ(::mkfifo(sb.path(t.path).c_str(), 0600), 0);
    TestContext w;
    EXPECT_EQ(t.load(w.get()), none);
    std::filesystem::remove(sb.path(t.path));
  }
}

// With the watched run flag down a table read gives no row, and says so
// once; the setup alone is read whole, as start-up may still save it.
TEST(TableBounds, AStoppingProgramEndsTheRead) {
  Sandbox sb;
  std::atomic<int> running{0};
  const std::atomic<int>* before = table_watch_run_flag(&running);
  for (const Table& t : Tables(sb.root())) {
    SCOPED_TRACE(t.name);
    sb.write(t.path, Around(t, ""));
    TestContext w;
    LogCapture cap;
    const bool setup = std::string(t.path) == kSetupFile;
    EXPECT_EQ(t.load(w.get()), setup ? 3 : 0);
    EXPECT_EQ(ErrLines(cap, std::string(t.path) + ": reading ended, the program is stopping"), setup ? 0 : 1);
  }
  running = 1;
  for (const Table& t : Tables(sb.root())) {
    TestContext w;
    EXPECT_EQ(t.load(w.get()), 3) << t.name;
  }
  table_watch_run_flag(before);
}

// The network file is read whole or not at all (it is rewritten in place):
// a FIFO is a missing file, one over its bound is refused, and a read while
// the program stops is given up.
TEST(TableBounds, TheWholeFileReaderRefusesWhatItMustNotRead) {
  Sandbox sb;
  std::string out = "old";
  sb.write("/etc/t.txt", "line\n");
  EXPECT_EQ(table_read_all("/etc/t.txt", &out, 5), 0);
  EXPECT_EQ(out, "line\n");
  EXPECT_EQ(table_read_all("/etc/t.txt", &out, 4), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(out, "");
  ASSERT_EQ(::mkfifo(sb.path("/etc/fifo.txt").c_str(), 0600), 0);
  EXPECT_EQ(table_read_all("/etc/fifo.txt", &out, 100), -1);
  EXPECT_EQ(errno, ENOENT);
  std::atomic<int> running{0};
  const std::atomic<int>* before = table_watch_run_flag(&running);
  EXPECT_EQ(table_read_all("/etc/t.txt", &out, 100), -1);
  EXPECT_EQ(errno, ECANCELED);
  table_watch_run_flag(before);
}
