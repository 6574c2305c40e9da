// The remote link on loopback between two units in one process (their real
// Wsocket and Wclient threads): a status record from the server's refresh to
// the client's dispStat, and a CAT command from the client's CAT port to the
// transceiver's CAT port on the server and its reply back.
//
// Also the client's reconnection after the server drops the connection.
// Each runs over the plain dialect (tls:0) and over TLS (tls:1), side by
// side, so the cost of TLS is read off one run.
//
// Counters: median_us and worst_us of the runs (each iteration is one run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/init.h"
#include "core/startup.h"
#include "setup/setup.h"
#include "remote/messages.h"
#include "platform/log.h"
#include "bench_sandbox.h"
#include "pty_line.h"
#include "remote/cat_bridge.h"
#include "remote/remote_tls.h"
#include "remote/wsock.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Unit {
  explicit Unit(char mode) : setup(new std::atomic<char>[kSetupSize]) {
    for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
    w = std::make_unique<works>();
    w->Kelosetup = setup.get();
    w->remote.wsServerMut = &serverMut;
    w->remote.wsSendMut = &sendMut;
    w->serMut = &serMut;
    w->params = &params;
    InitGlobalVar(w.get());
    InstallUnitOps(w.get());
    SetSetupFlag(w.get(), SP_WebSocket, mode);
    std::memcpy(w->remote.passPhrase, "benchphrase", 11);
    std::strncpy(w->remote.serverAddr, "127.0.0.1", sizeof w->remote.serverAddr - 1);
    w->remote.retryWait_ms = 20;
    w->remote.tcpPort = 0;
  }
  ~Unit() {
    w->running = 0;
    for (auto* t : {&link, &cat})
      if (t->joinable()) t->join();
  }
  void Start() {
    w->running = 1;
    link = std::thread(RemoteLinkThread, w.get());
  }
  // Runs the CAT forwarding on a pty whose far end is returned.
  void StartCat(zjsim::PtyLine* far) {
    far->open();
    w->radio.catFD = ::open(far->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    w->remote.catOpen = 1;
    SetSetupFlag(w.get(), SP_EnableCAT, '1');
    cat = std::thread(CatForward, w.get());
  }
  std::unique_ptr<std::atomic<char>[]> setup;
  std::unique_ptr<works> w;
  std::mutex serverMut, sendMut, serMut;
  TransceiverParams params{};
  std::thread link, cat;
};

// The root where the TLS server keeps its key: one for the whole run.
bool TlsSandbox() {
  static std::string root;
  static const bool made = [] {
    static char pattern[] = "/tmp/zj-bench-remote-XXXXXX";
    if (!BenchSandbox(pattern, &root)) return false;
    std::atexit([] { BenchSandboxEnd(root); });
    return true;
  }();
  return made;
}

struct Pair {
  Unit server{'1'}, client{'2'};
  bool ok = false;
  explicit Pair(bool tls) {
    zlog_quiet_trace(true);
    if (tls && !TlsSandbox()) return;
    server.w->remote.tls = tls ? 1 : 0;
    client.w->remote.tls = tls ? 1 : 0;
    server.Start();
    auto end = Clock::now() + std::chrono::seconds(20);
    while (!server.w->remote.listenPort && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    client.w->remote.tcpPort = server.w->remote.listenPort.load();
    const std::string fp = TlsShownFingerprint(server.w.get());
    std::snprintf(client.w->remote.tlsPin, sizeof client.w->remote.tlsPin, "%s", fp.c_str());
    client.Start();
    while (!(server.w->remote.connected && client.w->remote.connected) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ok = server.w->remote.connected && client.w->remote.connected;
  }
};

void Report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["worst_us"] = us.back();
}

void BM_StatusToDispStat(benchmark::State& state) {
  Pair p(state.range(0) != 0);
  if (!p.ok) {
    state.SkipWithError("the units did not connect");
    return;
  }
  char rec[kStatusFrameBytes] = "20m  ANT1 ----";
  std::vector<double> us;
  for (auto _ : state) {
    const uint64_t seen = p.client.w->remote.statusIn.load();
    const auto t0 = Clock::now();
    sendWebSockStatusFrame(p.server.w.get(), reinterpret_cast<const uint8_t*>(rec), kStatusFrameBytes);
    while (p.client.w->remote.statusIn.load() == seen) {
      if (Clock::now() - t0 > std::chrono::seconds(5)) {
        state.SkipWithError("status record lost");
        return;
      }
    }
    const double d = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    us.push_back(d);
    state.SetIterationTime(d / 1e6);
  }
  Report(state, us);
}
BENCHMARK(BM_StatusToDispStat)->UseManualTime()->Iterations(2000)->ArgName("tls")->Arg(0)->Arg(1);

// Reads from a pty master until the text is in what came; false after 5 s.
bool ReadUntil(int fd, const std::string& want, std::string* got) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (got->find(want) == std::string::npos) {
    if (Clock::now() > end) return false;
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 100) != 1) continue;
    char b[256];
    ssize_t n = ::read(fd, b, sizeof b);
    if (n > 0) got->append(b, size_t(n));
  }
  return true;
}

void BM_CatRoundTrip(benchmark::State& state) {
  Pair p(state.range(0) != 0);
  if (!p.ok) {
    state.SkipWithError("the units did not connect");
    return;
  }
  zjsim::PtyLine program, radio;
  p.client.StartCat(&program);
  p.server.StartCat(&radio);
  // The transceiver's CAT port: answers each "FA;" with its frequency.
  std::atomic<bool> stop{false};
  std::thread xcvr([&] {
    std::string heard;
    while (!stop) {
      pollfd pf{radio.master(), POLLIN, 0};
      if (poll(&pf, 1, 50) != 1) continue;
      char b[256];
      ssize_t n = ::read(radio.master(), b, sizeof b);
      if (n <= 0) continue;
      heard.append(b, size_t(n));
      size_t e;
      while ((e = heard.find(';')) != std::string::npos) {
        heard.erase(0, e + 1);
        radio.write_all("FA00014074000;", 14);
      }
    }
  });
  std::vector<double> us;
  for (auto _ : state) {
    std::string got;
    const auto t0 = Clock::now();
    program.write_all("FA;", 3);
    if (!ReadUntil(program.master(), "FA00014074000;", &got)) {
      state.SkipWithError("no CAT reply");
      break;
    }
    const double d = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    us.push_back(d);
    state.SetIterationTime(d / 1e6);
  }
  stop = true;
  xcvr.join();
  Report(state, us);
}
BENCHMARK(BM_CatRoundTrip)->UseManualTime()->Iterations(1000)->ArgName("tls")->Arg(0)->Arg(1);

// The server drops the connection (its socket shut down under it); the time
// until the client has connected again and sent its pass phrase.
void BM_ReconnectAfterDrop(benchmark::State& state) {
  Pair p(state.range(0) != 0);
  if (!p.ok) {
    state.SkipWithError("the units did not connect");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    const uint64_t sessions = p.server.w->remote.sessions.load();
    const auto t0 = Clock::now();
    ::shutdown(p.server.w->remote.sockFD.load(), SHUT_RDWR);
    while (p.server.w->remote.sessions.load() == sessions) {
      if (Clock::now() - t0 > std::chrono::seconds(10)) {
        state.SkipWithError("no reconnection");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double d = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    us.push_back(d);
    state.SetIterationTime(d / 1e6);
  }
  Report(state, us);
}
BENCHMARK(BM_ReconnectAfterDrop)->UseManualTime()->Iterations(20)->ArgName("tls")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
