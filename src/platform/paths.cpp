/*
 * Maps absolute system paths under one global root, which the open functions apply on each call.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {
std::string g_root = "/";
}

void plat_set_root(const std::string& root) {
  // Trailing slashes go because plat_path appends a path that starts with one: "/tmp/x/" becomes
  // "/tmp/x", while "/" stays.
  g_root = root.empty() ? "/" : root;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}

const std::string& plat_root() { return g_root; }

std::string plat_path(const char* sys_path) {
  if (g_root == "/" || sys_path == nullptr || sys_path[0] != '/') return sys_path ? sys_path : "";
  return g_root + sys_path;
}

int plat_open(const char* sys_path, int flags, int mode) {
  return ::open(plat_path(sys_path).c_str(), flags | O_CLOEXEC, mode);
}

FILE* plat_fopen(const char* sys_path, const char* mode) {
  return std::fopen(plat_path(sys_path).c_str(), mode);
}

int plat_mkdirs(const std::string& real_dir) {
  std::string cur;
  size_t i = 0;
  while (i <= real_dir.size()) {
    size_t j = real_dir.find('/', i);
    if (j == std::string::npos) j = real_dir.size();
    cur = real_dir.substr(0, j);
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one before the leading slash is
    // skipped, and a folder already there is no error.
    if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    i = j + 1;
  }
  return 0;
}
