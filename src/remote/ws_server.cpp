// The server side of the remote link. Several connections go through their
// opening (TLS, the upgrade request, the pass phrase) at once, each with its
// own deadline, all waited on in one poll with the listening socket; the
// first to present the right phrase gets the one session. A stranger can
// therefore hold a slot only until its deadline, never the whole server, and
// one that fails (time-out, malformed opening, wrong or missing phrase)
// counts toward its address's hold-off.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "setup/setup.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/audio.h"
#include "remote/hold_off.h"
#include "remote/messages.h"
#include "remote/remote_conn.h"
#include "remote/remote_tls.h"
#include "remote/ws_link.h"
#include "remote/wsock.h"

using ws::WsConn;

namespace {

constexpr int kAcceptsPerRound = 16;  // newcomers taken before the others are looked at again
constexpr int kReadsPerStep = 16;     // reads of one opening before the others get their turn
constexpr int kOpeningWrite_ms = 100; // the response is small: a peer that takes no bytes is not waited for

const char* const requestHeader[] = {"GET ",
                                     "Host: ",
                                     "Sec-WebSocket-Version: ",
                                     "Sec-WebSocket-Protocol: ",
                                     "Sec-WebSocket-Key: ",
                                     "Connection: keep-alive, Upgrade",
                                     "Upgrade: websocket"};
constexpr const char* keyHeader = "Sec-WebSocket-Key: ";

// ---- one opening ----

enum class Open { kWait, kDone, kEnd, kStrike };  // kStrike: ended, and counted toward the hold-off
enum Stage { kFirst, kTls, kRequest, kPhrase };
// How far an opening has come; the least advanced is dropped first.
enum Progress { kNothing, kBegun, kTlsDone, kAnswered };

struct Opening {
  WsConn c;
  uint32_t addr = 0;
  std::string who;
  uint64_t seq = 0;  // arrival order
  int64_t deadline_ms = 0;
  Stage stage = kFirst;
  int progress = kNothing;
  short events = POLLIN;
  bool more = false;  // bytes may wait inside TLS or the socket: step again before polling
  // the request
  char line[kWsLineMax + 1];
  int lineLen = 0;
  bool firstLine = true;
  int status = 0;
  std::string key;
  // frames before the phrase: only a short text frame is kept whole
  uint8_t head[6];
  size_t headHave = 0, total = 0, got = 0;
  bool isText = false;
  uint8_t text[2 + 4 + 125];
};

Open respond(Opening& o) {
  RemoteConn* c = &o.c.conn;
  const bool ok = ws::send_line(c, "HTTP/1.1 101 Switching Protocols\r\n", kOpeningWrite_ms) &&
                  ws::send_line(c, "Upgrade: websocket\r\n", kOpeningWrite_ms) &&
                  ws::send_line(c, "Connection: Upgrade\r\n", kOpeningWrite_ms) &&
                  ws::send_line(c, "Sec-WebSocket-Accept: " + WsAcceptValue(o.key) + "\r\n", kOpeningWrite_ms) &&
                  ws::send_line(c, "Sec-WebSocket-Protocol: chat\r\n\r\n", kOpeningWrite_ms);
  if (!ok) return Open::kEnd;
  o.stage = kPhrase;
  o.progress = kAnswered;
  o.c.w->remote.isFirst = 1;
  return Open::kWait;
}

// One line of the request (or a part of an overlong one) in o.line.
Open take_line(Opening& o) {
  char* line = o.line;
  const int n = o.lineLen;
  line[n] = 0;
  o.lineLen = 0;
  if (o.firstLine) {
    o.firstLine = false;
    if (!ws::starts(line, "GET ")) {  // junk, another protocol, or TLS to a plain server
      zlog_err("malformed request from %s: it does not begin with GET", o.who.c_str());
      return Open::kStrike;
    }
  }
  if (line[n - 1] != '\n') return Open::kWait;  // part of an overlong line
  zlog_info("Received %d bytes %s", n, line);
  for (const char* h : requestHeader) {
    if (!ws::starts(line, h)) continue;
    ++o.status;
    zlog_info("Caught %s go to status %d/%d\n", h, o.status, 7);
    if (std::strcmp(h, keyHeader) == 0) {
      o.key = line + std::strlen(keyHeader);
      ws::chop_line_end(&o.key);
      zlog_info("Caught key %s", o.key.c_str());
    }
  }
  if (n <= 2) zlog_info("status advanced %d", ++o.status);
  return o.status > 7 ? respond(o) : Open::kWait;
}

// A whole frame before the pass phrase.
Open take_frame(Opening& o) {
  if (o.isText) {
    const int len = o.text[1];
    uint8_t t[125];
    for (int i = 0; i < len; ++i) t[i] = o.text[6 + i] ^ o.text[2 + (i & 3)];
    if (!WsPassPhraseMatches(o.c.w, t, size_t(len))) {
      zlog_err("received pass phrase differs from the configured one");
      return Open::kStrike;
    }
    zlog_info("pass phrase accepted");
    return Open::kDone;
  }
  if (o.head[0] == 0x82) zlog_err("binary message before the pass phrase ignored");
  else if (o.head[0] != 0x81) zlog_err("wrong message type: %x", o.head[0]);
  return Open::kWait;  // a long text frame has no effect
}

// Takes the bytes read so far; those after the pass phrase stay for the session.
Open consume(Opening& o) {
  WsConn& c = o.c;
  while (c.pos < c.len) {
    if (o.stage == kRequest) {
      const char ch = char(c.in[c.pos++]);
      o.line[o.lineLen++] = ch;
      if (ch == '\n' || o.lineLen == kWsLineMax) {
        const Open r = take_line(o);
        if (r != Open::kWait) return r;
      }
      continue;
    }
    if (o.total == 0) {
      o.head[o.headHave++] = c.in[c.pos++];
      const long t = ws::frame_total(o.head, o.headHave, kWsFrameMax);
      if (t < 0) {
        zlog_err("frame refused before the pass phrase: length byte %u", unsigned(o.head[1]));
        return Open::kStrike;
      }
      if (t == 0) continue;
      o.total = size_t(t);
      o.got = o.headHave;
      o.isText = o.head[0] == 0x81 && o.head[1] <= 125;
      if (o.isText) std::memcpy(o.text, o.head, o.headHave);
    } else {
      const size_t take = c.len - c.pos < o.total - o.got ? c.len - c.pos : o.total - o.got;
      if (o.isText) std::memcpy(o.text + o.got, c.in + c.pos, take);
      o.got += take;
      c.pos += take;
    }
    if (o.got == o.total) {
      const Open r = take_frame(o);
      o.total = o.got = o.headHave = 0;
      if (r != Open::kWait) return r;
    }
  }
  return Open::kWait;
}

// Moves an opening on with what its socket has (never waiting).
Open step(Opening& o, SSL_CTX* tls) {
  WsConn& c = o.c;
  o.more = false;
  if (o.stage == kFirst) {
    const ssize_t r = conn_peek(&c.conn);
    if (r == kConnAgain) {
      o.events = POLLIN;
      return Open::kWait;
    }
    if (r <= 0) return Open::kEnd;  // gone before saying anything: nothing held, nothing counted
    o.progress = kBegun;
    if (!tls) {
      o.stage = kRequest;
    } else if (conn_tls_begin(&c.conn, tls, true)) {
      o.stage = kTls;
    } else {
      zlog_err("remote TLS: no session for %s", o.who.c_str());
      return Open::kEnd;
    }
  }
  if (o.stage == kTls) {
    switch (conn_tls_step(&c.conn)) {
      case kConnDone:
        o.stage = kRequest;
        o.progress = kTlsDone;
        break;
      case kConnWantRead: o.events = POLLIN; return Open::kWait;
      case kConnWantWrite: o.events = POLLOUT; return Open::kWait;
      default:
        zlog_err("remote TLS handshake with %s failed: %s", o.who.c_str(), conn_tls_error().c_str());
        return Open::kStrike;
    }
  }
  for (int i = 0; i < kReadsPerStep; ++i) {
    if (c.pos == c.len) {
      const ssize_t n = conn_read(&c.conn, c.in, sizeof c.in);
      if (n == kConnAgain) {
        o.events = conn_read_events(&c.conn);
        o.more = conn_has_pending(&c.conn);
        return Open::kWait;
      }
      if (n <= 0) {
        if (o.stage == kPhrase) {
          zlog_err("no pass phrase received");
          return Open::kStrike;
        }
        zlog_err("TCP read error %d", n == 0 ? 0 : errno);
        return Open::kEnd;
      }
      c.pos = 0;
      c.len = size_t(n);
    }
    const Open r = consume(o);
    if (r != Open::kWait) return r;
  }
  o.more = true;
  o.events = POLLIN;
  return Open::kWait;
}

// An opening whose deadline has passed: logged, and counted.
Open expire(const Opening& o, bool tls, int allowed_ms) {
  if (o.stage == kPhrase) zlog_err("no pass phrase received");
  else if (tls && o.stage != kRequest)
    zlog_err("remote TLS handshake with %s failed: no answer within %d ms", o.who.c_str(), allowed_ms);
  else zlog_err("handshake with %s not done within %d ms", o.who.c_str(), allowed_ms);
  return Open::kStrike;
}

// The session of a peer whose phrase was accepted, until its connection ends.
void run_session(works* w, WsConn& c, RemoteRx* rx) {
  ws::publish_connection(w, &c.conn);
  w->remote.isFirst = 2;
  // Counted before the flag rises: whoever sees it connected sees the session too.
  w->remote.sessions.fetch_add(1);
  {
    std::lock_guard<std::mutex> lk(*w->remote.wsServerMut);
    w->remote.connected = 1;
    ztrace("connected\n");
    sleep_ms(1);
  }
  AudioConnectionChanged(w);
  zlog_info("Receiving data");
  static thread_local uint8_t buf[kWsFrameMax];
  for (;;) {
    const int n = ws::read_frame(c, buf, sizeof buf, -1);
    if (n < 0) return;
    if (buf[0] == 0x81) continue;  // "XY" positions and any other text: no effect
    if (buf[0] == 0x82) {
      if (RemoteHandleBinary(w, rx, buf, size_t(n)) < 0) return;
    } else {
      zlog_err("wrong message type: %x", buf[0]);
    }
  }
}

// ---- the server ----

struct Server {
  works* w = nullptr;
  int ls = -1;
  SSL_CTX* tls = nullptr;
  int allowed_ms = kWsOpening_ms;  // from accept to the pass phrase
  uint64_t arrivals = 0;
  HoldSlot holds[kHoldSlots];
  std::unique_ptr<Opening> open[kWsOpenings];
  std::unique_ptr<RemoteRx> rx;
  ws::Notice heldOff, busy, dropped;
  ws::Notice arrived{20}, ended{20};  // one a connection in normal use; a flood is not written out whole
};

// isFirst once an opening has gone: 1 while another waits for its phrase.
void recount_answered(Server& s) {
  int answered = 0;
  for (const auto& o : s.open)
    if (o && o->progress == kAnswered) answered = 1;
  s.w->remote.isFirst = answered;
}

// Closes an opening that ended by itself (kEnd, kStrike).
void end_opening(Server& s, int k, Open r) {
  Opening& o = *s.open[k];
  if (r == Open::kStrike) {
    s.w->remote.turnedAway.fetch_add(1);
    hold_wrong(s.holds, o.addr, clock_ms(), s.w->remote.holdoff_ms.load());
  }
  conn_close(&o.c.conn);
  ws::notice(&s.ended, "TCP exiting");
  ws::notice(&s.ended, "TCP closed");
  s.open[k].reset();
  recount_answered(s);
}

// Closes an opening to make room, or because another got the session; not
// counted toward the hold-off (the peer may have done nothing wrong).
void drop(Server& s, int k, const char* why) {
  s.w->remote.turnedAway.fetch_add(1);
  ws::notice(&s.dropped, "Dropped %s: %s", s.open[k]->who.c_str(), why);
  conn_close(&s.open[k]->c.conn);
  s.open[k].reset();
  recount_answered(s);
}

bool less_advanced(const Opening& a, const Opening& b) {
  return a.progress < b.progress || (a.progress == b.progress && a.seq < b.seq);
}

// A free slot for a newcomer from addr: an address already holding its share
// gives up its own least advanced opening; when all are taken, the least
// advanced (the oldest of them) of all goes.
int place(Server& s, uint32_t addr) {
  int mine = 0, free = -1;
  for (int k = 0; k < kWsOpenings; ++k) {
    if (!s.open[k]) {
      if (free < 0) free = k;
    } else if (s.open[k]->addr == addr) {
      ++mine;
    }
  }
  const bool own = mine >= kWsOpeningsPerAddr;
  if (!own && free >= 0) return free;
  // Bytes that came since the last round count: a peer that has spoken is
  // never taken for a silent one (a flood of newcomers can arrive before the
  // round that would step it).
  for (int k = 0; k < kWsOpenings; ++k)
    if (s.open[k] && s.open[k]->progress == kNothing && conn_peek(&s.open[k]->c.conn) > 0)
      s.open[k]->progress = kBegun;
  int v = -1;
  for (int k = 0; k < kWsOpenings; ++k)
    if (s.open[k] && (!own || s.open[k]->addr == addr) && (v < 0 || less_advanced(*s.open[k], *s.open[v]))) v = k;
  drop(s, v, own ? "its address holds enough openings" : "every opening slot is taken");
  return v;
}

// Takes the peers waiting on the listening socket: the slot of one whose
// opening completed at once, -1 none, -2 the socket failed.
int take_newcomers(Server& s) {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    sockaddr_in peer{};
    socklen_t pl = sizeof peer;
    const int fd = accept4(s.ls, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
      // A peer that gave up before it was taken: the server goes on.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      zlog_err("Accept-ing error %d", errno);
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ws::nap(s.w, 100);  // descriptors running out for a moment
        return -1;
      }
      return -2;
    }
    const uint32_t ip = peer.sin_addr.s_addr;
    if (hold_active(s.holds, ip, clock_ms())) {
      ::close(fd);
      s.w->remote.turnedAway.fetch_add(1);
      ws::notice(&s.heldOff, "Refused %s: too many failed openings, waiting", ws::addr_text(ip).c_str());
      continue;
    }
    const int k = place(s, ip);
    auto o = std::make_unique<Opening>();
    o->c.w = s.w;
    o->c.server = true;
    o->addr = ip;
    o->who = ws::addr_text(ip);
    o->seq = ++s.arrivals;
    o->deadline_ms = clock_ms() + s.allowed_ms;
    ws::notice(&s.arrived, "Connected by %s", o->who.c_str());
    ws::tune_socket(fd);
    conn_plain(&o->c.conn, fd);
    s.open[k] = std::move(o);
    const Open r = step(*s.open[k], s.tls);  // its first bytes may be there already
    if (r == Open::kDone) return k;
    if (r != Open::kWait) end_opening(s, k, r);
  }
  return -1;
}

