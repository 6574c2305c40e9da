// Reads of tables that the screens show but the table subsystem does not hold
// yet (network addresses, plot reference settings, the tuner trace label). Until it does,
// they live in works->screen.tableSeam; loaders, editors and tests fill them
// through the setters. Each call copies under the seam's lock.
#pragma once
#include <cstdint>

#include "ui/screens_types.h"

struct works;

// Network address which (0 IP, 1 netmask, 2 gateway, 3 DNS) in its 4-byte form.
void UiGetLanAddress(works* w, int which, uint8_t out[4]);
void UiSetLanAddress(works* w, int which, const uint8_t in[4]);
// Text form of address which as read at start-up ("" when absent).
void UiGetLanText(works* w, int which, char out[32]);
void UiSetLanText(works* w, int which, const char* text);
// The editor cursor (CntIP, CntNetMask, CntGateway, CntDNS) of an address, 0..3.
int UiLanCursor(int which);

// Plot reference settings (RefLevel dBm, RefPos division, PointDiv dB).
int UiPlotRefLevel(works* w);
int UiPlotRefPos(works* w);
int UiPlotPointDiv(works* w);
void UiSetPlotRef(works* w, int refLevel, int refPos, int pointDiv);

// Trace label of the tuner's network mode shown by the debug line ("" none).
void UiGetTunerDebug(works* w, char out[8]);
void UiSetTunerDebug(works* w, const char* text);
