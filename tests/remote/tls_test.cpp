// The remote link over TLS: the server's key and certificate, the client's
// pin, the mismatches that must end a connection cleanly, and what a
// listener in the middle gets to read.
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/settings.h"
#include "remote_rig.h"

namespace {

std::string FileMode(const Sandbox& sb, const char* sys_path, bool* regular) {
  struct stat st{};
  *regular = ::lstat(sb.path(sys_path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  char b[8];
  std::snprintf(b, sizeof b, "%03o", unsigned(st.st_mode & 0777));
  return b;
}

// What openssl itself prints as the certificate's SHA-256 fingerprint.
std::string OpensslFingerprint(const std::string& cert_path) {
  const std::string cmd = "openssl x509 -noout -fingerprint -sha256 -in '" + cert_path + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char b[256];
  while (std::fgets(b, sizeof b, p)) out += b;
  ::pclose(p);
  const size_t eq = out.find('=');
  if (eq == std::string::npos) return "openssl said: " + out;
  std::string fp = out.substr(eq + 1);
  while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r')) fp.pop_back();
  return fp;
}

TEST(TlsIdentity, MadeOnceOwnerOnlyReusedAndAgreesWithOpenssl) {
  Sandbox sb;
  LogCapture log;
  std::string first, again;
  ASSERT_TRUE(TlsServerIdentity(&first));
  for (const char* f : {kTlsKeyFile, kTlsCertFile}) {
    bool regular = false;
    EXPECT_EQ(FileMode(sb, f, &regular), "600") << f;
    EXPECT_TRUE(regular) << f;
  }
  ASSERT_TRUE(TlsServerIdentity(&again));
  EXPECT_EQ(again, first) << "the stored pair is used again";
  EXPECT_EQ(log.count(LOG_INFO_LEVEL, "new key and certificate stored"), 1);
  EXPECT_EQ(first.size(), 32u * 3 - 1);
  EXPECT_EQ(OpensslFingerprint(sb.path(kTlsCertFile)), first);
  const std::string key = sb.read(kTlsKeyFile);
  ASSERT_NE(key.find("PRIVATE KEY"), std::string::npos);
  for (const LogLine& l : log.lines()) EXPECT_EQ(l.text.find("PRIVATE KEY"), std::string::npos) << l.text;
}

// A pair that cannot be used is set aside and a new one made in its place.
TEST(TlsIdentity, UnusablePairSetAsideAndReplaced) {
  const struct {
    const char* name;
    std::function<void(const Sandbox&)> spoil;
    const char* aside;  // the file expected as *.bad
  } cases[] = {
      {"key not PEM", [](const Sandbox& sb) { sb.write(kTlsKeyFile, "not a key\n"); }, kTlsKeyFile},
      {"certificate cut short",
       [](const Sandbox& sb) { sb.write(kTlsCertFile, sb.read(kTlsCertFile).substr(0, 200)); }, kTlsCertFile},
      {"certificate missing", [](const Sandbox& sb) { ::unlink(sb.path(kTlsCertFile).c_str()); }, kTlsKeyFile},
      {"key of another pair",
       [](const Sandbox& sb) {
         const std::string cert = sb.read(kTlsCertFile);
         ::unlink(sb.path(kTlsKeyFile).c_str());
         ::unlink(sb.path(kTlsCertFile).c_str());
         std::string other;
         TlsServerIdentity(&other);
         sb.write(kTlsCertFile, cert);
       },
       kTlsKeyFile},
      {"key a folder",
       [](const Sandbox& sb) {
         ::unlink(sb.path(kTlsKeyFile).c_str());
         ::mkdir(sb.path(kTlsKeyFile).c_str(), 0700);
       },
       kTlsKeyFile},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    std::string before, after;
    ASSERT_TRUE(TlsServerIdentity(&before)) << c.name;
    c.spoil(sb);
    LogCapture log;
    ASSERT_TRUE(TlsServerIdentity(&after)) << c.name;
    EXPECT_NE(after, before) << c.name;
    EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "set aside as")) << c.name;
    EXPECT_TRUE(sb.exists((std::string(c.aside) + ".bad").c_str())) << c.name;
    EXPECT_EQ(OpensslFingerprint(sb.path(kTlsCertFile)), after) << c.name << ": the new pair is stored";
    std::string third;
    ASSERT_TRUE(TlsServerIdentity(&third));
    EXPECT_EQ(third, after) << c.name << ": and used from then on";
  }
}

TEST(TlsPin, MatchesOnlyTheSameDigest) {
  const std::string fp =
      "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9";
  std::string bare;
  for (char ch : fp)
    if (ch != ':') bare += char(std::tolower(static_cast<unsigned char>(ch)));
  std::string other = fp;
  other[4] = 'C';
  const struct {
    std::string pin;
    bool match, wellFormed;
  } cases[] = {
      {fp, true, true},
      {bare, true, true},                              // lower case, no colons
      {bare.substr(0, 10) + ":" + bare.substr(10), true, true},
      {other, false, true},                            // one digit differs
      {fp.substr(0, fp.size() - 3), false, false},     // one byte short
      {fp + ":00", false, false},                      // one byte more
      {"", false, true},                               // empty: no TLS connection at all
      {std::string(fp).replace(0, 1, "G"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TlsPinMatches(c.pin, fp), c.match) << c.pin;
    EXPECT_EQ(plat_tls_pin_well_formed(c.pin), c.wellFormed) << c.pin;
  }
}

// Connections that must fail: each ends cleanly on both sides (no crash, no
// hang, no descriptor kept), the client retries as after a failed
// connection, and the server then serves a good client.
TEST(TlsMismatch, EachEndsCleanlyAndTheServerServesAGoodClientAfter) {
  enum Peer { kUnit, kBytes };
  const struct {
    const char* name;
    bool serverTls;
    Peer peer;
    bool clientTls;
    const char* pin;        // "good": the server's fingerprint
    std::string bytes;      // kBytes: what the peer sends, then it waits
    const char* clientLog;  // logged by the bad client, at least minClient times
    int minClient;
    const char* serverLog;  // logged by the server
  } cases[] = {
      {"wrong pin", true, kUnit, true, "wrong", "", "does not match remote_tls_pin", 2, nullptr},
      {"empty pin", true, kUnit, true, "", "", "remote_tls_pin is empty; no TLS connection is made", 1, nullptr},
      {"plain client, TLS server", true, kUnit, false, "", "", "TCP read error 1", 2,
       "remote TLS handshake with 127.0.0.1 failed"},
      {"TLS client, plain server", false, kUnit, true, "good", "", "remote TLS handshake with the server failed", 1,
       "malformed request from 127.0.0.1"},
      {"junk instead of a ClientHello", true, kBytes, false, "", std::string(64, '\x7f') + "\r\n\r\n\r\n", nullptr, 0,
       "remote TLS handshake with 127.0.0.1 failed"},
      {"stalls in the middle of its ClientHello", true, kBytes, false, "", std::string("\x16\x03\x01\x02\x00\x01\x00", 7),
       nullptr, 0, "no answer within 4000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LinkPair lp(c.serverTls);
    // A bad client's failed openings count toward its address's hold-off;
    // the good client comes from the same address, so it waits a short one out.
    lp.server.w()->remote.holdoff_ms = 300;
    std::string good;
    ASSERT_TRUE(TlsServerIdentity(&good));  // the server's own pair, made at its start
    const int before = OpenDescriptors();
    if (c.peer == kUnit) {
      Unit bad('2');
      bad.w()->remote.tls = c.clientTls ? 1 : 0;
      bad.w()->remote.tcpPort = lp.port();
      std::string pin = std::string(c.pin) == "good" ? good : c.pin;
      if (std::string(c.pin) == "wrong") pin = std::string(good).replace(0, 1, good[0] == 'A' ? "B" : "A");
      std::snprintf(bad.w()->remote.tlsPin, sizeof bad.w()->remote.tlsPin, "%s", pin.c_str());
      bad.Start();
      EXPECT_TRUE(WaitFor([&] { return log.count(LOG_ERR_LEVEL, c.clientLog) >= c.minClient; }, 30000));
      if (c.serverLog) {
        EXPECT_TRUE(WaitFor([&] { return log.has(LOG_ERR_LEVEL, c.serverLog); }, 30000));
      }
      EXPECT_EQ(bad.w()->remote.connected.load(), 0);
      EXPECT_EQ(bad.w()->remote.sessions.load(), 0u);
      EXPECT_EQ(bad.w()->running.load(), 1) << "the client goes on trying";
      bad.Stop();
    } else {
      RawPeer p(lp.port());
      ASSERT_TRUE(p.SendText(c.bytes));
      EXPECT_TRUE(p.ClosedByServer()) << "within the handshake limit";
      EXPECT_TRUE(WaitFor([&] { return log.has(LOG_ERR_LEVEL, c.serverLog); }));
      p.Close();
    }
    EXPECT_EQ(lp.server.w()->remote.sessions.load(), 0u);
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= before; })) << "nothing kept open";
    lp.Join();
    sendWebSockStatusFrame(lp.client.w(), reinterpret_cast<const uint8_t*>("VARNFD3"), 7);
    EXPECT_TRUE(WaitFor([&] { return lp.server.w()->remote.divider.load() == 3; }));
  }
}

