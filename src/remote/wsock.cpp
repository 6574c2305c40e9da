#include "remote/wsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/audio.h"
#include "remote/messages.h"
#include "remote/remote_conn.h"
#include "remote/remote_tls.h"

namespace {

constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int kSlice_ms = 200;     // how soon a stop is noticed while waiting
constexpr int kHoldSlots = 32;     // addresses remembered for the wrong-phrase hold-off

const char* const requestHeader[] = {"GET ",
                                     "Host: ",
                                     "Sec-WebSocket-Version: ",
                                     "Sec-WebSocket-Protocol: ",
                                     "Sec-WebSocket-Key: ",
                                     "Connection: keep-alive, Upgrade",
                                     "Upgrade: websocket"};
constexpr const char* keyHeader = "Sec-WebSocket-Key: ";
const char* const responseHeader[] = {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                                      "Connection: Upgrade", "Sec-WebSocket-Accept:",
                                      "Sec-WebSocket-Protocol: chat"};
constexpr const char* recKeyHeader = "Sec-WebSocket-Accept: ";

// Wrong pass phrases of one address, and until when it waits.
struct HoldSlot {
  uint32_t addr = 0;
  int wrong = 0;
  int64_t until_ms = 0;
  int64_t last_ms = -1;  // -1 free
};

// One connection being read: its socket and what came ahead of the reader.
struct WsConn {
  works* w = nullptr;
  bool server = false;
  RemoteConn conn;       // plain or TLS; every read and write goes through it
  int listenFd = -1;     // server: second peers are refused while waiting
  uint8_t in[4096];
  size_t pos = 0, len = 0;
};

bool keep(const works* w) { return ThreadKeepRunning(w, TH_WSOCK); }

// Sleeps up to ms in slices, ending early when the thread must stop.
bool nap(const works* w, int ms) {
  for (int left = ms; left > 0 && keep(w); left -= kSlice_ms) sleep_ms(left < kSlice_ms ? left : kSlice_ms);
  return keep(w);
}

bool starts(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// Removes a trailing carriage return or line feed, twice.
void chop_line_end(std::string* s) {
  for (int i = 0; i < 2; ++i)
    if (!s->empty() && (s->back() == '\r' || s->back() == '\n')) s->pop_back();
}

std::string base64(const uint8_t* bytes, size_t n) {
  gchar* t = g_base64_encode(bytes, n);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

void set_connected(works* w, int v) {
  {
    std::lock_guard<std::mutex> lk(*w->remote.wsServerMut);
    if (w->remote.connected.exchange(v) == v) return;
  }
  AudioConnectionChanged(w);  // playback opens or drains its device at once
}

// Ends the connection under the write mutex, so no sender writes to the
// socket (or to a descriptor reusing its number) while it closes.
void close_connection(works* w, RemoteConn* c) {
  set_connected(w, 0);
  std::lock_guard<std::mutex> lk(*w->remote.wsSendMut);
  if (w->remote.link == c) w->remote.link = nullptr;
  conn_close(c);
  w->remote.sockFD = -1;
}

// Makes c the connection the senders write through.
void publish_connection(works* w, RemoteConn* c) {
  std::lock_guard<std::mutex> lk(*w->remote.wsSendMut);
  w->remote.link = c;
  w->remote.sockFD = c->fd;
}

struct CtxFree {
  void operator()(SSL_CTX* c) const { TlsFreeContext(c); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

void tune_socket(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string peer_text(const sockaddr_in& a) {
  char t[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, t, sizeof t);
  return t;
}

// Takes a peer that arrives while another is served and sends it away.
void refuse_second(WsConn& c) {
  sockaddr_in a{};
  socklen_t al = sizeof a;
  int fd = accept4(c.listenFd, reinterpret_cast<sockaddr*>(&a), &al, SOCK_CLOEXEC);
  if (fd < 0) return;
  ::close(fd);
  c.w->remote.turnedAway.fetch_add(1);
  zlog_info("Refused %s: a peer is connected", peer_text(a).c_str());
}

// Waits until the connection's socket is ready for events (0: for the next
// read, inside TLS too), refusing second peers meanwhile, until deadline_ms
// (monotonic; -1 none): 1 ready, 0 the deadline passed or the thread must
// stop, -1 failure.
int wait_socket(WsConn& c, short events, int64_t deadline_ms) {
  for (;;) {
    if (!keep(c.w)) return 0;
    int slice = kSlice_ms;
    if (deadline_ms >= 0) {
      int64_t left = deadline_ms - clock_ms();
      if (left <= 0) return 0;
      if (left < slice) slice = int(left);
    }
    if (events == 0 && conn_has_pending(&c.conn)) return 1;  // already read from the socket, held inside TLS
    pollfd p[2] = {{c.conn.fd, events ? events : conn_read_events(&c.conn), 0}, {c.listenFd, POLLIN, 0}};
    int np = c.listenFd >= 0 ? 2 : 1;
    int r = poll(p, nfds_t(np), slice);
    if (r < 0 && errno != EINTR) return -1;
    if (r <= 0) continue;
    if (np == 2 && (p[1].revents & POLLIN)) refuse_second(c);
    if (p[0].revents) return 1;
  }
}

// Waits for input on the connection.
int wait_input(WsConn& c, int64_t deadline_ms) { return wait_socket(c, 0, deadline_ms); }

// Fills the connection's input; bytes read, 0 end of stream or stop, -1 error.
int fill(WsConn& c, int64_t deadline_ms) {
  for (;;) {
    int r = wait_input(c, deadline_ms);
    if (r <= 0) return r == 0 ? 0 : -1;
    ssize_t n = conn_read(&c.conn, c.in, sizeof c.in);
    if (n == kConnAgain) continue;  // a TLS record not yet whole
    if (n <= 0) return n == 0 ? 0 : -1;
    c.pos = 0;
    c.len = size_t(n);
    return int(n);
  }
}

// Reads exactly n bytes; n, or 0 / -1 as fill when they did not all come.
int read_exact(WsConn& c, uint8_t* dst, size_t n, int64_t deadline_ms) {
  size_t got = 0;
  while (got < n) {
    if (c.pos == c.len) {
      int r = fill(c, deadline_ms);
      if (r <= 0) return r;
    }
    size_t take = c.len - c.pos < n - got ? c.len - c.pos : n - got;
    std::memcpy(dst + got, c.in + c.pos, take);
    c.pos += take;
    got += take;
  }
  return int(n);
}

// Reads one line of at most kWsLineMax characters (line feed kept); its
// length, or -1 when the line did not come.
int read_line(WsConn& c, char* line, int64_t deadline_ms) {
  int n = 0;
  while (n < kWsLineMax) {
    if (c.pos == c.len && fill(c, deadline_ms) <= 0) return -1;
    char ch = char(c.in[c.pos++]);
    line[n++] = ch;
    if (ch == '\n') break;
  }
  line[n] = 0;
  return n;
}

// Reads one frame into buf (at most cap bytes, header included): its size,
// or -1 when the connection must end (nothing read past buf). The first
// bytes may wait until head_deadline_ms; the rest of the frame has
// kWsFrameBody_ms.
int read_frame(WsConn& c, uint8_t* buf, size_t cap, int64_t head_deadline_ms) {
  const char a = c.server ? 'a' : 'A';
  std::memset(buf, 0, 16);
  if (read_exact(c, buf, 4, head_deadline_ms) != 4) {
    zlog_info("TCP read Error 1%c %d", a, errno);
    zlog_info("TCP read Error 2%c %d", a, errno);
    return -1;
  }
  const int64_t body_deadline = clock_ms() + kWsFrameBody_ms;
  const bool text = buf[0] & 1;
  size_t have = 4, total = 0;
  const char* step = "3";
  if (buf[1] <= 125) {
    size_t l = buf[1] + (text ? 4 : 0);
    if (l < 2) {
      zlog_err("frame too short: %u bytes", unsigned(l));
      return -1;
    }
    total = 2 + l;
  } else if (buf[1] == 126) {
    step = "4";
    total = 4 + ((size_t(buf[2]) << 8) | buf[3]) + (text ? 4 : 0);
  } else {
    if (read_exact(c, buf + 4, 2, body_deadline) != 2) {
      zlog_info("TCP read Error 1%c %d", a, errno);
      return -1;
    }
    have = 6;
    step = "5";
    uint64_t l = (uint64_t(buf[2]) << 24) | (uint64_t(buf[3]) << 16) | (uint64_t(buf[4]) << 8) | buf[5];
    if (l < 2 || l > cap) {
      zlog_err("frame length %llu refused", static_cast<unsigned long long>(l));
      return -1;
    }
    total = 4 + size_t(l);
  }
  if (total > cap) {
    zlog_err("frame length %zu refused", total);
    return -1;
  }
  if (total > have && read_exact(c, buf + have, total - have, body_deadline) != int(total - have)) {
    zlog_info("TCP read Error %s%c %d", step, a, errno);
    zlog_info("TCP read Error 6%c %d", a, errno);
    return -1;
  }
  return int(total);
}

// Writes a handshake line, logging it as sent.
bool send_line(RemoteConn* c, const std::string& s) {
  size_t n = conn_write_all(c, reinterpret_cast<const uint8_t*>(s.data()), s.size(), kWsWrite_ms);
  int e = n == s.size() ? 0 : errno;
  std::string shown = s;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  zlog_info("sent %d bytes error %d %s", int(n), e, shown.c_str());
  return n == s.size();
}

// ---- wrong-phrase hold-off (server thread only) ----

HoldSlot* hold_find(HoldSlot* t, uint32_t addr) {
  for (int i = 0; i < kHoldSlots; ++i)
    if (t[i].last_ms >= 0 && t[i].addr == addr) return &t[i];
  return nullptr;
}

bool hold_active(HoldSlot* t, uint32_t addr) {
  HoldSlot* s = hold_find(t, addr);
  return s && s->wrong >= kWsWrongPhrases && clock_ms() < s->until_ms;
}

// Counts a wrong (or missing) pass phrase; the third starts the hold-off.
void hold_wrong(works* w, HoldSlot* t, uint32_t addr) {
  const int64_t now = clock_ms();
  HoldSlot* s = hold_find(t, addr);
  if (!s) {
    s = &t[0];  // a free slot, else the one unused longest
    for (int i = 0; i < kHoldSlots; ++i) {
      if (t[i].last_ms < 0) {
        s = &t[i];
        break;
      }
      if (t[i].last_ms < s->last_ms) s = &t[i];
    }
    *s = HoldSlot{addr, 0, 0, now};
  }
  if (s->wrong >= kWsWrongPhrases && now >= s->until_ms) s->wrong = 0;  // a past hold-off starts anew
  s->last_ms = now;
  if (++s->wrong >= kWsWrongPhrases) s->until_ms = now + w->remote.holdoff_ms.load();
}

void hold_clear(HoldSlot* t, uint32_t addr) {
  if (HoldSlot* s = hold_find(t, addr)) s->last_ms = -1;
}

// ---- server ----

// Reads the request until its count passes 7; the key, or false.
bool server_handshake(WsConn& c, std::string* key) {
  const int64_t deadline = clock_ms() + kWsHandshake_ms;
  char line[kWsLineMax + 1];
  int status = 0;
  while (status <= 7) {
    int n = read_line(c, line, deadline);
    if (n < 0) {
      zlog_err("TCP read error %d", errno);
      return false;
    }
    if (line[n - 1] != '\n') continue;  // part of an overlong line
    zlog_info("Received %d bytes %s", n, line);
    for (const char* h : requestHeader) {
      if (!starts(line, h)) continue;
      ++status;
      zlog_info("Caught %s go to status %d/%d\n", h, status, 7);
      if (h == keyHeader || std::strcmp(h, keyHeader) == 0) {
        *key = line + std::strlen(keyHeader);
        chop_line_end(key);
        zlog_info("Caught key %s", key->c_str());
      }
    }
    if (n <= 2) zlog_info("status advanced %d", ++status);
  }
  return true;
}

bool server_respond(RemoteConn* c, const std::string& key) {
  return send_line(c, "HTTP/1.1 101 Switching Protocols\r\n") && send_line(c, "Upgrade: websocket\r\n") &&
         send_line(c, "Connection: Upgrade\r\n") &&
         send_line(c, "Sec-WebSocket-Accept: " + WsAcceptValue(key) + "\r\n") &&
         send_line(c, "Sec-WebSocket-Protocol: chat\r\n\r\n");
}

// The TLS handshake on c's socket within kWsHandshake_ms (a stranger cannot
// hold the one slot longer than the WebSocket handshake would let it);
// second peers are refused meanwhile. false when it failed (logged).
bool tls_handshake(WsConn& c, SSL_CTX* ctx, const char* who) {
  if (!conn_tls_begin(&c.conn, ctx, c.server)) {
    zlog_err("remote TLS: no session for %s", who);
    return false;
  }
  const int64_t deadline = clock_ms() + kWsHandshake_ms;
  for (;;) {
    const ConnStep st = conn_tls_step(&c.conn);
    if (st == kConnDone) return true;
    if (st == kConnFailed) {
      zlog_err("remote TLS handshake with %s failed: %s", who, conn_tls_error().c_str());
      return false;
    }
    const int r = wait_socket(c, short(st == kConnWantWrite ? POLLOUT : POLLIN), deadline);
    if (r < 0 || !keep(c.w)) return false;
    if (r == 0) {
      zlog_err("remote TLS handshake with %s failed: no answer within %d ms", who, kWsHandshake_ms);
      return false;
    }
  }
}

// Serves one peer from its handshake to the end of its connection. Returns
// 1 when a pass phrase was wrong or never came, else 0.
int serve_peer(WsConn& c, RemoteRx* rx, SSL_CTX* tls, const char* who) {
  works* w = c.w;
  if (tls && !tls_handshake(c, tls, who)) return 0;
  std::string key;
  if (!server_handshake(c, &key) || !server_respond(&c.conn, key)) return 0;
  publish_connection(w, &c.conn);
  w->remote.isFirst = 1;
  const int64_t phrase_deadline = clock_ms() + kWsPassPhrase_ms;
  static thread_local uint8_t buf[kWsFrameMax];
  for (;;) {
    const bool waiting = w->remote.isFirst.load() == 1;
    int n = read_frame(c, buf, sizeof buf, waiting ? phrase_deadline : -1);
    if (n < 0) {
      if (waiting) zlog_err("no pass phrase received");
      return waiting ? 1 : 0;
    }
    if (buf[0] == 0x81 && buf[1] <= 125) {
      const int len = buf[1];
      uint8_t text[126];
      for (int i = 0; i < len; ++i) text[i] = buf[6 + i] ^ buf[2 + (i & 3)];
      if (!waiting) continue;  // "XY" positions and any other text: no effect
      if (!WsPassPhraseMatches(w, text, size_t(len))) {
        zlog_err("received pass phrase differs from the configured one");
        return 1;
      }
      zlog_info("pass phrase accepted");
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
    } else if (buf[0] == 0x81) {
      continue;  // a long text frame: no effect
    } else if (buf[0] == 0x82) {
      if (waiting) {
        zlog_err("binary message before the pass phrase ignored");
        continue;
      }
      if (RemoteHandleBinary(w, rx, buf, size_t(n)) < 0) return 0;
    } else {
      zlog_err("wrong message type: %x", buf[0]);
    }
  }
}

// ---- client ----

bool client_request(RemoteConn* c, const std::string& host, int port, const std::string& keyText) {
  const std::string lines[] = {"GET /chat HTTP/1.1\r\n",
                               "Host: " + host + ":" + std::to_string(port) + "\r\n",
                               "Upgrade: websocket\r\n",
                               "Connection: keep-alive, Upgrade\r\n",
                               "Sec-WebSocket-Key: " + keyText + "\r\n",
                               "Sec-WebSocket-Version: 13\r\n\r\n\r\n"};
  for (const std::string& l : lines) {
    size_t n = conn_write_all(c, reinterpret_cast<const uint8_t*>(l.data()), l.size(), kWsWrite_ms);
    if (n != l.size()) {
      zlog_err("TCP write Error");
      return false;
    }
    zlog_info("TCP write %d bytes\n", int(n));
  }
  return true;
}

// Reads the response: 1 accepted, 0 the connection failed, -1 wrong accept value.
int client_response(WsConn& c, const std::string& keyText) {
  const int64_t deadline = clock_ms() + kWsHandshake_ms;
  char line[kWsLineMax + 1];
  int status = 0;
  bool keyOk = false;
  while (status <= 5) {
    int n = read_line(c, line, deadline);
    if (n < 0) {
      zlog_err("TCP read error 1 %d", errno);
      return 0;
    }
    if (line[n - 1] != '\n') continue;
    zlog_info("Received %d bytes %s", n, line);
    for (const char* h : responseHeader) {
      if (!starts(line, h)) continue;
      ++status;
      zlog_info("Caught %s go to status %d/%d\n", h, status, 5);
    }
    if (starts(line, recKeyHeader)) {
      std::string got = line + std::strlen(recKeyHeader);
      chop_line_end(&got);
      zlog_info("Caught key %s", got.c_str());
      const std::string want = WsAcceptValue(keyText);
      if (got == want) {
        zlog_err("keys correct %s %s", want.c_str(), got.c_str());
        keyOk = true;
      } else {
        zlog_err("keys not correct %s %s", want.c_str(), got.c_str());
        return -1;
      }
    }
    if (n <= 2) zlog_info("status advanced %d", ++status);
  }
  if (!keyOk) {
    zlog_err("keys not correct: no accept value");
    return -1;
  }
  return 1;
}

// Connects to the server within kWsConnectWait_ms; the socket or -1.
int client_connect(const sockaddr_in& to) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t el = sizeof err;
    if (poll(&p, 1, kWsConnectWait_ms) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err) {
      ::close(fd);
      return -1;
    }
  }
  tune_socket(fd);
  return fd;
}

// TLS with the server, whose certificate must carry the pinned fingerprint;
// false when the connection must end (logged).
bool client_tls(WsConn& c, SSL_CTX* ctx, const std::string& pin) {
  if (!tls_handshake(c, ctx, "the server")) return false;
  X509* cert = conn_peer_certificate(&c.conn);
  const std::string seen = TlsFingerprint(cert);
  X509_free(cert);
  if (!TlsPinMatches(pin, seen)) {
    zlog_err("remote TLS: the server's certificate fingerprint %s does not match remote_tls_pin; connection ended",
             seen.empty() ? "(none)" : seen.c_str());
    return false;
  }
  zlog_info("remote TLS: server certificate matches the pin");
  return true;
}

// Reads frames until the connection fails.
void client_frames(WsConn& c, RemoteRx* rx) {
  static thread_local uint8_t buf[kWsFrameMax];
  for (;;) {
    int n = read_frame(c, buf, sizeof buf, -1);
    if (n < 0) return;
    if (buf[0] == 0x82) {
      if (RemoteHandleBinary(c.w, rx, buf, size_t(n)) < 0) return;
    } else {
      zlog_err("wrong message type: %x", buf[0]);
    }
  }
}

}  // namespace

std::string WsAcceptValue(const std::string& key) {
  std::string in = key + kGuid;
  uint8_t d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  return base64(d, sizeof d);
}

bool WsPassPhraseMatches(const works* w, const uint8_t* got, size_t len) {
  constexpr size_t kField = sizeof w->remote.passPhrase;
  uint8_t a[kField]{}, b[kField]{};
  std::memcpy(a, w->remote.passPhrase, kField - 1);
  const size_t want = strnlen(w->remote.passPhrase, kField - 1);
  if (got && len <= kField - 1) std::memcpy(b, got, len);
  const bool same = CRYPTO_memcmp(a, b, kField) == 0;
  return same && len == want && want > 0;
}

int WsSendFrame(works* w, const uint8_t* frame, size_t len) {
  if (!w->remote.connected.load()) return -1;
  sleep_us(10);  // let the other senders' frames through between ours
  std::lock_guard<std::mutex> lk(*w->remote.wsSendMut);
  const int fd = w->remote.sockFD.load();
  if (!w->remote.connected.load() || fd < 0) return -1;
  RemoteConn plain;  // a socket handed over without a record of its own: the plain dialect
  RemoteConn* c = w->remote.link;
  if (!c) conn_plain(c = &plain, fd);
  const bool tls = conn_is_tls(c);
  size_t n = conn_write_all(c, frame, len, kWsWrite_ms);
  if (n == len) return 0;
  // A cut frame (under TLS a cut record too): the peer could never find the next one.
  if (n > 0 || tls) shutdown(fd, SHUT_RDWR);
  return -1;
}

void Wsocket(works* w) {
  const int port = w->remote.tcpPort.load();
  zlog_info("Wsocket on port %d mode %c", port, SetupFlag(w, SP_WebSocket));
  ztrace("wsocket\n");
  CtxPtr tls;
  if (w->remote.tls.load()) {
    // Never the plain dialect instead: without its key the server takes no one.
    tls.reset(TlsServerContext(w));
    if (!tls) {
      zlog_err("remote TLS: the server has no key; it takes no remote connections");
      return;
    }
  }
  if (!nap(w, w->remote.retryWait_ms.load())) return;
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  if (listen(ls, 1) != 0) {
    zlog_err("Listening error %d", errno);
    ::close(ls);
    return;
  }
  socklen_t al = sizeof addr;
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &al);
  w->remote.listenPort = ntohs(addr.sin_port);
  zlog_info("Listening on port %d", int(w->remote.listenPort.load()));

  HoldSlot holds[kHoldSlots];
  auto rx = std::make_unique<RemoteRx>();
  rx->server = true;
  auto c = std::make_unique<WsConn>();
  c->w = w;
  c->server = true;
  while (keep(w)) {
    set_connected(w, 0);
    w->remote.isFirst = 0;
    pollfd p{ls, POLLIN, 0};
    int r = poll(&p, 1, kSlice_ms);
    if (r <= 0) {
      if (r < 0 && errno != EINTR) {
        zlog_err("Accept-ing error %d", errno);
        break;
      }
      continue;
    }
    sockaddr_in peer{};
    socklen_t pl = sizeof peer;
    int fd = accept4(ls, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC);
    if (fd < 0) {
      // A peer that gave up before it was taken, or descriptors running out
      // for a moment: the server goes on.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        zlog_err("Accept-ing error %d", errno);
        nap(w, 100);
        continue;
      }
      zlog_err("Accept-ing error %d", errno);
      break;
    }
    const std::string who = peer_text(peer);
    const uint32_t ip = peer.sin_addr.s_addr;
    if (hold_active(holds, ip)) {
      ::close(fd);
      w->remote.turnedAway.fetch_add(1);
      zlog_info("Refused %s: too many wrong pass phrases, waiting", who.c_str());
      continue;
    }
    zlog_info("Connected by %s", who.c_str());
    tune_socket(fd);
    conn_plain(&c->conn, fd);
    c->listenFd = ls;
    c->pos = c->len = 0;
    if (serve_peer(*c, rx.get(), tls.get(), who.c_str()) == 1) {
      w->remote.turnedAway.fetch_add(1);
      hold_wrong(w, holds, ip);
    } else if (w->remote.isFirst.load() == 2) {
      hold_clear(holds, ip);
    }
    zlog_info("TCP exiting");
    close_connection(w, &c->conn);
    w->remote.isFirst = 0;
    zlog_info("TCP closed");
  }
  set_connected(w, 0);
  ::close(ls);
  w->remote.listenPort = 0;
}

void Wclient(works* w) {
  char host[sizeof w->remote.serverAddr];
  std::memcpy(host, w->remote.serverAddr, sizeof host);
  host[sizeof host - 1] = 0;
  zlog_info("Wclient to server %s on port %d mode %c", host, int(w->remote.tcpPort.load()),
            SetupFlag(w, SP_WebSocket));
  uint8_t raw[16];
  int ufd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (ufd < 0) {
    zlog_err("/dev/urandom error %d", errno);
    return;
  }
  ssize_t got = ::read(ufd, raw, sizeof raw);
  int e = errno;
  ::close(ufd);
  if (got != ssize_t(sizeof raw)) {
    zlog_err("/dev/urandom read %d instead of 16, error=%d", int(got), e);
    return;
  }
  const std::string keyText = base64(raw, sizeof raw);

  CtxPtr tls;
  const std::string pin = w->remote.tlsPin;
  if (w->remote.tls.load()) {
    // Never the plain dialect instead, and no server taken on trust.
    if (pin.empty()) {
      zlog_err("remote TLS: remote_tls_pin is empty; no TLS connection is made");
      while (nap(w, 1000)) {
      }
      return;
    }
    tls.reset(TlsClientContext());
    if (!tls) return;
  }

  auto rx = std::make_unique<RemoteRx>();
  auto c = std::make_unique<WsConn>();
  c->w = w;
  while (keep(w)) {
    set_connected(w, 0);
    zlog_info("Socket for TCP created");
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
      zlog_err("ERROR, no such host as %s\n", host);
      return;
    }
    sockaddr_in to = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    to.sin_port = htons(w->remote.tcpPort.load());
    zlog_info("server ok");
    zlog_info("TCP bound");
    int fd;
    while ((fd = client_connect(to)) < 0) {
      zlog_err("Connect Error\n");
      set_connected(w, 0);
      if (!nap(w, w->remote.retryWait_ms.load())) return;
    }
    zlog_info("TCP connected\n");
    conn_plain(&c->conn, fd);
    c->pos = c->len = 0;
    if (tls && !client_tls(*c, tls.get(), pin)) {
      close_connection(w, &c->conn);
      nap(w, w->remote.retryWait_ms.load());  // retried as a failed connection is
      continue;
    }
    int hs = client_request(&c->conn, host, w->remote.tcpPort.load(), keyText) ? client_response(*c, keyText) : 0;
    if (hs < 0) {
      close_connection(w, &c->conn);
      sleep_ms(1000);
      w->running = 0;
      return;
    }
    if (hs == 0) {
      close_connection(w, &c->conn);
      nap(w, w->remote.retryWait_ms.load());  // a server that turns us away is not hammered
      continue;
    }
    uint8_t phrase[6 + sizeof w->remote.passPhrase]{};
    const size_t pl = strnlen(w->remote.passPhrase, sizeof w->remote.passPhrase - 1);
    phrase[0] = 0x81;
    phrase[1] = uint8_t(pl);
    std::memcpy(phrase + 6, w->remote.passPhrase, pl);
    publish_connection(w, &c->conn);
    if (conn_write_all(&c->conn, phrase, pl + 6, kWsWrite_ms) == pl + 6) {
      w->remote.sessions.fetch_add(1);  // before the flag: whoever sees it connected sees the session too
      set_connected(w, 1);
      sleep_ms(20);
      zlog_info("Websocket Connected");
      client_frames(*c, rx.get());
    }
    set_connected(w, 0);
    zlog_err("reconnecting");
    close_connection(w, &c->conn);
    sleep_ms(100);
  }
  set_connected(w, 0);
}

int WsServeConnection(works* w, int fd) {
  auto rx = std::make_unique<RemoteRx>();
  rx->server = true;
  auto c = std::make_unique<WsConn>();
  c->w = w;
  c->server = true;
  conn_plain(&c->conn, fd);
  w->remote.isFirst = 0;
  const int r = serve_peer(*c, rx.get(), nullptr, "the peer");
  set_connected(w, 0);
  {
    std::lock_guard<std::mutex> lk(*w->remote.wsSendMut);
    if (w->remote.link == &c->conn) w->remote.link = nullptr;
    w->remote.sockFD = -1;
  }
  w->remote.isFirst = 0;
  return r;
}

void RemoteLinkThread(works* w) {
  const char mode = SetupFlag(w, SP_WebSocket);
  if (mode == '1') Wsocket(w);
  else if (mode == '2') Wclient(w);
}
