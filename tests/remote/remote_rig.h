// Two units joined over loopback in one process: a server context running the
// real Wsocket thread and a client context running the real Wclient thread,
// each with its own memory screen; raw peers speak the wire by hand.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include "setup/setup.h"
#include "display/framebuffer.h"
#include "platform/log.h"
#include "remote/messages.h"
#include "remote/remote_tls.h"
#include "remote/wsock.h"
#include "support/context.h"
#include "support/loopback.h"
#include "support/sandbox.h"

constexpr const char* kPhrase = "Qx7!mandorla";  // 12 characters, looked for in the logs

// Waits up to timeout_ms for a condition (generous: the machine may be loaded).
inline bool WaitFor(const std::function<bool()>& cond, int timeout_ms = 15000, int step_us = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(step_us));
  }
  return true;
}

// One unit: its context, screen and transport thread.
struct Unit {
  TestContext ctx;
  FrameBuffer* fb = nullptr;
  std::thread th;

  explicit Unit(char mode) {
    fb = fbCreateMemory(kFbFileWidth, kFbFileHeight, 4);
    w()->fb = fb;
    SetSetupFlag(w(), SP_WebSocket, mode);
    std::memcpy(w()->remote.passPhrase, kPhrase, std::strlen(kPhrase));
    std::strncpy(w()->remote.serverAddr, "127.0.0.1", sizeof w()->remote.serverAddr - 1);
    w()->remote.retryWait_ms = 50;
    w()->remote.tcpPort = 0;
  }
  ~Unit() {
    Stop();
    fbFree(fb);
  }
  works* w() { return ctx.get(); }
  void Start() {
    w()->running = 1;
    th = std::thread(RemoteLinkThread, w());
  }
  void Stop() {
    w()->running = 0;
    if (th.joinable()) th.join();
  }
};

// The client's pin: the fingerprint a server unit showed.
inline void PinTo(Unit& client, Unit& server) {
  const std::string fp = TlsShownFingerprint(server.w());
  std::snprintf(client.w()->remote.tlsPin, sizeof client.w()->remote.tlsPin, "%s", fp.c_str());
}

// The two dialects every link case runs in.
inline std::string DialectName(const ::testing::TestParamInfo<bool>& i) { return i.param ? "Tls" : "Plain"; }

// A server, and a client joined to it once Join() returns; with tls both
// speak TLS, the client pinned to the key the server made at its start.
struct LinkPair {
  Sandbox sb;
  Unit server{'1'};
  Unit client{'2'};
  bool tls = false;

  explicit LinkPair(bool use_tls = false) : tls(use_tls) {
    zlog_quiet_trace(true);
    server.w()->remote.tls = tls ? 1 : 0;
    client.w()->remote.tls = tls ? 1 : 0;
    server.Start();
    EXPECT_TRUE(WaitFor([&] { return server.w()->remote.listenPort.load() != 0; }));
    client.w()->remote.tcpPort = server.w()->remote.listenPort.load();
    if (tls) PinTo(client, server);
  }
  ~LinkPair() { zlog_quiet_trace(false); }
  uint16_t port() { return server.w()->remote.listenPort.load(); }
  void Join() {
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return server.w()->remote.connected && client.w()->remote.connected; }));
  }
};

// Connects to 127.0.0.1:port from a loopback source address (127.0.0.2,
// ...: another host, as the server sees it) within a second; the socket or -1.
inline int LoopbackConnectFrom(uint16_t port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  timeval limit{1, 0};  // a full listen queue drops the first try: give up instead of waiting long
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A peer written by hand: a socket to the server's port (from 127.0.0.1, or
// from the source address given), plain or (tls) under TLS 1.3 with no check
// of the server (it is the server under test).
struct RawPeer {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  explicit RawPeer(uint16_t port, bool tls = false, const char* from = nullptr)
      : fd(!port ? -1 : from ? LoopbackConnectFrom(port, from) : LoopbackConnect(port)) {
    if (!tls || fd < 0) return;
    ::signal(SIGPIPE, SIG_IGN);  // a write to a server that has closed must not end the test
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) Close();
  }
  ~RawPeer() { Close(); }
  void Close() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    ssl = nullptr;
    ctx = nullptr;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool Send(const std::vector<uint8_t>& b) {
    if (ssl) return SSL_write(ssl, b.data(), int(b.size())) == int(b.size());
    return fd >= 0 && ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
  }
  // What came, as recv gives it: bytes, 0 end of stream, < 0 failure.
  ssize_t Recv(char* buf, size_t n) {
    if (ssl) return SSL_read(ssl, buf, int(n));
    return recv(fd, buf, n, 0);
  }
  // Waits for input (inside TLS too) up to ms; true when there is some.
  bool Wait(int ms) {
    if (ssl && SSL_pending(ssl) > 0) return true;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }
  bool SendText(const std::string& s) { return Send(std::vector<uint8_t>(s.begin(), s.end())); }
  // Reads what comes until the text is seen (true) or the peer closes / times out.
  bool ReadUntil(const std::string& want, std::string* got = nullptr, int timeout_ms = 10000) {
    std::string all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (all.find(want) == std::string::npos) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !Wait(left)) break;
      char buf[4096];
      ssize_t n = Recv(buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, size_t(n));
    }
    if (got) *got = all;
    return all.find(want) != std::string::npos;
  }
  // True when the server ends the connection within timeout_ms (input read and dropped).
  bool ClosedByServer(int timeout_ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !Wait(left)) return false;
      char buf[4096];
      ssize_t n = Recv(buf, sizeof buf);
      if (n <= 0) return true;
    }
  }
  // The client's request; true when the 101 response with its accept value came.
  bool Handshake(const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==") {
    SendText("GET /chat HTTP/1.1\r\nHost: x:1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
             "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n\r\n");
    return ReadUntil("Sec-WebSocket-Protocol: chat\r\n\r\n");
  }
  // A text frame with a zero key, as the client sends its pass phrase.
  static std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> f = {0x81, uint8_t(s.size()), 0, 0, 0, 0};
    f.insert(f.end(), s.begin(), s.end());
    return f;
  }
  static std::vector<uint8_t> Short(const char* type, const std::string& data) {
    std::vector<uint8_t> f(data.size() + 8);
    f.resize(BuildShortMessage(type, reinterpret_cast<const uint8_t*>(data.data()), int(data.size()), f.data(), f.size()));
    return f;
  }
};

// Descriptors this process holds open.
inline int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) >= 0) ++n;
  return n;
}
