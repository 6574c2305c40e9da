// Reads of values that the screens show but no table holds (the plot
// reference settings, the tuner trace label). Until it does,
// they live in works->screen.tableSeam; loaders, editors and tests fill them
// through the setters. Each call copies under the seam's lock.
#pragma once
#include <cstdint>

#include "state/screens_types.h"

struct works;

// Plot reference settings (RefLevel dBm, RefPos division, PointDiv dB).
int UiPlotRefLevel(works* w);
int UiPlotRefPos(works* w);
int UiPlotPointDiv(works* w);
void UiSetPlotRef(works* w, int refLevel, int refPos, int pointDiv);

// Trace label of the tuner's network mode shown by the debug line ("" none).
void UiGetTunerDebug(works* w, char out[8]);
void UiSetTunerDebug(works* w, const char* text);
