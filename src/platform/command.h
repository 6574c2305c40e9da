// The one runner of the shell commands the system runs. Commands that act on
// the machine itself are only recorded off the unit, and reported as run.
#pragma once
#include <string>
#include <vector>

enum CmdKind {
  CMD_PLAIN,    // reads something (my_temp): always run
  CMD_MACHINE,  // remounts, reboot, network restart, update, shell, screenshot
};

// Runs a command through /bin/sh; returns its exit status (0 ok), or -1 with
// errno set when it could not be run. A recorded machine command returns 0.
int cmd_run(const char* cmd, CmdKind kind);
// Runs a plain command and collects its standard output.
int cmd_output(const char* cmd, std::string* out);
// Runs a plain program found on the PATH with its arguments (argv[0] its
// name, nullptr-terminated), without a shell, its error stream discarded,
// and collects at most max_bytes of its standard output. Returns its exit
// status, 127 when it is not there, 126 when it cannot be run, -1 when it
// ended by a signal or could not be started.
int cmd_output_argv(const char* const* argv, std::string* out, size_t max_bytes);
// Machine commands recorded (not run) since the last clear.
std::vector<std::string> cmd_recorded();
void cmd_clear_recorded();
// Test back-end: while set, recorded machine commands return its result
// (a failed remount, say) instead of 0. nullptr restores the default.
void cmd_set_recorded_result(int (*result)(const char* cmd));
