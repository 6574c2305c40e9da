// The filter table: any file is loaded; the table written from it, loaded
// and written again, comes out byte for byte the same.
#include "fuzz_support.h"
#include "tables/filter_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  FuzzWriteFile(kFilterFile, data, size);
  TestContext first;
  LoadTabFiltri(first.get());
  SaveTabFiltri(first.get());
  const std::string written = FuzzReadFile(kFilterFile);
  TestContext second;
  LoadTabFiltri(second.get());
  SaveTabFiltri(second.get());
  const std::string again = FuzzReadFile(kFilterFile);
  if (written != again) FuzzMismatch("filter table changed between two reads of the written file", written, again);
  return 0;
}
