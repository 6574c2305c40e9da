// What the station's measurements share: the unit's threads read from
// /proc, and the phases both the timed and the counted measurement run.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace zjsim {

// One thread's run time (ns) and times it was put on a processor.
struct TaskTime {
  std::string name;
  long long run_ns = 0, runs = 0;
};

// The thread ids of a process, from /proc/PID/task.
std::vector<std::string> task_ids(pid_t pid);
// Every thread of a process, from its schedstat.
std::vector<TaskTime> task_times(pid_t pid);

// A phase of a measurement: what the unit shows while it is measured.
struct MeasurePhase {
  const char* name;
  bool moving;  // the drive swings 0.5 to 4.5 W
  int key;      // key pressed before the phase (0 none)
};
inline constexpr MeasurePhase kMeasurePhases[] = {
    {"work screen at rest", false, 0},
    {"needles moving", true, 0},
    {"menu list", false, 5},
};
inline constexpr int kMeasurePhaseCount = int(sizeof kMeasurePhases / sizeof kMeasurePhases[0]);

}  // namespace zjsim
