// The setup file: any file is read; what is written from it (every key's
// value), read again and written once more, comes out byte for byte the same.
#include "setup/setup.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  FuzzWriteFile(kSetupFile, data, size);
  TestContext first;
  readSetup(first.get());
  writeSetup(first.get());
  const std::string written = FuzzReadFile(kSetupFile);
  TestContext second;
  readSetup(second.get());
  writeSetup(second.get());
  const std::string again = FuzzReadFile(kSetupFile);
  if (written != again) FuzzMismatch("setup values changed between two reads of the written file", written, again);
  return 0;
}
