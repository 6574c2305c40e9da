#include "platform/table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/save_writer.h"

namespace {

std::atomic<const std::atomic<int>*> g_runFlag{nullptr};

bool run_flag_dropped() {
  const std::atomic<int>* f = g_runFlag.load();
  return f && f->load() == 0;
}

// A blocking descriptor of a regular file at a system path, -1 (errno
// ENOENT for anything but a regular file) otherwise; its status into *st.
int open_regular(const char* sys_path, struct stat* st) {
  // O_NONBLOCK so that opening a FIFO never waits for a writer; the check on
  // the open descriptor leaves no gap between the test and the read.
  int fd = plat_open(sys_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

enum class ReadEnd { kEnd, kBound, kStopped, kError };

// Reads fd into out up to max bytes; kBound when the file holds more (out
// then holds max bytes). Looks at the run flag between blocks when watch.
ReadEnd read_bounded(int fd, size_t max, bool watch, std::string* out) {
  out->clear();
  constexpr size_t kBlock = 64 * 1024;
  for (;;) {
    if (watch && run_flag_dropped()) return ReadEnd::kStopped;
    size_t room = max + 1 - out->size();  // one byte more tells a longer file
    size_t want = room < kBlock ? room : kBlock;
    size_t at = out->size();
    out->resize(at + want);
    ssize_t n = ::read(fd, out->data() + at, want);
    if (n < 0 && errno == EINTR) {
      out->resize(at);
      continue;
    }
    out->resize(at + (n > 0 ? size_t(n) : 0));
    if (n < 0) return ReadEnd::kError;
    if (n == 0) return ReadEnd::kEnd;
    if (out->size() > max) {
      out->resize(max);
      return ReadEnd::kBound;
    }
  }
}

// One error line, in the system log and the trace.
void log_both(const char* text) {
  zlog_err("%s", text);
  ztrace("%s\n", text);
}

}  // namespace

const std::atomic<int>* table_watch_run_flag(const std::atomic<int>* running) { return g_runFlag.exchange(running); }

bool table_open(TableReader* r, const char* sys_path) {
  table_close(r);
  r->sysPath = sys_path;
  ReadEnd end = ReadEnd::kEnd;
  switch (save_pending(sys_path, &r->data)) {
    case -1:
      r->data.clear();
      errno = ENOENT;
      return false;
    case 1:
      // A save handed to the writer and not yet on disk is what the file
      // holds (taken as a file of its owner's only: nothing to warn of).
      r->mode = S_IFREG | 0600;
      if (r->data.size() > kTableMaxBytes) {
        r->data.resize(kTableMaxBytes);
        end = ReadEnd::kBound;
      }
      break;
    default: {
      struct stat st {};
      int fd = open_regular(sys_path, &st);
      if (fd < 0) return false;
      r->mode = st.st_mode;
      end = read_bounded(fd, kTableMaxBytes, r->watchStop, &r->data);
      int e = errno;
      ::close(fd);
      errno = e;
      break;
    }
  }
  int e = errno;
  if (end == ReadEnd::kError) {
    table_close(r);
    errno = e;
    return false;
  }
  if (end == ReadEnd::kStopped) {
    r->data.clear();
    r->stopped = true;
  }
  if (end == ReadEnd::kBound) {
    // The line the bound cuts through is not a row: keep whole lines only.
    r->cut = true;
    size_t lf = r->data.rfind('\n');
    r->data.resize(lf == std::string::npos ? 0 : lf + 1);
  }
  r->open = true;
  return true;
}

bool table_next_line(TableReader* r, char* buf, size_t n) {
  if (!r->open || n < 2 || r->stopped || r->badRows >= kTableBadRowsMax) return false;
  if (r->watchStop && run_flag_dropped()) {
    r->stopped = true;
    return false;
  }
  if (r->pos >= r->data.size()) return false;
  const char* p = r->data.data() + r->pos;
  size_t avail = r->data.size() - r->pos;
  size_t take = avail < n - 1 ? avail : n - 1;
  if (const void* lf = std::memchr(p, '\n', take)) take = size_t(static_cast<const char*>(lf) - p) + 1;
  std::memcpy(buf, p, take);
  buf[take] = '\0';
  r->pos += take;
  ++r->lineNo;
  size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
  if (len > 0 && buf[len - 1] == '\r') buf[--len] = '\0';
  return true;
}

void table_rewind(TableReader* r) {
  if (!r->open) return;
  r->pos = 0;
  r->lineNo = 0;
  r->badRows = 0;
}

void table_close(TableReader* r) {
  r->open = r->cut = r->stopped = false;
  r->lineNo = 0;
  r->badRows = 0;
  r->mode = 0;
  r->pos = 0;
  r->data.clear();
  r->data.shrink_to_fit();
}

void table_bad_row(TableReader* r, const char* why) {
  ++r->badRows;
  if (r->badRows > kTableBadRowsLogged) return;
  char text[512];
  std::snprintf(text, sizeof text, "%s line %d: %s, row skipped", r->sysPath, r->lineNo, why);
  log_both(text);
}

void table_finish(const TableReader* r, int kept, long leftOut) {
  char text[512];
  const char* p = r->sysPath;
  if (leftOut > 0) {
    std::snprintf(text, sizeof text, "%s: %d rows kept, %ld lines left out", p, kept, leftOut);
    log_both(text);
  }
  if (r->badRows > kTableBadRowsLogged) {
    std::snprintf(text, sizeof text, "%s: %ld bad rows skipped in all, the first %ld logged%s", p, r->badRows,
                  kTableBadRowsLogged, r->badRows >= kTableBadRowsMax ? "; the rest of the file is not read" : "");
    log_both(text);
  }
  if (r->cut) {
    std::snprintf(text, sizeof text, "%s: larger than %zu bytes, the rest is not read", p, kTableMaxBytes);
    log_both(text);
  }
  if (r->stopped) {
    std::snprintf(text, sizeof text, "%s: reading ended, the program is stopping", p);
    log_both(text);
  }
}

int table_read_all(const char* sys_path, std::string* out, size_t max_bytes) {
  out->clear();
  switch (save_pending(sys_path, out)) {
    case -1:
      errno = ENOENT;
      return -1;
    case 1:
      if (out->size() <= max_bytes) return 0;
      out->clear();
      errno = EFBIG;
      return -1;
    default:
      break;
  }
  struct stat st {};
  int fd = open_regular(sys_path, &st);
  if (fd < 0) return -1;
  if (st.st_size < 0 || size_t(st.st_size) > max_bytes) {
    ::close(fd);
    errno = EFBIG;
    return -1;
  }
  // A file that grows while it is read is still held to the limit.
  ReadEnd end = read_bounded(fd, max_bytes, true, out);
  int e = errno;
  ::close(fd);
  if (end == ReadEnd::kEnd) return 0;
  out->clear();
  errno = end == ReadEnd::kBound ? EFBIG : end == ReadEnd::kStopped ? ECANCELED : e;
  return -1;
}
