// The transport on loopback: handshake, pass phrase, the safe forms that keep
// strangers out, malformed frames, reconnection.
#include <glib.h>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/settings.h"
#include "remote_rig.h"

namespace {

// The cases of Dialect run over the plain dialect and over TLS (the
// parameter); their raw peers speak the same dialect as the units.
class Dialect : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Link, Dialect, ::testing::Bool(), DialectName);

TEST(Handshake, AcceptValueIsTheStandardOne) {
  // The example key and accept value of the WebSocket standard.
  EXPECT_EQ(WsAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Keys whose digest holds zero bytes still give all 28 characters.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(WsAcceptValue("k" + std::to_string(i)).size(), 28u);
}

TEST(PassPhrase, OnlyTheExactPhraseMatches) {
  TestContext ctx;
  std::memcpy(ctx->remote.passPhrase, kPhrase, std::strlen(kPhrase));
  const struct {
    std::string got;
    bool ok;
  } cases[] = {
      {kPhrase, true},
      {std::string(kPhrase).substr(0, 11), false},      // one fewer
      {std::string(kPhrase) + "x", false},              // one more
      {std::string(kPhrase) + std::string(1, '\0'), false},
      {"", false},
      {"Qx7!mandorlA", false},
      {std::string(200, 'Q'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WsPassPhraseMatches(ctx.get(), reinterpret_cast<const uint8_t*>(c.got.data()), c.got.size()), c.ok)
        << c.got.size();
  std::memset(ctx->remote.passPhrase, 0, sizeof ctx->remote.passPhrase);
  EXPECT_FALSE(WsPassPhraseMatches(ctx.get(), nullptr, 0)) << "an empty setting lets no one in";
}

TEST(PassPhrase, SettingsFileIsOwnerOnly) {
  Sandbox sb;
  ASSERT_EQ(plat_settings_save(), 0);
  struct stat st{};
  ASSERT_EQ(stat(sb.path("/opt/set/platform.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_P(Dialect, ClientJoinsAndPhraseNeverLogged) {
  LogCapture log;
  LinkPair lp(GetParam());
  lp.Join();
  EXPECT_EQ(lp.server.w()->remote.isFirst.load(), 2);
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "pass phrase accepted"));
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "keys correct"));
  EXPECT_EQ(log.has(LOG_INFO_LEVEL, "server certificate matches the pin"), GetParam());
  for (const LogLine& l : log.lines()) {
    EXPECT_EQ(l.text.find(kPhrase), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("PRIVATE KEY"), std::string::npos) << l.text;
  }
}

TEST_P(Dialect, RequestWithPlainConnectionLineNeverCompletes) {
  LinkPair lp(GetParam());
  RawPeer p(lp.port(), GetParam());
  p.SendText("GET /chat HTTP/1.1\r\nHost: x:1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n\r\n\r\n");
  EXPECT_FALSE(p.ReadUntil("101", nullptr, 1000));
  EXPECT_TRUE(p.ClosedByServer()) << "the handshake time-out ends it";
}

// What a stranger sends after the handshake, and that nothing of it acts.
TEST_P(Dialect, StrangersGetNothingDone) {
  LogCapture log;
  LinkPair lp(GetParam());
  works* s = lp.server.w();
  s->remote.divider = 1;
  const auto order = RawPeer::Short("ST", "VARNFD7");
  const struct {
    const char* what;
    std::vector<uint8_t> first;
  } cases[] = {
      {"wrong phrase", RawPeer::Text("Qx7!mandorlA")},
      {"phrase one longer", RawPeer::Text(std::string(kPhrase) + "!")},
      {"no phrase at all", {}},
  };
  for (const auto& c : cases) {
    RawPeer p(lp.port(), GetParam());
    ASSERT_TRUE(p.Handshake()) << c.what;
    std::vector<uint8_t> b = c.first;
    b.insert(b.end(), order.begin(), order.end());
    p.Send(b);
    EXPECT_TRUE(p.ClosedByServer()) << c.what;
    EXPECT_EQ(s->remote.divider.load(), 1) << c.what;
    EXPECT_EQ(s->remote.connected.load(), 0) << c.what;
  }
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "binary message before the pass phrase ignored"));
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "pass phrase differs"));
  for (const LogLine& l : log.lines()) EXPECT_EQ(l.text.find(kPhrase), std::string::npos) << l.text;
}

