/*
 * Runs commands through the shell or by direct spawn and reduces their wait status to one int, -1
 * when there is no exit status. With the machine_commands setting off, machine commands go to a
 * list instead; one mutex guards it and the hook that supplies their results.
 */
#include "platform/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // The hook runs with g_recMut held, which is not recursive, so it must not call back into the
    // recording functions.
    return g_result ? g_result(cmd) : 0;
  }
  int st = std::system(cmd);
  if (st == -1) return -1;
  if (WIFEXITED(st)) {
    int code = WEXITSTATUS(st);
    // Cleared so that a stale errno is not taken for the cause; the status itself tells it.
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

int cmd_output_argv(const char* const* argv, std::string* out, size_t max_bytes) {
  out->clear();
  int pfd[2];
  if (::pipe2(pfd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicate on descriptor 1 does not inherit close-on-exec, so the child keeps its output
  // while the original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&fa, pfd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  extern char** environ;
  const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pfd[1]);
  if (err != 0) {
    ::close(pfd[0]);
    return err == ENOENT ? 127 : err == EACCES || err == ENOEXEC ? 126 : -1;
  }
  char buf[512];
  for (;;) {
    ssize_t n = ::read(pfd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the limit so that the child does not block on a full pipe; with
    // max_bytes 600, two reads of 512 add 512 and then 88 bytes.
    if (out->size() < max_bytes) out->append(buf, std::min(size_t(n), max_bytes - out->size()));
  }
  ::close(pfd[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return -1;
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
