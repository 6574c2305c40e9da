/*
 * Thin wrappers that pass the shared record on to the table, network and screen code, keeping no
 * state of their own.
 */
#include "core/startup_steps.h"

#include "display/framebuffer.h"
#include "state/radio_state.h"
#include "tables/band_table.h"
#include "tables/config_table.h"
#include "tables/fan_table.h"
#include "tables/filter_table.h"
#include "tables/lan_settings.h"
#include "ui/menu.h"
#include "ui/screens.h"

void StartupReadTables(works* w) { ReadConfigFile(w); }

void StartupReadFanAndFilter(works* w) {
  ReadVentolaFile(w);
  LoadTabFiltri(w);
}

void StartupLoadBank(works* w) { LoadAllBankTable(w, w->tables.bank.load()); }

void StartupReadLan(works* w) { ReadLanParam(w); }

void StartupBuildScreens(works* w) {
  InitMenuKelo(w);
  // Without a framebuffer the menus are still set up, but the buttons, drawn under frameMut, are
  // skipped.
  if (!w->fb) return;
  TransceiverParams params{};
  getParameters(&params, w);
  std::lock_guard<std::mutex> lk(w->fb->frameMut);
  LoadButtons(w, params);
}