// Runs a shell command; its output (stdout and stderr) and exit status.
std::string Shell(const std::string& cmd, int* status) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "";
  std::string out;
  char b[512];
  while (std::fgets(b, sizeof b, p)) out += b;
  const int st = ::pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// OpenSSL's own client against the server: over TLS 1.3 it is shown the
// certificate whose fingerprint the server logged; TLS 1.2 is refused.
TEST(TlsServer, OpensslClientSeesThePinnedKeyAndOnlyTls13) {
  LogCapture log;
  LinkPair lp(true);
  const std::string shown = TlsShownFingerprint(lp.server.w());
  ASSERT_FALSE(shown.empty());
  const std::string to = "openssl s_client -connect 127.0.0.1:" + std::to_string(lp.port()) + " </dev/null";
  int st = -1;
  const std::string out = Shell(to + " -tls1_3 | openssl x509 -noout -fingerprint -sha256", &st);
  EXPECT_NE(out.find("=" + shown), std::string::npos) << out;
  ASSERT_TRUE(WaitFor([&] { return log.count(LOG_INFO_LEVEL, "TCP closed") >= 1; }));
  const std::string old = Shell(to + " -tls1_2", &st);
  EXPECT_NE(st, 0) << old;
  EXPECT_TRUE(WaitFor([&] { return log.has(LOG_ERR_LEVEL, "remote TLS handshake with 127.0.0.1 failed"); }));
  // And the server goes on serving its own client.
  lp.Join();
  sendWebSockStatusFrame(lp.client.w(), reinterpret_cast<const uint8_t*>("VARNFD4"), 7);
  EXPECT_TRUE(WaitFor([&] { return lp.server.w()->remote.divider.load() == 4; }));
}

