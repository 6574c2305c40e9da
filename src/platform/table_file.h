// Reading the setup and table files under the root. Only a regular file is
// read (a folder, a device or a pipe counts as missing); every line comes
// through one reader, so the two passes of a loader agree on the rows; and a
// loader keeps no more rows than its table holds.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

constexpr int kTableRowsUnsized = 1000;  // rows kept of a table without a fixed size

// A table file open for reading, with the number of the line last read.
struct TableReader {
  FILE* f{nullptr};
  const char* sysPath{""};
  int lineNo{0};                        // 1-based number of the line last read (chunks count as lines)
  std::string pending;                  // a save not yet on disk, read in place of the file

  TableReader() = default;
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;
  ~TableReader();
};

// Opens a system path for reading when it names a regular file (links
// followed); false, with nothing open, for anything else or a missing file.
// A save of the path handed to the writer and not yet on disk is read in
// place of the file (a pending removal reads as a missing file).
bool table_open(TableReader* r, const char* sys_path);
// Next line into buf (n bytes: at most n-1 characters, a longer line is read
// as several), with one trailing line feed and then one carriage return
// removed. false at the end of the file or on a read error.
bool table_next_line(TableReader* r, char* buf, size_t n);
// A comment line of a table (';' first).
inline bool table_is_comment(const char* line) { return line[0] == ';'; }
// Back to the first line (the second pass of a loader).
void table_rewind(TableReader* r);
// true when the file could not be read to its end (an I/O error).
bool table_read_failed(const TableReader* r);
void table_close(TableReader* r);

// The whole of a regular file, byte for byte (a file rewritten line by line
// in place, whose bytes outside the edited values must stay as they are).
// 0, or -1 with errno: ENOENT for a missing file or anything but a regular
// file, EFBIG for one larger than max_bytes (out then empty).
int table_read_all(const char* sys_path, std::string* out, size_t max_bytes);

// Logs once that a table kept `kept` rows and left `leftOut` lines of its
// file out (system log and trace).
void table_log_left_out(const char* sys_path, int kept, long leftOut);
// Logs a row that was skipped, with its line number and the reason.
void table_log_bad_row(const char* sys_path, int lineNo, const char* why);
