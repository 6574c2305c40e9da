// The controller's serial line: opening it, sending framed commands and
// collecting framed replies.
#pragma once
#include <cstddef>

#include "core/works.h"

// Receive buffer of the link thread: bytes of one reply up to its ';'.
struct LinkRx {
  char buf[kLinkRxSize + 1];                       // terminated after the last byte
  int len = 0;
};

// Opens and configures the line named by LinPort; 0 on success. On failure the
// fatal link code and its message are set and linFD stays -1.
int OpenLinear(works* w);
// Sends one command framed with its two check digits; returns the last write's
// result (-1 on failure or with no descriptor). Resets the reply time-out.
long writeLinearPort(int fd, const char* msg, size_t len, works* w);
// One step of the reply wait: takes the bytes waiting (up to a reply's end);
// on a complete frame moves the link to the decode state, on silence or a
// failed read applies the retry rule. Waits on the line while it is silent.
void LinkRxStep(works* w, LinkRx* rx);
// Adds one received byte; true when it completed a frame (decode state set).
bool LinkRxByte(works* w, LinkRx* rx, char c);
