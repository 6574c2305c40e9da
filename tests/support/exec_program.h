// Runs one of the project's programs in a forked child, as the tests do;
// in a cross-build the child runs it under the build's emulator (qemu-user),
// since a foreign program cannot be executed directly.
#pragma once

// Replaces the process with the program at path and its arguments
// (argv[0] first, nullptr last); returns only when that fails.
void ExecProgram(const char* path, const char* const* argv);
