// The CAT bridge: every ';'-ended command read from the local CAT port goes
// to the peer as a "CA" message; every "CA" message from the peer is written
// to the port. ExitCAT closes the port and reports the bridge's failure.
#pragma once
#include <cstdint>

struct works;

constexpr int kCatCmdMax = 200;                  // command bytes collected before a ';'
constexpr int kCatWait_ms = 100;                 // how soon a cleared EnableCAT is noticed
constexpr long kCatNoPort = -2;                  // CatPortWrite: the bridge has no port

// Thread entry: finds the CAT port, then forwards its commands while EnableCAT is '1'.
void Cat(works* w);
// Closes the CAT port once, raises error 20, sets the remote-error flag and clears EnableCAT.
void ExitCAT(works* w);
// Forwards commands from the open CAT port until EnableCAT is cleared or the
// port fails; 0 when stopped by the enable, -1 on a port failure.
int CatForward(works* w);
// Writes a peer's command to the CAT port under the port lock; the bytes
// written (0 for an empty command), -1 when the port failed, kCatNoPort
// when it is not open.
long CatPortWrite(works* w, const uint8_t* bytes, int n);
