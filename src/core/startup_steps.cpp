#include "core/startup_steps.h"

#include "display/framebuffer.h"
#include "radio/radio_state.h"
#include "tables/fan_table.h"
#include "ui/menu.h"
#include "ui/screens.h"

// The band configuration (ReadConfigFile) comes with its table; until then
// the link uses its built-in calibration.
void StartupReadTables(works*) {}

// The fan table; the filter table (LoadTabFiltri) joins it with its own code.
void StartupReadFanAndFilter(works* w) { ReadVentolaFile(w); }

// The bank tables and tune memories (LoadAllBankTable) come with their
// tables; until then the unit runs with no band rows and no memories.
void StartupLoadBank(works*) {}

// The network settings (ReadLanParam) come with their editor.
void StartupReadLan(works*) {}

void StartupBuildScreens(works* w) {
  InitMenuKelo(w);
  if (!w->fb) return;
  TransceiverParams params{};
  getParameters(&params, w);
  std::lock_guard<std::mutex> lk(w->fb->frameMut);
  LoadButtons(w, params);
}
