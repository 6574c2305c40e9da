// The points where the transceiver link reaches the remote link, which is
// built elsewhere: the spectrum and parameter frames sent to a connected peer.
#pragma once
#include <cstdint>

struct works;

// Sends a spectrum line of count bytes as a spectrum frame ("SP").
void RadioSendSpectrumFrame(works* w, const uint8_t* bytes, int count);
// Sends a raw parameter block of count bytes as a parameter frame ("PA").
void RadioSendParamFrame(works* w, const uint8_t* bytes, int count);
