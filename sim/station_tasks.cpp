/*
 * Lists a process's threads from /proc, then opens each one's comm and schedstat by id. A thread
 * may end between the two steps; it is then left out, and a process that is gone gives an empty
 * list.
 */
#include "station_tasks.h"

#include <dirent.h>

#include <sstream>

#include "station.h"

namespace zjsim {

// The thread ids of a process, from /proc/PID/task.
std::vector<std::string> task_ids(pid_t pid) {
  std::vector<std::string> out;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

// Every thread of a process, from its schedstat.
std::vector<TaskTime> task_times(pid_t pid) {
  std::vector<TaskTime> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
  for (const std::string& id : task_ids(pid)) {
    TaskTime t;
    t.name = read_text_file(dir + id + "/comm");
    while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    std::istringstream in(read_text_file(dir + id + "/schedstat"));
    long long wait_ns = 0;
    // The wait time is read only to reach the run count behind it; an unreadable file fails here
    // too.
    if (!(in >> t.run_ns >> wait_ns >> t.runs)) continue;
    out.push_back(t);
  }
  return out;
}

}  // namespace zjsim
