// The server's openings under strangers: what counts toward an address's
// hold-off, that no stranger ends or takes the session, and a bounded attack
// of silent and trickling sockets from several addresses that reconnect the
// moment they are closed, while the real client connects again and again.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/clock.h"
#include "remote_rig.h"

namespace {

class Opening : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Link, Opening, ::testing::Bool(), DialectName);

const std::string kRequest =
    "GET /chat HTTP/1.1\r\nHost: x:1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n\r\n";

struct ManualClock {
  ManualClock() { clock_use_manual(true); }
  ~ManualClock() { clock_use_manual(false); }
};

// Three openings of one kind from one address: the fourth connection is
// refused when they count toward the hold-off, served when they do not.
TEST_P(Opening, WhatCountsTowardTheHoldOff) {
  const bool tls = GetParam();
  enum End { kTimeOut, kServerEnds, kPeerCloses };
  const struct {
    const char* name;
    bool socketLevel;  // the bytes go straight onto the socket, under TLS too
    std::string bytes;
    End end;
    bool counted;
  } cases[] = {
      {"silent", false, "", kTimeOut, true},
      {"request trickled and stalled", false, kRequest.substr(0, 25), kTimeOut, true},
      {"handshake, then no phrase", false, kRequest, kTimeOut, true},
      {"opening that is no request", false, "HELO zorjib\r\n", kServerEnds, true},
      {"junk on the socket", true, std::string(40, '\x7f') + "\r\n", kServerEnds, true},
      {"closes without a word", false, "", kPeerCloses, false},
      {"closes inside the request", false, kRequest.substr(0, 40), kPeerCloses, false},
  };
  ManualClock manual;
  const int allowed_ms = kWsOpening_ms + (tls ? kWsOpeningTls_ms : 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LinkPair lp(tls);
    for (int i = 0; i < kWsWrongPhrases; ++i) {
      RawPeer p(lp.port(), tls && !c.socketLevel);
      ASSERT_GE(p.fd, 0) << i;
      ASSERT_TRUE(WaitFor([&] { return log.count(LOG_INFO_LEVEL, "Connected by 127.0.0.1") > i; })) << i;
      if (!c.bytes.empty()) {
        ASSERT_TRUE(p.SendText(c.bytes)) << i;
      }
      if (c.end == kPeerCloses) {
        p.Close();
      } else {
        if (c.end == kTimeOut) {
          if (!c.bytes.empty()) {
            ASSERT_TRUE(WaitFor([&] { return log.has(LOG_INFO_LEVEL, "Received"); })) << i;
          }
          clock_advance_us(int64_t(allowed_ms + 1) * 1000);
        }
        EXPECT_TRUE(p.ClosedByServer()) << i;
      }
      ASSERT_TRUE(WaitFor([&] { return log.count(LOG_INFO_LEVEL, "TCP closed") > i; })) << i;
    }
    RawPeer probe(lp.port(), tls);
    const bool served = probe.fd >= 0 && probe.Handshake();
    EXPECT_EQ(served, !c.counted);
    if (c.counted) EXPECT_TRUE(WaitFor([&] { return log.has(LOG_INFO_LEVEL, "too many failed openings"); }));
    else EXPECT_FALSE(log.has(LOG_INFO_LEVEL, "too many failed openings"));
  }
}

