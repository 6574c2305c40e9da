// Reading the setup and table files under the root. Only a regular file is
// read (a folder, a device or a pipe counts as missing); every line comes
// through one reader, so the two passes of a loader agree on the rows. The
// reader takes at most kTableMaxBytes of a file and at most kTableBadRowsMax
// bad rows, logs the first few bad rows and one count, and ends at once when
// the run flag it watches drops.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>

constexpr int kTableRowsUnsized = 1000;       // rows kept of a table without a fixed size
constexpr size_t kTableMaxBytes = 1u << 20;   // bytes read of any table file
constexpr long kTableBadRowsMax = 1000;       // bad rows after which a file is read no further
constexpr long kTableBadRowsLogged = 8;       // bad rows logged one by one; the rest are counted

// A table file read into memory (at most kTableMaxBytes), served line by line.
struct TableReader {
  const char* sysPath{""};
  int lineNo{0};            // 1-based number of the line last read (chunks count as lines)
  bool open{false};
  bool cut{false};          // the file is larger than kTableMaxBytes: the rest is not read
  bool stopped{false};      // the run flag dropped: no further line is given
  bool watchStop{true};     // false: read to the bound even while the program ends
  long badRows{0};          // rows reported bad since the open or the last rewind
  mode_t mode{0};           // the file's mode bits
  std::string data;         // what was read
  size_t pos{0};            // next byte of data to serve

  TableReader() = default;
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;
  ~TableReader() = default;
};

// The run flag every reader watches (nullptr: none); 0 in it ends reading.
// Returns the flag watched before.
const std::atomic<int>* table_watch_run_flag(const std::atomic<int>* running);

// Opens a system path when it names a regular file (links followed) and
// reads it up to the byte bound; false, with nothing open, for anything else,
// a missing file or a read error. A save of the path handed to the writer and
// not yet on disk is read in place of the file (a pending removal reads as a
// missing file).
bool table_open(TableReader* r, const char* sys_path);
// Next line into buf (n bytes: at most n-1 characters, a longer line is read
// as several), with one trailing line feed and then one carriage return
// removed. false at the end of what was read, after too many bad rows, or
// once the watched run flag has dropped. A line cut by the byte bound is
// not given.
bool table_next_line(TableReader* r, char* buf, size_t n);
// A comment line of a table (';' first).
inline bool table_is_comment(const char* line) { return line[0] == ';'; }
// Back to the first line (the second pass of a loader); the bad-row count
// starts again.
void table_rewind(TableReader* r);
void table_close(TableReader* r);

// Reports the line last read as a bad row (logged while few, counted after).
void table_bad_row(TableReader* r, const char* why);
// Logs once what a finished read left out: `leftOut` lines beyond the
// table's `kept` rows, the bad rows past those logged, the bytes beyond the
// bound, a read ended by the end of the program.
void table_finish(const TableReader* r, int kept, long leftOut);

// The whole of a regular file, byte for byte (a file rewritten line by line
// in place, whose bytes outside the edited values must stay as they are).
// 0, or -1 with errno: ENOENT for a missing file or anything but a regular
// file, EFBIG for one larger than max_bytes, ECANCELED when the watched run
// flag dropped (out then empty).
int table_read_all(const char* sys_path, std::string* out, size_t max_bytes);
