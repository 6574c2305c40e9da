// The controller's serial line: opening it, sending framed commands and
// collecting framed replies.
#pragma once
#include <cstddef>
#include <string>

#include "state/works.h"

// Receive buffer of the link thread: bytes of one reply up to its ';'.
struct LinkRx {
  char buf[kLinkRxSize + 1];                       // terminated after the last byte
  int len = 0;
};

// Opens and configures the line named by LinPort; 0 on success. On failure the
// fatal link code and its message are set and linFD stays -1.
int OpenLinear(works* w);
// The device named by LinPort (its default when the setup leaves it empty).
std::string LinkDeviceName(works* w);
// Opens a device and sets it up as the controller's line, input discarded:
// 0 and *fd on success, 1 when it cannot be opened, 2 when it cannot be set up.
int LinkOpenLine(const char* dev, int* fd);

// Whether the line has gone, from the events of its poll and, with POLLIN,
// what the read gave (bytes or -1 and its errno): the reason's words, or
// nullptr when it has not (bytes, nothing, or a failure worth a retry).
const char* LinkLineGone(short revents, long got, int err);
// The line has hung up (a read of 0, EIO, POLLHUP) or stayed silent past the
// link error: it is closed, the link error raised, and the link thread
// reopens it about once a second. A command waiting for its reply is queued
// again; the ring keeps everything pending.
void LinkLineLost(works* w, const char* why);
// One step while the line is lost: waits (in short slices, so that a stop is
// seen) until the next attempt is due on the monotonic clock, then tries to
// open and set up the line; once open, the start-up list goes out first and
// the status poll starts again.
void LinkReopenStep(works* w, LinkRx* rx);
// The first reply accepted on a reopened line: the link error ends.
void LinkLineBack(works* w);
// Sends one command framed with its two check digits; returns the last write's
// result (-1 on failure or with no descriptor). Resets the reply time-out.
long writeLinearPort(int fd, const char* msg, size_t len, works* w);
// One step of the reply wait: takes the bytes waiting (up to a reply's end);
// on a complete frame moves the link to the decode state, on silence or a
// failed read applies the retry rule. Waits on the line while it is silent.
void LinkRxStep(works* w, LinkRx* rx);
// Adds one received byte; true when it completed a frame (decode state set).
bool LinkRxByte(works* w, LinkRx* rx, char c);
