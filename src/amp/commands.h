// The controller commands' texts, the replies' bookkeeping and the retry
// rule of the amplifier link (the ring of pending commands is
// ring/cmd_ring.h).
#pragma once
#include <cstddef>

#include "ring/cmd_ring.h"
#include "state/works.h"

// The decoder accepted a reply: producers may wait for a free slot again.
// The first reply accepted on a reopened line ends the link error. Link thread.
void LinkReplyAccepted(works* w);
// Readings older than this (no reply accepted for so long) are stale.
constexpr int64_t kReadingsStale_ms = 1000;
// True while the link runs and no reply has been accepted for more than
// kReadingsStale_ms: the decoded readings are not current. Any thread.
bool ReadingsStale(works* w);
// Records the letters and number of the command about to be sent.
void LastCmdSent(works* w, char l1, char l2, int num);
// The link error 4 with "Err" and the last command's letters (not raised
// again while its hold-off runs).
void LinkRaiseError(works* w);
// Retry rule after a time-out, failed read, refused or unknown reply.
void GestRetrayCMD(works* w);
// Sends the attenuator command of step 0..3 (recorded under num) and waits for its reply.
void SetAttenuatorCMD(works* w, int step, int num);

// Formats the text of a command that needs no tune-word lock; returns its length,
// or -1 for the numbers formatted elsewhere (14-16, 27, 39, 40) or outside the set.
int FormatLinearCmd(works* w, int num, char* out, size_t size);
