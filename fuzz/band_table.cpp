// A bank's band table: any file is loaded as the working table of its bank;
// the table written from it, loaded and written again, is the same.
#include "fuzz_support.h"
#include "tables/band_table.h"
#include "tables/bank_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  const std::string path = BankTableFileName(1);
  FuzzWriteFile(path.c_str(), data, size);
  TestContext w;
  LoadTabConfig(w.get(), 1);
  for (int i = 0; i < BandRowCount(w.get()); ++i) {
    BandRow r;
    if (!BandRowGet(w.get(), i, &r) || r.antenna > 3 || r.attStep > 3 || r.name[sizeof r.name - 1] != 0)
      __builtin_trap();
  }
  BandTable t;
  ReadBandTableFile(1, &t);
  WriteBandTableFile(1, t);
  const std::string written = FuzzReadFile(path.c_str());
  ReadBandTableFile(1, &t);
  WriteBandTableFile(1, t);
  const std::string again = FuzzReadFile(path.c_str());
  if (written != again) FuzzMismatch("band table changed between two reads of the written file", written, again);
  return 0;
}
