#include "amp/temp_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "state/works.h"
#include "amp/readings.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/save_writer.h"

namespace {

// Writes all of a buffer with as few write() calls as the kernel allows
// (one for a line on a healthy file system); false on failure.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Makes a new file's name durable along with its first line.
void sync_folder(const std::string& real_file) {
  const size_t slash = real_file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : real_file.substr(0, slash);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
}

// Appends one line, with the first line ahead of it when the file is new or
// empty. The caller holds the /opt/set lock inside its remount pair.
int append_line(const char* line, size_t len) {
  const std::string real = plat_path(kTempLogPath);
  // Non-blocking, so something other than a file at the path cannot hold
  // the caller; it is refused below.
  int fd = ::open(real.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    zlog_err("can't open %s error %d -%s", kTempLogPath, e, std::strerror(e));
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    zlog_err("can't open %s error %d -%s", kTempLogPath, EINVAL, "not a regular file");
    ::close(fd);
    return -1;
  }
  const bool fresh = st.st_size == 0;
  bool ok = !fresh || write_all(fd, kTempLogHeader, std::strlen(kTempLogHeader));
  ok = ok && write_all(fd, line, len) && fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok) {
    zlog_err("can't write %s error %d -%s", kTempLogPath, e, std::strerror(e));
    return -1;
  }
  if (fresh) sync_folder(real);
  return 0;
}

// Lines and removals handed over and not yet on the card, oldest first ("" a
// removal). Every write task empties it, so a task replaced in the writer's
// queue by a newer one loses nothing.
struct TempLogQueue {
  std::mutex mut;
  std::vector<std::string> ops;
};

TempLogQueue& temp_log_queue() {
  static TempLogQueue q;
  return q;
}

// Writes what is queued, in order, inside one remount pair (the writer's
// thread, or the caller's while the writer does not run).
int write_queued(bool* written) {
  std::vector<std::string> ops;
  {
    TempLogQueue& q = temp_log_queue();
    std::lock_guard<std::mutex> lk(q.mut);
    ops.swap(q.ops);
  }
  *written = true;
  if (ops.empty()) return 0;
  // The link thread and the refresh loop both log: their remount and append
  // sequences, and every other writer's under /opt/set, go one at a time.
  std::lock_guard<std::mutex> lk(setdir_lock());
  if (setdir_remount_rw() != 0) {
    *written = false;
    return -1;
  }
  int rc = 0;
  for (const std::string& op : ops) {
    if (op.empty()) {
      if (::unlink(plat_path(kTempLogPath).c_str()) != 0 && errno != ENOENT) {
        // Kept as the removal command would: the next line appends to it.
        ztrace("can't remove %s error %d\n", kTempLogPath, errno);
      }
    } else if (append_line(op.data(), op.size()) != 0) {
      rc = -1;
    }
  }
  setdir_remount_ro();
  *written = rc == 0;
  return rc;
}

}  // namespace

int TempLogFormatLine(works* w, int kind, char* out, size_t size) {
  ReadDataOra(w);  // the stamp is the time of the line, whichever thread writes it
  char when[kDateTextLen];
  GetDataOra(w, when, sizeof when);
  const AmpState& a = w->amp;
  const double volts = CalvTensVadcAmp(w, w->monitor.reply[3].load());
  const double amps = CurrentAmps(w);
  int n = std::snprintf(out, size, (a.statusB.load() & 0x01) ? "%s , 1," : "%s , 0,", when);
  if (n < 0 || size_t(n) >= size) return -1;
  int m = std::snprintf(out + n, size - size_t(n), "%04.01f,%04.01f,%02.01fW,%03.02f,%04.01fV,%04.01fA%s",
                        a.temp1_c.load(), a.temp2_c.load(), a.pFwd_w.load(), a.swr.load(), volts, amps,
                        kind == TEMPLOG_ALARM ? " -> protezione attiva\n" : "\n");
  if (m < 0 || size_t(n + m) >= size) return -1;
  return n + m;
}

int LogTempFunction(works* w, int kind) {
  char line[256];
  int len = 0;
  if (kind != TEMPLOG_REMOVE && (len = TempLogFormatLine(w, kind, line, sizeof line)) < 0) {
    zlog_err("temperature log line too long");
    return -1;
  }
  {
    TempLogQueue& q = temp_log_queue();
    std::lock_guard<std::mutex> lk(q.mut);
    q.ops.emplace_back(kind == TEMPLOG_REMOVE ? std::string() : std::string(line, size_t(len)));
  }
  // The refresh loop paints: the card's flush runs on the writer's thread.
  return save_task(kTempLogPath, write_queued);
}
