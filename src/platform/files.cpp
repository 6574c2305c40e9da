#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/command.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {
constexpr const char* kRemountRw = "mount -o remount defaults,rw /opt/set";
constexpr const char* kRemountRo = "mount -v -n -o remount -r /opt/set";
constexpr const char* kRemountRootRw = "mount -o remount defaults,rw /";
constexpr const char* kTempMark = ".tmp";  // then the six characters mkostemp fills in
constexpr size_t kTempRandom = 6;

// The folder part of a path, for the fsync that makes the rename durable.
std::string dir_of(const std::string& p) {
  size_t k = p.rfind('/');
  if (k == std::string::npos) return ".";
  return k == 0 ? "/" : p.substr(0, k);
}

// Error number of a failed command: errno when it could not run, else its status.
int cmd_error(int st) { return st == -1 ? errno : st; }

// A read-write remount (the remount setting on); on failure logs the
// message followed by the error number, at error level and on the error stream.
int remount_rw(const char* cmd, const char* message) {
  if (!plat_settings().remount) return 0;
  int st = cmd_run(cmd, CMD_MACHINE);
  if (st == 0) return 0;
  int e = cmd_error(st);
  zlog_err("%s%d", message, e);
  ztrace("%s%d\n", message, e);
  return -1;
}

// Stale temporary files in a real folder, names only.
std::vector<std::string> stale_in(const std::string& real_dir) {
  std::vector<std::string> out;
  DIR* d = opendir(real_dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (!atomic_is_temp_name(e->d_name)) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      out.emplace_back(e->d_name);
  }
  closedir(d);
  return out;
}
}  // namespace

bool atomic_is_temp_name(const char* name) {
  const size_t n = std::strlen(name), mark = std::strlen(kTempMark);
  if (n < 1 + mark + kTempRandom) return false;
  const char* tail = name + n - kTempRandom;
  if (std::strncmp(tail - mark, kTempMark, mark) != 0) return false;
  for (size_t i = 0; i < kTempRandom; ++i)
    if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
  return true;
}

int atomic_remove_stale(const std::string& real_dir) {
  int removed = 0;
  for (const std::string& name : stale_in(real_dir)) {
    const std::string p = real_dir + "/" + name;
    if (::unlink(p.c_str()) == 0) {
      ++removed;
      zlog_info("removed stale temporary file %s", p.c_str());
      ztrace("removed stale temporary file %s\n", p.c_str());
    } else {
      zlog_err("can't remove stale temporary file %s error %d", p.c_str(), errno);
    }
  }
  return removed;
}

void atomic_cleanup_at_start() {
  const std::string setDir = plat_path("/opt/set");
  if (!stale_in(setDir).empty()) {
    std::lock_guard<std::mutex> lk(setdir_lock());
    if (setdir_remount_rw() == 0) {
      atomic_remove_stale(setDir);
      setdir_remount_ro();
    }
  }
  const std::string netDir = plat_path("/etc/network");
  if (!stale_in(netDir).empty()) {
    // The network writer leaves the root writable; after a restart it is not.
    if (rootfs_remount_rw() == 0) atomic_remove_stale(netDir);
  }
}

int atomic_write_file(const std::string& real_path, const std::function<bool(FILE*)>& fill, int mode) {
  std::string tmp = real_path + kTempMark + "XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && plat_mkdirs(dir_of(real_path)) == 0) {
    // A fresh root has no folder yet: make it rather than lose the file.
    tmp = real_path + kTempMark + "XXXXXX";
    fd = mkostemp(tmp.data(), O_CLOEXEC);
  }
  if (fd < 0) return -1;
  fchmod(fd, mode);
  FILE* f = fdopen(fd, "w");
  if (!f) {
    int e = errno;
    close(fd);
    unlink(tmp.c_str());
    errno = e;
    return -1;
  }
  bool ok = fill(f);
  ok = ok && std::fflush(f) == 0 && !std::ferror(f) && fsync(fileno(f)) == 0;
  int e = errno;
  if (std::fclose(f) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), real_path.c_str()) == 0) {
    int dfd = ::open(dir_of(real_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
    return 0;
  }
  if (ok) e = errno;
  unlink(tmp.c_str());
  errno = e ? e : EIO;
  return -1;
}

int rootfs_remount_rw() { return remount_rw(kRemountRootRw, "can't mount rw / "); }

std::mutex& setdir_lock() {
  static std::mutex m;
  return m;
}

int setdir_remount_rw() { return remount_rw(kRemountRw, "can't mount rw /opt/set/ error "); }

void setdir_remount_ro() {
  if (!plat_settings().remount) return;
  int st = cmd_run(kRemountRo, CMD_MACHINE);
  if (st != 0) zlog_err("can't mount ro /opt/set/ error %d", cmd_error(st));
}

int setdir_write(const char* sys_path, const std::function<bool(FILE*)>& fill, int mode) {
  std::lock_guard<std::mutex> lk(setdir_lock());
  if (setdir_remount_rw() != 0) return -1;
  int rc = atomic_write_file(plat_path(sys_path), fill, mode);
  if (rc != 0) zlog_err("can't write %s error %d", sys_path, errno);
  setdir_remount_ro();
  return rc;
}

int setdir_remove(const char* sys_path) {
  std::lock_guard<std::mutex> lk(setdir_lock());
  if (setdir_remount_rw() != 0) return -1;
  int rc = ::unlink(plat_path(sys_path).c_str());
  if (rc != 0 && errno == ENOENT) rc = 0;
  setdir_remount_ro();
  return rc;
}