// Three wrong phrases from one address: it waits out the hold-off (on the
// monotonic clock), then is served again.
TEST(Link, ThreeWrongPhrasesHoldTheAddressOff) {
  clock_use_manual(true);
  {
    LinkPair lp;
    works* s = lp.server.w();
    for (int i = 0; i < 3; ++i) {
      RawPeer p(lp.port());
      ASSERT_TRUE(p.Handshake()) << i;
      p.Send(RawPeer::Text("wrong" + std::to_string(i)));
      ASSERT_TRUE(p.ClosedByServer()) << i;
    }
    {
      RawPeer p(lp.port());
      EXPECT_FALSE(p.Handshake()) << "held off: no handshake";
    }
    clock_advance_us(int64_t(s->remote.holdoff_ms.load() - 1000) * 1000);
    {
      RawPeer p(lp.port());
      EXPECT_FALSE(p.Handshake()) << "still held off";
    }
    clock_advance_us(2000 * 1000);
    lp.Join();
    EXPECT_EQ(lp.client.w()->remote.sessions.load(), 1u);
  }
  clock_use_manual(false);
}

TEST_P(Dialect, SecondPeerRefusedFirstKeepsWorking) {
  LinkPair lp(GetParam());
  lp.Join();
  works* s = lp.server.w();
  for (int i = 0; i < 3; ++i) {
    RawPeer p(lp.port());
    EXPECT_TRUE(p.ClosedByServer()) << i;
  }
  sendWebSockStatusFrame(lp.client.w(), reinterpret_cast<const uint8_t*>("VARNFD5"), 7);
  EXPECT_TRUE(WaitFor([&] { return s->remote.divider.load() == 5; }));
  EXPECT_EQ(s->remote.sessions.load(), 1u);
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Frames no peer of this system sends: each ends the connection, nothing is
// acted on, and the next peer is served.
TEST_P(Dialect, MalformedFramesEndTheConnection) {
  LinkPair lp(GetParam());
  works* s = lp.server.w();
  s->remote.divider = 1;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"32-bit length beyond the bound", {0x82, 127, 0x00, 0x10, 0x00, 0x00, 'S', 'T'}},
      {"64-bit form of a huge length", {0x82, 127, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"16-bit length beyond the bound", Cat({0x82, 126, 0xFF, 0xF0, 'S', 'T'}, std::vector<uint8_t>(64, 'V'))},
      {"126 length with a short body", Cat({0x82, 126, 0x02, 0x0A, 'F', 'B'}, std::vector<uint8_t>(100, 1))},
      {"binary frame of one byte", {0x82, 1, 'S', 0x82, 9, 'S', 'T', 'V', 'A', 'R', 'N', 'F', 'D', '7'}},
      {"frame cut in the middle", {0x82, 9, 'S', 'T', 'V', 'A'}},
  };
  for (const auto& c : cases) {
    RawPeer p(lp.port(), GetParam());
    ASSERT_TRUE(p.Handshake()) << c.what;
    p.Send(RawPeer::Text(kPhrase));
    ASSERT_TRUE(WaitFor([&] { return s->remote.connected.load() == 1; })) << c.what;
    p.Send(c.bytes);
    ::shutdown(p.fd, SHUT_WR);
    EXPECT_TRUE(p.ClosedByServer()) << c.what;
    EXPECT_TRUE(WaitFor([&] { return s->remote.connected.load() == 0; })) << c.what;
    EXPECT_EQ(s->remote.divider.load(), 1) << c.what;
  }
  lp.Join();
  sendWebSockStatusFrame(lp.client.w(), reinterpret_cast<const uint8_t*>("VARNFD6"), 7);
  EXPECT_TRUE(WaitFor([&] { return s->remote.divider.load() == 6; }));
}

