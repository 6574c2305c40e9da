// A tune memory file: any file is loaded into an antenna's memory; the memory
// written from it, loaded and written again, is the same.
#include "fuzz_support.h"
#include "tuner/tune_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  const std::string path = AtuFileName(1, 0);
  FuzzWriteFile(path.c_str(), data, size);
  TestContext first;
  LoadTabAtu(first.get(), 1, 0);
  SaveTabAtu(first.get(), 1, 0);
  const std::string written = FuzzReadFile(path.c_str());
  TestContext second;
  LoadTabAtu(second.get(), 1, 0);
  SaveTabAtu(second.get(), 1, 0);
  const std::string again = FuzzReadFile(path.c_str());
  if (written != again) FuzzMismatch("tune memory changed between two reads of the written file", written, again);
  return 0;
}
