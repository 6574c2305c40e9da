// The sandbox root of the benchmarks that run the unit's threads: the
// platform pointed at a temporary folder (nothing remounted, no machine
// command run) with the band configuration and filter tables of a unit.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/settings.h"

// Writes a file at a system path under root (folders made as needed).
inline void BenchPut(const std::string& root, const char* sys, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(root + sys).parent_path());
  std::ofstream(root + sys) << text;
}

inline double BenchMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Makes the root from a mkdtemp pattern; false when no folder could be made.
inline bool BenchSandbox(char* pattern, std::string* root) {
  if (!mkdtemp(pattern)) return false;
  *root = pattern;
  PlatSettings& ps = plat_settings();
  ps.root = *root;
  ps.remount = false;
  ps.machine_commands = false;
  plat_set_root(*root);
  BenchPut(*root, "/opt/set/config.txt",
           "1800000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n"
           "7000000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n"
           "10000000 0 60 3411 10 1734 5 953 -0.007 6 12 15 60\n"
           "30000000 0 60 3411 10 1734 5 953 -0.007 6 12 15 50\n"
           "60000000 0 60 3411 10 1734 5 953 -0.007 6 12 15 50\n");
  BenchPut(*root, "/opt/set/filter.txt",
           "1800000 2000000 1\n3500000 4000000 1\n5330500 7300000 1\n10100000 14350000 1\n"
           "18068000 21450000 1\n24890000 29700000 1\n50000000 54000000 1\n0 54000000 1\n");
  return true;
}

// Points the platform back at "/" and removes the root.
inline void BenchSandboxEnd(const std::string& root) {
  plat_set_root("/");
  std::filesystem::remove_all(root);
}
