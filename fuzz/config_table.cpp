// The band configuration: any file is loaded; every row kept is usable.
#include <cmath>

#include "fuzz_support.h"
#include "platform/table_file.h"
#include "tables/config_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  FuzzWriteFile(kConfigFile, data, size);
  TestContext w;
  ReadConfigFile(w.get());
  const TablesState& t = w->tables;
  // The count is checked first because the loop uses it as its bound when indexing configRows.
  if (t.configCount < 0 || t.configCount > kTableRowsUnsized) __builtin_trap();
  for (int i = 0; i < t.configCount; ++i) {
    const ConfigRow& r = t.configRows[i];
    // NaN fails this test as well as both infinities; zero and negative values pass.
    if (!std::isfinite(r.kFwd) || !std::isfinite(r.kRefl) || !std::isfinite(r.kIn) || !std::isfinite(r.kCorr))
      __builtin_trap();
  }
  return 0;
}
