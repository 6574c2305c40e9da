// The band configuration /opt/set/config.txt: calibration and protection
// limits of consecutive frequency segments.
#pragma once
#include <cstdint>

#include "state/works.h"

constexpr const char* kConfigFile = "/opt/set/config.txt";

// Loads the band configuration once at start-up; a missing file leaves it
// empty (the built-in calibration and thresholds then apply). Rows that
// would give no usable calibration or limit are logged with their line
// number and skipped.
void ReadConfigFile(works* w);
// Parses one row text (line end trimmed) into row; returns the count of
// numbers read (0..24), the missing ones read as 0. inPair, when given,
// receives the input calibration pair as read (watts, raw reading).
int ParseConfigRow(const char* line, ConfigRow* row, float inPair[2] = nullptr);
// Index of the row whose segment holds f (start(i) <= f < start(i+1)), -1 none.
int ConfigRowFor(const ConfigRow* rows, int count, uint32_t f);