// Refuses the peers arriving while a session runs (one at a time per unit).
void refuse_arriving(void* arg) {
  Server& s = *static_cast<Server*>(arg);
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    sockaddr_in a{};
    socklen_t al = sizeof a;
    const int fd = accept4(s.ls, reinterpret_cast<sockaddr*>(&a), &al, SOCK_CLOEXEC);
    if (fd < 0) return;
    ::close(fd);
    s.w->remote.turnedAway.fetch_add(1);
    ws::notice(&s.busy, "Refused %s: a peer is connected", ws::addr_text(a.sin_addr.s_addr).c_str());
  }
}

// Gives the session to the opening in slot k; the others are closed.
void serve(Server& s, int k) {
  works* w = s.w;
  std::unique_ptr<Opening> o = std::move(s.open[k]);
  for (int j = 0; j < kWsOpenings; ++j)
    if (s.open[j]) drop(s, j, "a peer is connected");
  hold_clear(s.holds, o->addr);
  o->c.listenFd = s.ls;
  o->c.refuse = refuse_arriving;
  o->c.refuseArg = &s;
  run_session(w, o->c, s.rx.get());
  zlog_info("TCP exiting");
  ws::close_connection(w, &o->c.conn);
  w->remote.isFirst = 0;
  zlog_info("TCP closed");
}

