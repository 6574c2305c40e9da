#include "ampctl/ampctl_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ampctl/ampctl_proto.h"
#include "threads/threads.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/settings.h"

namespace {

// Longest wait of one poll: how soon a stop request or the end of the run is seen.
constexpr int kPollSlice_ms = 250;
// After a failed accept the listener rests this long, so a connection that
// cannot be taken does not wake the loop over and over.
constexpr int kAcceptRest_ms = 1000;

struct Client {
  int fd = -1;
  char in[kAmpctlLineMax];                         // the line being received
  int inLen = 0;
  std::string out;                                 // answers not yet written
  int64_t lastHeard_ms = 0;                        // monotonic time of the last bytes received
};

void drop(Client* c, const char* why) {
  ztrace("ampctl: client %d ended (%s)\n", c->fd, why);
  close(c->fd);
  c->fd = -1;
  c->inLen = 0;
  c->out.clear();
}

// Writes what the socket takes now; false when the client is gone.
bool flush(Client* c) {
  while (!c->out.empty()) {
    ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c->out.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

// Reads what has arrived and answers every whole line; false ends the client
// (closed, failed, an over-long line or a quit).
bool receive(works* w, Client* c, AmpctlSession* s, const char** why) {
  char buf[1024];
  ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0) return *why = "closed", false;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    return *why = "read failed", false;
  }
  c->lastHeard_ms = clock_ms();
  AmpctlReply reply;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] != '\n') {
      if (c->inLen == kAmpctlLineMax) return *why = "line too long", false;
      c->in[c->inLen++] = buf[i];
      continue;
    }
    AmpctlAnswer(w, std::string_view(c->in, size_t(c->inLen)), s, &reply);
    c->inLen = 0;
    if (reply.close) return *why = "quit", false;
    c->out.append(reply.text, size_t(reply.len));
    if (c->out.size() > size_t(kAmpctlOutMax)) return *why = "not reading its answers", false;
  }
  return true;
}

// Accepts one waiting connection. With every place taken, the client idle
// longest gives its place when idle over kAmpctlEvictIdle_ms; else the
// newcomer is refused.
// False when accepting failed for a reason that waiting on it will not mend
// at once (no descriptors left, no memory).
bool accept_one(int listenFd, Client* clients) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
  const int64_t now = clock_ms();
  Client* place = nullptr;
  Client* idlest = nullptr;
  for (int i = 0; i < kAmpctlMaxClients && !place; ++i) {
    Client& c = clients[i];
    if (c.fd < 0) place = &c;
    else if (!idlest || c.lastHeard_ms < idlest->lastHeard_ms) idlest = &c;
  }
  // All places taken: clients that keep a line open with a rare keep-alive
  // must not lock a newcomer out, so the one idle longest gives way.
  if (!place && idlest && now - idlest->lastHeard_ms > kAmpctlEvictIdle_ms) {
    drop(idlest, "idle longest, its place taken by a new client");
    place = idlest;
  }
  if (!place) {
    ztrace("ampctl: client refused, %d already connected\n", kAmpctlMaxClients);
    close(fd);
    return true;
  }
  place->fd = fd;
  place->inLen = 0;
  place->out.clear();
  place->lastHeard_ms = now;
  ztrace("ampctl: client %d connected\n", fd);
  return true;
}

}  // namespace

int AmpctlListen(const char* addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1) {
    zlog_err("ampctl: bad listen address %s", addr);
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    zlog_err("ampctl: socket failed: %s", strerror(errno));
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, kAmpctlMaxClients) != 0) {
    zlog_err("ampctl: can't listen on %s:%u: %s", addr, unsigned(port), strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t AmpctlBoundPort(int listenFd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

void AmpctlServe(works* w, int listenFd, const AmpctlOptions& opt) {
  Client clients[kAmpctlMaxClients];
  AmpctlSession session;
  session.control = opt.control;
  int64_t listenRestUntil_ms = 0;
  while (ThreadKeepRunning(w, TH_AMPCTL)) {
    pollfd pf[kAmpctlMaxClients + 1];
    int who[kAmpctlMaxClients + 1];  // client index of each entry after the listener's
    int n = 0;
    const int64_t now = clock_ms();
    pf[n] = {now >= listenRestUntil_ms ? listenFd : -1, POLLIN, 0};  // a negative descriptor is skipped
    who[n++] = -1;
    int64_t wait_ms = kPollSlice_ms;
    for (int i = 0; i < kAmpctlMaxClients; ++i) {
      Client& c = clients[i];
      if (c.fd < 0) continue;
      const int64_t left = c.lastHeard_ms + opt.idle_ms - now;
      if (left < wait_ms) wait_ms = left < 0 ? 0 : left;
      pf[n] = {c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0};
      who[n++] = i;
    }
    if (poll(pf, nfds_t(n), int(wait_ms)) < 0 && errno != EINTR) {
      zlog_err("ampctl: poll failed: %s", strerror(errno));
      break;
    }
    // Clients first: one that has just left frees its place for a newcomer
    // waiting in the same round.
    for (int k = 1; k < n; ++k) {
      if (!pf[k].revents) continue;
      Client& c = clients[who[k]];
      const char* why = "hung up";
      bool ok = true;
      if (pf[k].revents & (POLLIN | POLLHUP | POLLERR)) ok = receive(w, &c, &session, &why);
      if (ok && !c.out.empty() && !flush(&c)) ok = false, why = "write failed";
      if (!ok) drop(&c, why);
    }
    if (pf[0].revents && !accept_one(listenFd, clients)) {
      zlog_err("ampctl: accept failed: %s", strerror(errno));
      listenRestUntil_ms = clock_ms() + kAcceptRest_ms;
    }
    const int64_t after = clock_ms();
    for (Client& c : clients)
      if (c.fd >= 0 && after - c.lastHeard_ms >= opt.idle_ms) drop(&c, "silent");
  }
  for (Client& c : clients)
    if (c.fd >= 0) drop(&c, "port closing");
}

void AmpctlThread(works* w) {
  const PlatSettings s = plat_settings();
  int fd = AmpctlListen(s.ampctl_bind.c_str(), s.ampctl_port);
  if (fd < 0) return;
  zlog_info("ampctl port listening on %s:%u%s", s.ampctl_bind.c_str(), unsigned(s.ampctl_port),
            s.ampctl_control ? " (control on)" : "");
  AmpctlOptions opt;
  opt.control = s.ampctl_control;
  AmpctlServe(w, fd, opt);
  close(fd);
}
