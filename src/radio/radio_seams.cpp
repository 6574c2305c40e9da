// Wiring of the transceiver link to the remote link.
#include "radio/radio_seams.h"

#include "state/works.h"
#include "remote/messages.h"

// Spectrum line to the connected peer, in chunks.
void RadioSendSpectrumFrame(works* w, const uint8_t* bytes, int count) { sendWebSockSerSpectrFrame(w, bytes, count); }

// Parameter block to the connected peer.
void RadioSendParamFrame(works* w, const uint8_t* bytes, int count) { sendWebSockSerParFrame(w, bytes, count); }
