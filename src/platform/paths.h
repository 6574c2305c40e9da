// Every fixed absolute path of the system is opened under one root directory:
// "/" on the unit, a sandbox folder in tests and in the simulated station.
#pragma once
#include <cstdio>
#include <string>

// Sets the root ("/" when empty). Not thread-safe: call before threads start.
void plat_set_root(const std::string& root);
const std::string& plat_root();
// The real path of a system path ("/opt/set/setup.txt" -> ROOT/opt/set/setup.txt).
std::string plat_path(const char* sys_path);
// open(2) / fopen(3) of a system path under the root.
int plat_open(const char* sys_path, int flags, int mode = 0644);
FILE* plat_fopen(const char* sys_path, const char* mode);
// Creates the folders of a real path, like mkdir -p; 0 on success.
int plat_mkdirs(const std::string& real_dir);
