#include "core/startup_steps.h"

#include "tables/fan_table.h"

void StartupReadTables(works*) {}

void StartupReadFanAndFilter(works* w) { ReadVentolaFile(w); }

void StartupLoadBank(works*) {}

void StartupReadLan(works*) {}

void StartupBuildScreens(works*) {}
