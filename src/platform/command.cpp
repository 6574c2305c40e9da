#include "platform/command.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/settings.h"

namespace {
std::mutex g_recMut;
std::vector<std::string> g_recorded;  // guarded by g_recMut
int (*g_result)(const char*) = nullptr;  // guarded by g_recMut
}  // namespace

int cmd_run(const char* cmd, CmdKind kind) {
  if (kind == CMD_MACHINE && !plat_settings().machine_commands) {
    std::lock_guard<std::mutex> lk(g_recMut);
    g_recorded.emplace_back(cmd);
    return g_result ? g_result(cmd) : 0;
  }
  int st = std::system(cmd);
  if (st == -1) return -1;
  if (WIFEXITED(st)) {
    int code = WEXITSTATUS(st);
    if (code != 0) errno = 0;
    return code;
  }
  errno = EINTR;
  return -1;
}

int cmd_output(const char* cmd, std::string* out) {
  out->clear();
  FILE* p = popen(cmd, "r");
  if (!p) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  if (st == -1) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> cmd_recorded() {
  std::lock_guard<std::mutex> lk(g_recMut);
  return g_recorded;
}

void cmd_clear_recorded() {
  std::lock_guard<std::mutex> lk(g_recMut);
  g_recorded.clear();
}

void cmd_set_recorded_result(int (*result)(const char* cmd)) {
  std::lock_guard<std::mutex> lk(g_recMut);
  g_result = result;
}
