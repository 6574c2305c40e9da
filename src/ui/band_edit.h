// The band-table cell editor of the bank menu.
#pragma once
#include "state/works.h"

// Changes the cell at the band-table row and column cursors (antEditIdx[0],
// antEditIdx[1]) of the working table, direction 0 up, 1 down. The change
// stays in memory until the table is saved.
void ModifytabAntenna(works* w, int direction);
