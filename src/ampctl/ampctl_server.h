// The amplifier control port for station software: a TCP listener that
// serves a few clients in one poll() loop, speaking ampctld's protocol.
// Clients only read the shared record, so none can slow the link or the
// refresh loop.
#pragma once
#include <cstdint>

struct works;

constexpr int kAmpctlMaxClients = 4;               // a further client is refused, unless one is idle:
constexpr int kAmpctlEvictIdle_ms = 10000;         // a newcomer takes the place of the client idle longest, past this
constexpr int kAmpctlLineMax = 256;                // a longer line ends its client
constexpr int kAmpctlIdle_ms = 60000;              // a client silent this long is ended
constexpr int kAmpctlOutMax = 16384;               // answers held for a client that does not read

struct AmpctlOptions {
  int idle_ms = kAmpctlIdle_ms;
  bool control = false;                            // set_powerstat allowed
};

// Opens the listening socket on an IPv4 address and port (0: any free one).
// Returns the descriptor, or -1 with the reason logged.
int AmpctlListen(const char* addr, uint16_t port);
// The port a listening socket is bound to, 0 when unknown.
uint16_t AmpctlBoundPort(int listenFd);
// Serves clients on listenFd until the port's thread is asked to stop or the
// program ends; closes every client before returning (not listenFd).
void AmpctlServe(works* w, int listenFd, const AmpctlOptions& opt);
// Thread entry: listens on the platform settings' address and port and serves.
void AmpctlThread(works* w);
