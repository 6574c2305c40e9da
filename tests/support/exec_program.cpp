#include "support/exec_program.h"

#include <unistd.h>

#include <vector>

#ifndef ZJ_TEST_EMULATOR
#define ZJ_TEST_EMULATOR ""
#endif

void ExecProgram(const char* path, const char* const* argv) {
  const char* emulator = ZJ_TEST_EMULATOR;
  if (!*emulator) {
    execv(path, const_cast<char* const*>(argv));
    return;
  }
  // The emulator is given the program's own argv[0] too (-0), so the program
  // sees the same name as natively.
  std::vector<const char*> args = {emulator, "-0", argv[0], path};
  for (const char* const* a = argv + 1; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  execv(emulator, const_cast<char* const*>(args.data()));
}
