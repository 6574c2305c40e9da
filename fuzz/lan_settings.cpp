// The network settings file: any file is read; saving rewrites only the
// unit's address lines, so the file saved from it, read and saved again, is
// the same, and what was read from the saved file is what was saved.
#include <cstring>

#include "fuzz_support.h"
#include "platform/command.h"
#include "tables/lan_settings.h"

namespace {
std::string Addresses(works* w) {
  std::string s;
  for (int i = 0; i < kLanItems; ++i) {
    uint8_t a[4];
    LanGetAddress(w, i, a);
    s.append(reinterpret_cast<const char*>(a), 4);
  }
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  cmd_clear_recorded();
  FuzzWriteFile(kLanFile, data, size);
  TestContext first;
  if (ReadLanParam(first.get()) != 0) return 0;
  if (SaveLanParam(first.get()) < 0) return 0;
  const std::string written = FuzzReadFile(kLanFile);
  TestContext second;
  if (ReadLanParam(second.get()) != 0) FuzzMismatch("the saved network file cannot be read", written, "");
  if (Addresses(first.get()) != Addresses(second.get()))
    FuzzMismatch("addresses read back differ from the saved ones", written, "");
  SaveLanParam(second.get());
  const std::string again = FuzzReadFile(kLanFile);
  if (written != again) FuzzMismatch("network file changed between two saves", written, again);
  return 0;
}