// Many connections opened and dropped while the client is served: all are
// refused, the client goes on, no descriptor is left behind.
TEST_P(Dialect, ManyDroppedConnectionsLeaveTheClientServed) {
  LinkPair lp(GetParam());
  lp.Join();
  works* s = lp.server.w();
  const int before = OpenDescriptors();
  const uint64_t away = s->remote.turnedAway.load();
  constexpr int kPeers = 10000;
  for (int i = 0; i < kPeers; ++i) {
    RawPeer p(lp.port());
    ASSERT_GE(p.fd, 0) << i;
    p.Close();
    // The listen queue is short: one peer at a time, as a stranger's loop would.
    ASSERT_TRUE(WaitFor([&] { return s->remote.turnedAway.load() >= away + uint64_t(i) + 1; }, 15000, 20)) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return s->remote.turnedAway.load() == away + kPeers; }));
  // A leak stays; a log line of the last refusal may hold a syslog socket
  // for a moment (no daemon listening: each line opens and closes one).
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= before; })) << OpenDescriptors() << " open, " << before << " before";
  sendWebSockStatusFrame(lp.client.w(), reinterpret_cast<const uint8_t*>("VARNFD3"), 7);
  EXPECT_TRUE(WaitFor([&] { return s->remote.divider.load() == 3; }));
  EXPECT_EQ(s->remote.sessions.load(), 1u);
  EXPECT_EQ(lp.client.w()->remote.connected.load(), 1);
}

TEST_P(Dialect, ClientReconnectsAfterTheServerRestarts) {
  LinkPair lp(GetParam());
  lp.Join();
  const uint16_t port = lp.port();
  lp.server.Stop();
  EXPECT_TRUE(WaitFor([&] { return lp.client.w()->remote.connected.load() == 0; }));
  lp.server.w()->remote.tcpPort = port;
  lp.server.Start();
  EXPECT_TRUE(WaitFor([&] { return lp.server.w()->remote.connected && lp.client.w()->remote.connected; }));
  EXPECT_EQ(lp.client.w()->remote.sessions.load(), 2u);
  sendWebSockStatusFrame(lp.client.w(), reinterpret_cast<const uint8_t*>("VARNFD8"), 7);
  EXPECT_TRUE(WaitFor([&] { return lp.server.w()->remote.divider.load() == 8; }));
}

TEST(Link, WrongAcceptValueEndsTheProgram) {
  Unit client('2');
  // A server that answers with a wrong accept value.
  uint16_t port = 0;
  int ls = LoopbackListen(&port, 1);
  ASSERT_GE(ls, 0);
  client.w()->remote.tcpPort = port;
  client.Start();
  int fd = accept(ls, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  RawPeer peer(0);
  peer.fd = fd;
  ASSERT_TRUE(peer.ReadUntil("\r\n\r\n\r\n"));
  peer.SendText("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\nSec-WebSocket-Protocol: chat\r\n\r\n");
  EXPECT_TRUE(WaitFor([&] { return client.w()->running.load() == 0; }));
  client.Stop();
  ::close(ls);
}

}  // namespace

// A peer's whole byte stream, handed to the server's reader on one
// connection: only the right phrase opens it, and nothing before it acts.
TEST(ServeConnection, StreamsFromAPeer) {
  const std::string hs =
      "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:6666\r\nUpgrade: websocket\r\n"
      "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Version: 13\r\n\r\n";
  auto text = [](const std::string& t) {
    const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string f = {char(0x81), char(t.size())};
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < t.size(); ++i) f.push_back(char(uint8_t(t[i]) ^ mask[i & 3]));
    return f;
  };
  const std::string bank = std::string{char(0x82), char(2 + 10)} + "PAVARNBANK3;";
  const struct {
    const char* name;
    std::string stream;
    int result;
    int sessions;  // and bank commands taken
  } cases[] = {
      {"right phrase", hs + text(kPhrase) + bank, 0, 1},
      {"wrong phrase", hs + text("Qx7!mandorlo") + bank, 1, 0},
      {"binary first", hs + bank, 1, 0},
      {"cut handshake", hs.substr(0, 40), 0, 0},
  };
  for (const auto& c : cases) {
    LogCapture cap;
    TestContext w;
    w->running = 1;
    std::memcpy(w->remote.passPhrase, kPhrase, std::strlen(kPhrase));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(::write(sv[0], c.stream.data(), c.stream.size()), ssize_t(c.stream.size()));
    ::shutdown(sv[0], SHUT_WR);
    EXPECT_EQ(WsServeConnection(w.get(), sv[1]), c.result) << c.name;
    EXPECT_EQ(w->remote.sessions.load(), uint64_t(c.sessions)) << c.name;
    EXPECT_EQ(cap.count(LOG_TRACE_STREAM, "S BUFFER WEB SERVER : VARNBANK3;"), c.sessions) << c.name;
    EXPECT_EQ(w->remote.connected.load(), 0) << c.name;
    EXPECT_EQ(w->remote.sockFD.load(), -1) << c.name;
    ::close(sv[0]);
    ::close(sv[1]);
  }
}
