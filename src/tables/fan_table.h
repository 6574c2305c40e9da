// The fan table /opt/set/ventola.txt: heat-sink temperature rows and fan speeds.
#pragma once
#include "state/works.h"

constexpr const char* kFanTableFile = "/opt/set/ventola.txt";

// Loads the fan table (once, at start-up); a missing file leaves it empty.
void ReadVentolaFile(works* w);
// Parses one row text (line end already trimmed) into a fan row.
FanRow ParseVentolaRow(const char* line);
// Speed for a temperature: the row whose range holds it; below the first row the
// first row's speed, at and above the last row the last row's. -1 with no table.
int FanSpeedForTemp(const works* w, double temp_c);
// Temperature of the first row with that speed, 0.0 when no row has it.
double FanTempForSpeed(const works* w, int speed_pct);
