/*
 * Runs the client end of the remote WebSocket link and writes outgoing frames to the connected
 * peer. Wclient resolves the server, connects, adds TLS when it is set, performs the upgrade and
 * sends the pass phrase; client_frames then reads on the same thread until a failure sends Wclient
 * round its loop again. Other threads send through WsSendFrame, which finds the connection in
 * w->remote and holds wsSendMut so that frames do not interleave. The connection is published
 * before the phrase is written and marked connected after it, so no frame overtakes the phrase.
 */
#include "remote/wsock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "setup/setup.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/messages.h"
#include "remote/remote_conn.h"
#include "remote/remote_tls.h"
#include "remote/ws_link.h"

using ws::WsConn;

namespace {

// The WebSocket standard fixes this text: both ends must append the same bytes to the key, or
// their accept values differ.
constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

const char* const responseHeader[] = {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                                      "Connection: Upgrade", "Sec-WebSocket-Accept:",
                                      "Sec-WebSocket-Protocol: chat"};
// The trailing space belongs to the prefix, so what follows its length is the accept value alone.
constexpr const char* recKeyHeader = "Sec-WebSocket-Accept: ";

struct CtxFree {
  void operator()(SSL_CTX* c) const { TlsFreeContext(c); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

// The TLS handshake with the server within kWsHandshake_ms; false when it
// failed (logged).
bool tls_handshake(WsConn& c, SSL_CTX* ctx) {
  if (!conn_tls_begin(&c.conn, ctx, false)) {
    zlog_err("remote TLS: no session for the server");
    return false;
  }
  // One deadline spans all the steps, so a server answering in many small pieces cannot stretch
  // the handshake.
  const int64_t deadline = clock_ms() + kWsHandshake_ms;
  for (;;) {
    const ConnStep st = conn_tls_step(&c.conn);
    if (st == kConnDone) return true;
    if (st == kConnFailed) {
      zlog_err("remote TLS handshake with the server failed: %s", conn_tls_error().c_str());
      return false;
    }
    // A TLS step may need to write as well as read, so the wait follows what the last step asked
    // for; waiting for the wrong direction could use up the whole deadline.
    const int r = ws::wait_socket(c, short(st == kConnWantWrite ? POLLOUT : POLLIN), deadline);
    if (r < 0 || !ws::keep(c.w)) return false;
    if (r == 0) {
      zlog_err("remote TLS handshake with the server failed: no answer within %d ms", kWsHandshake_ms);
      return false;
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
  // Each line gets its own kWsWrite_ms. A short write gives false, which Wclient handles as a
  // failed connection and retries.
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
  // The five header lines and the blank line add one each, and 5 + 1 = 6 ends the loop. With one
  // of them missing the count stays at 5 and reading goes on until read_line fails, which returns
  // 0.
  while (status <= 5) {
    int n = ws::read_line(c, line, deadline);
    if (n < 0) {
      zlog_err("TCP read error 1 %d", errno);
      return 0;
    }
    if (line[n - 1] != '\n') continue;
    zlog_info("Received %d bytes %s", n, line);
    for (const char* h : responseHeader) {
      if (!ws::starts(line, h)) continue;
      ++status;
      zlog_info("Caught %s go to status %d/%d\n", h, status, 5);
    }
    if (ws::starts(line, recKeyHeader)) {
      std::string got = line + std::strlen(recKeyHeader);
      ws::chop_line_end(&got);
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
  // The count alone says nothing about the key, since a repeated header raises it too.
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
    // The socket does not block, so a connect under way reports EINPROGRESS and poll waits for its
    // outcome. A refused connection also wakes poll, so SO_ERROR decides.
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t el = sizeof err;
    if (poll(&p, 1, kWsConnectWait_ms) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err) {
      ::close(fd);
      return -1;
    }
  }
  ws::tune_socket(fd);
  return fd;
}

// TLS with the server, whose certificate must carry the pinned fingerprint;
// false when the connection must end (logged).
bool client_tls(WsConn& c, SSL_CTX* ctx, const std::string& pin) {
  if (!tls_handshake(c, ctx)) return false;
  X509* cert = conn_peer_certificate(&c.conn);
  const std::string seen = TlsFingerprint(cert);
  X509_free(cert);
  // The pin is checked before the upgrade request and the pass phrase go out, so a server with
  // another certificate receives neither.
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
  // 4 + 6 + 20480 = 20490 bytes, kept off the thread's stack and reused for each frame.
  static thread_local uint8_t buf[kWsFrameMax];
  for (;;) {
    int n = ws::read_frame(c, buf, sizeof buf, -1);
    if (n < 0) return;
    // 0x82 is the final-frame bit 0x80 plus opcode 2, binary. Other types are logged and skipped,
    // while a negative result from the handler ends the session just as a failed read does.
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
  // The raw 20-byte digest is encoded, not its hex text, which gives 28 base64 characters.
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  return ws::base64(d, sizeof d);
}

bool WsPassPhraseMatches(const works* w, const uint8_t* got, size_t len) {
  constexpr size_t kField = sizeof w->remote.passPhrase;
  // Zero padding gives both sides one fixed size, so the comparison time does not tell how many
  // characters agree. A null or overlong input leaves b all zero.
  uint8_t a[kField]{}, b[kField]{};
  std::memcpy(a, w->remote.passPhrase, kField - 1);
  const size_t want = strnlen(w->remote.passPhrase, kField - 1);
  if (got && len <= kField - 1) std::memcpy(b, got, len);
  const bool same = CRYPTO_memcmp(a, b, kField) == 0;
  // Padding makes "abc" and "abc" plus a zero byte look alike, so the lengths (3 and 4) must agree
  // too. An empty configured phrase matches nothing.
  return same && len == want && want > 0;
}

int WsSendFrame(works* w, const uint8_t* frame, size_t len) {
  if (!w->remote.connected.load()) return -1;
  sleep_us(10);  // let the other senders' frames through between ours
  std::lock_guard<std::mutex> lk(*w->remote.wsSendMut);
  const int fd = w->remote.sockFD.load();
  // Checked again under the lock, because the connection may have ended while this thread slept or
  // waited for the mutex.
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
  // Saved before close, which may overwrite errno.
  int e = errno;
  ::close(ufd);
  if (got != ssize_t(sizeof raw)) {
    zlog_err("/dev/urandom read %d instead of 16, error=%d", int(got), e);
    return;
  }
  // Made once, before the loop, so every reconnect sends the same key and expects the same accept
  // value.
  const std::string keyText = ws::base64(raw, sizeof raw);

  CtxPtr tls;
  const std::string pin = w->remote.tlsPin;
  if (w->remote.tls.load()) {
    // Never the plain dialect instead, and no server taken on trust.
    if (pin.empty()) {
      zlog_err("remote TLS: remote_tls_pin is empty; no TLS connection is made");
      while (ws::nap(w, 1000)) {
      }
      return;
    }
    tls.reset(TlsClientContext());
    if (!tls) return;
  }

  auto rx = std::make_unique<RemoteRx>();
  auto c = std::make_unique<WsConn>();
  c->w = w;
  while (ws::keep(w)) {
    ws::set_connected(w, 0);
    zlog_info("Socket for TCP created");
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // The name is resolved again on each round, so a changed address is picked up after a lost
    // session. A failed lookup ends the thread instead of being retried.
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
      zlog_err("ERROR, no such host as %s\n", host);
      return;
    }
    // The first address is copied out because freeaddrinfo releases the list it lives in.
    sockaddr_in to = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    to.sin_port = htons(w->remote.tcpPort.load());
    zlog_info("server ok");
    zlog_info("TCP bound");
    int fd;
    while ((fd = client_connect(to)) < 0) {
      zlog_err("Connect Error\n");
      ws::set_connected(w, 0);
      if (!ws::nap(w, w->remote.retryWait_ms.load())) return;
    }
    zlog_info("TCP connected\n");
    conn_plain(&c->conn, fd);
    // Drops bytes still buffered from the previous connection, which would otherwise be read as
    // the start of this one.
    c->pos = c->len = 0;
    if (tls && !client_tls(*c, tls.get(), pin)) {
      ws::close_connection(w, &c->conn);
      ws::nap(w, w->remote.retryWait_ms.load());  // retried as a failed connection is
      continue;
    }
    int hs = client_request(&c->conn, host, w->remote.tcpPort.load(), keyText) ? client_response(*c, keyText) : 0;
    // A wrong or absent accept value will not improve with retries, so it clears running; a result
    // of 0 below is retried after a wait.
    if (hs < 0) {
      ws::close_connection(w, &c->conn);
      sleep_ms(1000);
      w->running = 0;
      return;
    }
    if (hs == 0) {
      ws::close_connection(w, &c->conn);
      ws::nap(w, w->remote.retryWait_ms.load());  // a server that turns us away is not hammered
      continue;
    }
    // Two header bytes, four key bytes left at zero, then the text from offset 6; XOR with a zero
    // key leaves the text as it is. A phrase of 8 characters makes 14 bytes: 0x81, 8, four zeros
    // and the phrase.
    uint8_t phrase[6 + sizeof w->remote.passPhrase]{};
    const size_t pl = strnlen(w->remote.passPhrase, sizeof w->remote.passPhrase - 1);
    phrase[0] = 0x81;
    phrase[1] = uint8_t(pl);
    std::memcpy(phrase + 6, w->remote.passPhrase, pl);
    ws::publish_connection(w, &c->conn);
    if (conn_write_all(&c->conn, phrase, pl + 6, kWsWrite_ms) == pl + 6) {
      w->remote.sessions.fetch_add(1);  // before the flag: whoever sees it connected sees the session too
      ws::set_connected(w, 1);
      sleep_ms(20);
      zlog_info("Websocket Connected");
      client_frames(*c, rx.get());
    }
    // Lowered before the close, so that new sends are turned away first.
    ws::set_connected(w, 0);
    zlog_err("reconnecting");
    ws::close_connection(w, &c->conn);
    sleep_ms(100);
  }
  ws::set_connected(w, 0);
}

// A mode other than '1' or '2' returns at once, and no link runs.
void RemoteLinkThread(works* w) {
  const char mode = SetupFlag(w, SP_WebSocket);
  if (mode == '1') Wsocket(w);
  else if (mode == '2') Wclient(w);
}
