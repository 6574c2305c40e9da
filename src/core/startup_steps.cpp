#include "core/startup_steps.h"

#include "display/framebuffer.h"
#include "radio/radio_state.h"
#include "tables/fan_table.h"
#include "ui/menu.h"
#include "ui/screens.h"

void StartupReadTables(works*) {}

void StartupReadFanAndFilter(works* w) { ReadVentolaFile(w); }

void StartupLoadBank(works*) {}

void StartupReadLan(works*) {}

void StartupBuildScreens(works* w) {
  InitMenuKelo(w);
  if (!w->fb) return;
  TransceiverParams params{};
  getParameters(&params, w);
  std::lock_guard<std::mutex> lk(w->fb->frameMut);
  LoadButtons(w, params);
}
