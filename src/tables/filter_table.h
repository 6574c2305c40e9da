// The filter table /opt/set/filter.txt: the eight filter paths, the range
// each serves and whether it may be used; the selection for a frequency.
#pragma once
#include "state/works.h"

constexpr const char* kFilterFile = "/opt/set/filter.txt";

// Loads the table once at start-up; every path starts disabled, rows
// missing from the file keep their ranges.
void LoadTabFiltri(works* w);
// Selects the first enabled path whose range holds the working frequency and
// queues "SF" when its mask differs from the one sent last.
void SetFilterFromfreq(works* w);
// Enables (1) or disables (0) the path under the filter screen's cursor,
// selects again and saves the table.
void EnDisFilter(works* w, int value);
// Writes the whole table (header and eight rows) to the file.
void SaveTabFiltri(works* w);
// Copy of row i (0..7); false out of range.
bool FilterRowGet(works* w, int i, FilterRow* out);
// Replaces row i (0..7).
void FilterRowSet(works* w, int i, const FilterRow& row);