// One wait on the listening socket and every opening, then what it brought.
// false when the listening socket failed.
bool serve_round(Server& s) {
  pollfd p[1 + kWsOpenings];
  int slot[1 + kWsOpenings];
  p[0] = {s.ls, POLLIN, 0};
  int np = 1;
  int64_t now = clock_ms();
  int64_t wait = ws::kSlice_ms;
  for (int k = 0; k < kWsOpenings; ++k) {
    const Opening* o = s.open[k].get();
    if (!o) continue;
    p[np] = {o->c.conn.fd, o->events, 0};
    slot[np++] = k;
    const int64_t left = o->more ? 0 : o->deadline_ms - now;
    if (left < wait) wait = left < 0 ? 0 : left;
  }
  const int r = poll(p, nfds_t(np), int(wait));
  if (r < 0 && errno != EINTR) {
    zlog_err("Accept-ing error %d", errno);
    return false;
  }
  int ready = -1;  // the opening that presented the phrase
  for (int i = 1; i < np && ready < 0; ++i) {
    const int k = slot[i];
    if (!s.open[k] || !(p[i].revents || s.open[k]->more)) continue;
    const Open res = step(*s.open[k], s.tls);
    if (res == Open::kDone) ready = k;
    else if (res != Open::kWait) end_opening(s, k, res);
  }
  now = clock_ms();
  for (int k = 0; k < kWsOpenings && ready < 0; ++k)
    if (s.open[k] && now >= s.open[k]->deadline_ms) end_opening(s, k, expire(*s.open[k], s.tls, s.allowed_ms));
  if (ready < 0 && r > 0 && (p[0].revents & POLLIN)) {
    ready = take_newcomers(s);
    if (ready == -2) return false;
  }
  if (ready >= 0) serve(s, ready);
  return true;
}

