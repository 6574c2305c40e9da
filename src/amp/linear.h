// The amplifier link thread: one command and one reply at a time, driven by
// the link state.
#pragma once
#include "amp/link_port.h"
#include "state/works.h"

// Thread entry: opens the line, then runs the link until the program stops
// or a newer link thread replaces this one.
void Linear(works* w);
// One pass of the link state machine (send, one reply-wait step, or decode).
void LinearStep(works* w, LinkRx* rx);
