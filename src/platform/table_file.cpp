#include "platform/table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/save_writer.h"

TableReader::~TableReader() { table_close(this); }

namespace {

// A blocking descriptor of a regular file at a system path, -1 (errno
// ENOENT for anything but a regular file) otherwise; its size into *size.
int open_regular(const char* sys_path, off_t* size) {
  // O_NONBLOCK so that opening a FIFO never waits for a writer; the check on
  // the open descriptor leaves no gap between the test and the read.
  int fd = plat_open(sys_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (size) *size = st.st_size;
  return fd;
}

}  // namespace

bool table_open(TableReader* r, const char* sys_path) {
  table_close(r);
  r->sysPath = sys_path;
  r->lineNo = 0;
  r->pending.clear();
  switch (save_pending(sys_path, &r->pending)) {
    case -1:
      errno = ENOENT;
      return false;
    case 1:
      // Opened for reading only: the text is never written through it.
      r->f = r->pending.empty() ? std::fopen("/dev/null", "re")
                                : fmemopen(r->pending.data(), r->pending.size(), "r");
      return r->f != nullptr;
    default:
      break;
  }
  int fd = open_regular(sys_path, nullptr);
  if (fd < 0) return false;
  r->f = fdopen(fd, "r");
  if (!r->f) {
    ::close(fd);
    return false;
  }
  return true;
}

bool table_next_line(TableReader* r, char* buf, size_t n) {
  if (!r->f || n < 2) return false;
  if (!std::fgets(buf, static_cast<int>(n), r->f)) return false;
  ++r->lineNo;
  size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
  if (len > 0 && buf[len - 1] == '\r') buf[--len] = '\0';
  return true;
}

void table_rewind(TableReader* r) {
  if (!r->f) return;
  std::rewind(r->f);
  r->lineNo = 0;
}

bool table_read_failed(const TableReader* r) { return r->f && std::ferror(r->f); }

void table_close(TableReader* r) {
  if (r->f) std::fclose(r->f);
  r->f = nullptr;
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
  off_t size = 0;
  int fd = open_regular(sys_path, &size);
  if (fd < 0) return -1;
  if (size < 0 || size_t(size) > max_bytes) {
    ::close(fd);
    errno = EFBIG;
    return -1;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      out->clear();
      errno = e;
      return -1;
    }
    if (n == 0) break;
    // A file that grows while it is read is still held to the limit.
    if (out->size() + size_t(n) > max_bytes) {
      ::close(fd);
      out->clear();
      errno = EFBIG;
      return -1;
    }
    out->append(buf, size_t(n));
  }
  ::close(fd);
  return 0;
}

void table_log_left_out(const char* sys_path, int kept, long leftOut) {
  if (leftOut <= 0) return;
  zlog_err("%s: %d rows kept, %ld lines left out", sys_path, kept, leftOut);
  ztrace("%s: %d rows kept, %ld lines left out\n", sys_path, kept, leftOut);
}

void table_log_bad_row(const char* sys_path, int lineNo, const char* why) {
  zlog_err("%s line %d: %s, row skipped", sys_path, lineNo, why);
  ztrace("%s line %d: %s, row skipped\n", sys_path, lineNo, why);
}
