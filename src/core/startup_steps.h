// Start-up steps that belong to other subsystems, gathered so start-up reads
// in order; each calls its subsystem once that subsystem exists.
#pragma once
#include "state/works.h"

void StartupReadTables(works* w);        // band configuration
void StartupReadFanAndFilter(works* w);  // fan table, filter table
void StartupLoadBank(works* w);          // bank tables and tune memories of the bank
void StartupReadLan(works* w);           // network settings
void StartupBuildScreens(works* w);      // menus and the first screen