struct ServerCtxFree {
  void operator()(SSL_CTX* c) const { TlsFreeContext(c); }
};

}  // namespace

void Wsocket(works* w) {
  const int port = w->remote.tcpPort.load();
  zlog_info("Wsocket on port %d mode %c", port, SetupFlag(w, SP_WebSocket));
  ztrace("wsocket\n");
  std::unique_ptr<SSL_CTX, ServerCtxFree> tls;
  if (w->remote.tls.load()) {
    // Never the plain dialect instead: without its key the server takes no one.
    tls.reset(TlsServerContext(w));
    if (!tls) {
      zlog_err("remote TLS: the server has no key; it takes no remote connections");
      return;
    }
  }
  if (!ws::nap(w, w->remote.retryWait_ms.load())) return;
  const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (ls < 0) {
    zlog_err("Socket open error %d", errno);
    return;
  }
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(uint16_t(port));
  if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    zlog_err("Binding error %d", errno);
    ::close(ls);
    return;
  }
  // A queue of more than one: a stranger reconnecting at once must not keep
  // the client's connection from being queued at all.
  if (listen(ls, kWsBacklog) != 0) {
    zlog_err("Listening error %d", errno);
    ::close(ls);
    return;
  }
  socklen_t al = sizeof addr;
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &al);
  w->remote.listenPort = ntohs(addr.sin_port);
  zlog_info("Listening on port %d", int(w->remote.listenPort.load()));

  auto s = std::make_unique<Server>();
  s->w = w;
  s->ls = ls;
  s->tls = tls.get();
  s->allowed_ms = kWsOpening_ms + (tls ? kWsOpeningTls_ms : 0);
  s->rx = std::make_unique<RemoteRx>();
  s->rx->server = true;
  ws::set_connected(w, 0);
  w->remote.isFirst = 0;
  while (ws::keep(w) && serve_round(*s)) {
  }
  for (auto& o : s->open)
    if (o) conn_close(&o->c.conn);
  ws::set_connected(w, 0);
  ::close(ls);
  w->remote.listenPort = 0;
}