// Strangers that hold opening slots when the client comes, and that act on
// after it has joined: the client gets the session and keeps it.
TEST_P(Opening, StrangersNeverDisplaceTheSession) {
  const bool tls = GetParam();
  const char* const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  enum Act { kSilent, kTrickle, kHandshakeOnly, kWrongPhraseLater };
  const struct {
    const char* name;
    Act act;
  } cases[] = {
      {"silent", kSilent},
      {"trickling a request", kTrickle},
      {"handshake, no phrase", kHandshakeOnly},
      {"wrong phrase once the client is in", kWrongPhraseLater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkPair lp(tls);
    works* s = lp.server.w();
    s->remote.divider = 1;
    std::vector<std::unique_ptr<RawPeer>> strangers;
    for (int i = 0; i < kWsOpenings + 2; ++i) {  // more than there are slots
      auto p = std::make_unique<RawPeer>(lp.port(), tls, from[i % 4]);
      if (c.act == kTrickle) p->SendText(kRequest.substr(0, 10));
      if (c.act == kHandshakeOnly || c.act == kWrongPhraseLater) p->Handshake();
      strangers.push_back(std::move(p));
    }
    lp.Join();
    if (c.act == kWrongPhraseLater)
      for (auto& p : strangers) p->Send(RawPeer::Text("Qx7!mandorlA"));
    for (int i = 0; i < 4; ++i) {  // and newcomers while the session runs
      auto p = std::make_unique<RawPeer>(lp.port(), false, from[i]);
      p->SendText(kRequest);
      strangers.push_back(std::move(p));
    }
    for (auto& p : strangers) EXPECT_TRUE(p->fd < 0 || p->ClosedByServer());
    sendWebSockStatusFrame(lp.client.w(), reinterpret_cast<const uint8_t*>("VARNFD5"), 7);
    EXPECT_TRUE(WaitFor([&] { return s->remote.divider.load() == 5; }));
    EXPECT_EQ(s->remote.sessions.load(), 1u);
    EXPECT_EQ(lp.client.w()->remote.sessions.load(), 1u) << "never thrown out and back in";
    EXPECT_EQ(lp.client.w()->remote.connected.load(), 1);
  }
}

// Sockets from several loopback addresses, each silent or trickling its
// opening one byte at a time, reconnecting the moment the server closes
// them, until told to stop or their own time is up.
struct Attack {
  static constexpr int kSockets = 12;
  static constexpr int kMost_ms = 180000;  // the attack ends by itself at the latest then
  uint16_t port;
  bool tls;
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
  std::vector<std::thread> threads;

  Attack(uint16_t p, bool t) : port(p), tls(t) {
    for (int i = 0; i < kSockets; ++i) threads.emplace_back([this, i] { run(i); });
  }
  ~Attack() { End(); }
  void End() {
    stop = true;
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
  void run(int i) {
    char from[16];
    std::snprintf(from, sizeof from, "127.0.0.%d", 2 + i % 4);
    const bool trickle = i % 2;
    // Under TLS a record header that announces 512 bytes, then the bytes one by one.
    const std::string opening = tls ? std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\0') : kRequest;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMost_ms);
    while (!stop && std::chrono::steady_clock::now() < end) {
      const int fd = LoopbackConnectFrom(port, from);
      if (fd < 0) continue;
      connections.fetch_add(1);
      for (size_t sent = 0; !stop;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
          char b[512];
          if (recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0) break;  // closed: at once again
        } else if (trickle && sent < opening.size() &&
                   ::send(fd, opening.data() + sent++, 1, MSG_NOSIGNAL) != 1) {
          break;
        }
      }
      ::close(fd);
    }
  }
};

// The attack's figure is a time: it is measured once, in the plain build
// (Long/: not under the sanitizers or emulation, where a TLS handshake
// takes many times longer than on the board).
class OpeningUnderAttack : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Long, OpeningUnderAttack, ::testing::Bool(), DialectName);

TEST_P(OpeningUnderAttack, ClientGetsInWhileAnAttackHoldsSockets) {
  const bool tls = GetParam();
  constexpr int kTries = 20;
  constexpr int kWithin_ms = 3000;
  LinkPair lp(tls);
  works* s = lp.server.w();
  Attack attack(lp.port(), tls);
  ASSERT_TRUE(WaitFor([&] { return attack.connections.load() >= 2 * Attack::kSockets; }, 60000))
      << "the attack holds and renews its sockets";
  std::vector<int64_t> took_ms;
  for (int i = 0; i < kTries; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    lp.client.Start();
    const bool in = WaitFor([&] { return s->remote.connected.load() && lp.client.w()->remote.connected.load(); }, 60000);
    const auto t1 = std::chrono::steady_clock::now();
    took_ms.push_back(in ? std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count() : -1);
    lp.client.Stop();
    ASSERT_TRUE(WaitFor([&] { return s->remote.connected.load() == 0; })) << i;
  }
  const int attackConnections = attack.connections.load();
  attack.End();
  const int within = int(std::count_if(took_ms.begin(), took_ms.end(), [&](int64_t t) { return t >= 0 && t <= kWithin_ms; }));
  std::vector<int64_t> sorted = took_ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("[ figures  ] %s: %d of %d tries in within %d ms; median %lld ms, slowest %lld ms; "
              "attack: %d connections, %llu turned away; server sessions %llu\n",
              tls ? "TLS" : "plain", within, kTries, kWithin_ms, static_cast<long long>(sorted[kTries / 2]),
              static_cast<long long>(sorted.back()), attackConnections,
              static_cast<unsigned long long>(s->remote.turnedAway.load()),
              static_cast<unsigned long long>(s->remote.sessions.load()));
  EXPECT_GE(within, kTries - 1);
  EXPECT_EQ(std::count(took_ms.begin(), took_ms.end(), -1), 0) << "every try gets in";
  EXPECT_EQ(s->remote.sessions.load(), uint64_t(kTries)) << "no stranger ever had a session";
}

}  // namespace
