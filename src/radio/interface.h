// The bank's transceiver interface applied to the transceiver links.
#pragma once

struct works;

// Starts and stops the transceiver link and the CAT follower for the current
// interface mode, clears error 8 where the link stops, and tells the
// controller the interface (command 35).
void SetModeWorkIDX(works* w);