int WsServeConnection(works* w, int fd) {
  auto rx = std::make_unique<RemoteRx>();
  rx->server = true;
  auto o = std::make_unique<Opening>();
  o->c.w = w;
  o->c.server = true;
  o->who = "the peer";
  conn_plain(&o->c.conn, fd);
  w->remote.isFirst = 0;
  o->deadline_ms = clock_ms() + kWsOpening_ms;
  Open r;
  for (;;) {
    r = step(*o, nullptr);
    if (r != Open::kWait) break;
    const int64_t left = o->deadline_ms - clock_ms();
    if (!ws::keep(w)) {
      r = Open::kEnd;
      break;
    }
    if (left <= 0) {
      r = expire(*o, false, kWsOpening_ms);
      break;
    }
    if (o->more) continue;
    pollfd p{fd, o->events, 0};
    poll(&p, 1, int(left < ws::kSlice_ms ? left : ws::kSlice_ms));
  }
  if (r == Open::kDone) run_session(w, o->c, rx.get());
  ws::set_connected(w, 0);
  {
    std::lock_guard<std::mutex> lk(*w->remote.wsSendMut);
    if (w->remote.link == &o->c.conn) w->remote.link = nullptr;
    w->remote.sockFD = -1;
  }
  w->remote.isFirst = 0;
  return r == Open::kStrike ? 1 : 0;
}