// A TCP relay between the client and the server that keeps a copy of every
// byte, either way, as a listener on the path would see them.
struct Eavesdropper {
  int ls = -1;
  uint16_t port = 0, to = 0;
  std::atomic<bool> stop{false};
  std::mutex mut;
  std::string seen;
  std::thread t;

  explicit Eavesdropper(uint16_t server_port) : to(server_port) {
    ls = LoopbackListen(&port);
    EXPECT_GE(ls, 0);
    t = std::thread([this] { run(); });
  }
  ~Eavesdropper() {
    stop = true;
    t.join();
    ::close(ls);
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lk(mut);
    return seen;
  }
  void run() {
    while (!stop) {
      pollfd l{ls, POLLIN, 0};
      if (poll(&l, 1, 50) != 1) continue;
      int a = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
      int b = a >= 0 ? LoopbackConnect(to) : -1;
      while (a >= 0 && b >= 0 && !stop) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        bool ended = false;
        for (int i = 0; i < 2; ++i) {
          if (!p[i].revents) continue;
          char buf[8192];
          ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
          if (n <= 0 || ::send(p[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n) {
            ended = true;
            break;
          }
          std::lock_guard<std::mutex> lk(mut);
          seen.append(buf, size_t(n));
        }
        if (ended) break;
      }
      if (a >= 0) ::close(a);
      if (b >= 0) ::close(b);
    }
  }
};

class InTheMiddle : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Link, InTheMiddle, ::testing::Bool(), DialectName);

// Plain, the listener reads the pass phrase, a remote command and a CAT
// command; over TLS it reads none of them.
TEST_P(InTheMiddle, ListenerReadsNothingOverTls) {
  const bool tls = GetParam();
  LinkPair lp(tls);
  Eavesdropper ear(lp.port());
  lp.client.w()->remote.tcpPort = ear.port;
  lp.Join();
  works* s = lp.server.w();
  sendWebSockStatusFrame(lp.client.w(), reinterpret_cast<const uint8_t*>("VARNFD5"), 7);
  ASSERT_TRUE(WaitFor([&] { return s->remote.divider.load() == 5; }));
  const uint64_t in = s->remote.messagesIn.load();
  const std::string cat = "FA00014074123;";
  sendWebSockCatFrame(lp.client.w(), reinterpret_cast<const uint8_t*>(cat.data()), int(cat.size()));
  ASSERT_TRUE(WaitFor([&] { return s->remote.messagesIn.load() > in; }));
  const std::string seen = ear.bytes();
  ASSERT_GT(seen.size(), 100u);
  for (const std::string& secret : {std::string(kPhrase), std::string("VARNFD5"), cat, std::string("Sec-WebSocket")})
    EXPECT_EQ(seen.find(secret) != std::string::npos, !tls) << secret;
}

}  // namespace
