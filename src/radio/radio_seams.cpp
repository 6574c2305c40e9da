// Wiring of the transceiver link to the remote link.
#include "radio/radio_seams.h"

#include "core/works.h"

// Remote spectrum frame (sendWebSockSpectrumFrame): not built yet; nothing is sent.
void RadioSendSpectrumFrame(works*, const uint8_t*, int) {}

// Remote parameter frame (sendWebSockParamFrame): not built yet; nothing is sent.
void RadioSendParamFrame(works*, const uint8_t*, int) {}
