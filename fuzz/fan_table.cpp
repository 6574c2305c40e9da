// The fan table: any file is loaded; every row is a finite temperature with a
// speed the fan command can carry, and the speed lookup stays in the table.
#include <cmath>

#include "fuzz_support.h"
#include "platform/table_file.h"
#include "tables/fan_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  FuzzWriteFile(kFanTableFile, data, size);
  TestContext w;
  ReadVentolaFile(w.get());
  const TablesState& t = w->tables;
  const int n = t.fanCount;
  if (n < 0 || n > kTableRowsUnsized) __builtin_trap();
  for (int i = 0; i < n; ++i) {
    const FanRow& r = t.fanRows[i];
    if (!std::isfinite(r.temp_c) || r.speed_pct < 0 || r.speed_pct > 100) __builtin_trap();
  }
  for (double c : {-300.0, -40.0, 0.0, 45.5, 80.0, 125.0, 1e9}) {
    const int s = FanSpeedForTemp(w.get(), c);
    if (s < (n ? 0 : -1) || s > 100) __builtin_trap();
  }
  return 0;
}
