// The amplifier control port.
//
// BM_AmpctlAnswer/N: processor time of answering one command line (parse,
//   read the shared record, format), for the commands station software polls.
// BM_AmpctlRoundTrip/C: one "l SWR" asked and answered over loopback while C
//   other clients (0 to 3) each ask "f" as fast as the port answers them:
//   the answer time one client sees under the others' load.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alarms/errors.h"
#include "core/startup.h"
#include "ampctl/ampctl_proto.h"
#include "ampctl/ampctl_server.h"
#include "setup/init.h"
#include "state/works.h"
#include "platform/log.h"

namespace {

// A shared record with readings and two active errors.
struct Record {
  std::unique_ptr<works> w = std::make_unique<works>();
  std::unique_ptr<std::atomic<char>[]> setup{new std::atomic<char>[kSetupSize]};
  Record() {
    for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
    w->Kelosetup = setup.get();
    InitGlobalVar(w.get());
    InstallUnitOps(w.get());
    InitErrorTable(w.get());
    w->amp.cpPending = 0;
    w->amp.freq_hz = 14074000;
    w->amp.swr = 1.3;
    w->amp.pFwd_w = 95.2;
    zlog_quiet_trace(true);
    AddErrore(w.get(), 4);
    AddErrore(w.get(), 1);
  }
};

const char* const kLines[] = {"f", "l SWR", "l PWRFORWARD", "l FAULT", "+\\get_powerstat", "garbage line"};

void BM_AmpctlAnswer(benchmark::State& st) {
  Record r;
  AmpctlSession s;
  AmpctlReply reply;
  const std::string_view line = kLines[st.range(0)];
  for (auto _ : st) {
    AmpctlAnswer(r.w.get(), line, &s, &reply);
    benchmark::DoNotOptimize(reply.len);
  }
  st.SetLabel(std::string(line));
}
BENCHMARK(BM_AmpctlAnswer)->DenseRange(0, 5);

int dial(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Asks one line and reads until its answer's line end; false when the port is gone.
bool ask(int fd, const char* line, size_t len) {
  if (send(fd, line, len, MSG_NOSIGNAL) != ssize_t(len)) return false;
  char c;
  do {
    if (recv(fd, &c, 1, 0) != 1) return false;
  } while (c != '\n');
  return true;
}

void BM_AmpctlRoundTrip(benchmark::State& st) {
  Record r;
  r.w->running = 1;
  int lfd = AmpctlListen("127.0.0.1", 0);
  if (lfd < 0) {
    st.SkipWithError("no loopback port");
    return;
  }
  const uint16_t port = AmpctlBoundPort(lfd);
  std::thread server([&] { AmpctlServe(r.w.get(), lfd, AmpctlOptions{}); });
  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  for (int i = 0; i < st.range(0); ++i) {
    others.emplace_back([&] {
      int fd = dial(port);
      while (fd >= 0 && !stop && ask(fd, "f\n", 2)) {
      }
      if (fd >= 0) close(fd);
    });
  }
  int fd = dial(port);
  for (auto _ : st) {
    if (!ask(fd, "l SWR\n", 6)) {
      st.SkipWithError("the port closed");
      break;
    }
  }
  close(fd);
  stop = true;
  for (auto& t : others) t.join();
  r.w->running = 0;
  server.join();
  close(lfd);
}
BENCHMARK(BM_AmpctlRoundTrip)->DenseRange(0, 3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
