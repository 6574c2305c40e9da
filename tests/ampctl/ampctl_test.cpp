// The amplifier control port served on a loopback socket: what each command
// answers from the shared record, the client limits, and stand-by control.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "ampctl/ampctl_server.h"
#include "threads/threads.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/loopback.h"
#include "support/sandbox.h"

namespace {

// A client socket with deadline-bound reads.
struct Conn {
  int fd = -1;
  explicit Conn(uint16_t port) : fd(LoopbackConnect(port)) {}
  ~Conn() {
    if (fd >= 0) close(fd);
  }
  void send_text(const std::string& s) const { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until want bytes arrived, the peer closed or the deadline passed.
  std::string read_bytes(size_t want, int deadline_ms = 5000) const {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (got.size() < want) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }
  // Sends one line and reads an answer of the expected length.
  std::string ask(const std::string& line, size_t want) const {
    send_text(line + "\n");
    return read_bytes(want);
  }
  // True once the server has closed this connection (within the deadline).
  bool closed_by_peer(int deadline_ms = 10000) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }
};

struct AmpctlPort : ::testing::Test {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  int listenFd = -1;
  uint16_t port = 0;
  std::thread server;
  AmpctlOptions opt;

  void SetUp() override {
    zlog_quiet_trace(true);
    w->running = 1;
    InitErrorTable(w);
    w->amp.cpPending = 0;
    w->amp.bypassFlag = 0;
    w->amp.freq_hz = 14074000;
    w->amp.swr = 1.5;
    w->amp.pFwd_w = 99.6;
    w->amp.pRefl_w = 4.4;
    w->amp.pIn_w = 2.2;
    listenFd = AmpctlListen("127.0.0.1", 0);
    ASSERT_GE(listenFd, 0);
    port = AmpctlBoundPort(listenFd);
    ASSERT_NE(port, 0);
  }
  void Serve() {
    server = std::thread([this] { AmpctlServe(w, listenFd, opt); });
  }
  void TearDown() override {
    w->running = 0;
    if (server.joinable()) server.join();
    if (listenFd >= 0) close(listenFd);
    zlog_quiet_trace(false);
  }
};

TEST_F(AmpctlPort, CommandsAnswerFromTheSharedRecord) {
  AddErrore(w, kErrHighSwr);
  Serve();
  Conn c(port);
  ASSERT_GE(c.fd, 0);
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {"f", "14074000\n"},
      {"\\get_freq", "14074000\n"},
      {"  f extra\r", "14074000\n"},
      {"+\\get_freq", "get_freq:\nFrequency(Hz): 14074000\nRPRT 0\n"},
      {"|f", "get_freq:|Frequency(Hz): 14074000|RPRT 0\n"},
      {"l SWR", "1.500000\n"},
      {";l SWR", "get_level: SWR;1.500000\nRPRT 0\n"},
      {"\\get_level PWRFORWARD", "100\n"},
      {"l PWRREFLECTED", "4\n"},
      {"l PWRINPUT", "2\n"},
      {"l PWRPEAK", "100\n"},  // no peak hold shown: the forward power
      {"l FAULT", "HI SWR error\n"},
      {"l ?", "SWR PWRINPUT PWRFORWARD PWRREFLECTED PWRPEAK FAULT \n"},
      {"l NOPE", "RPRT -1\n"},
      {"l", "RPRT -1\n"},
      {"\\get_powerstat", "4\n"},
      {"+\\get_powerstat", "get_powerstat:\nPower Status: 4\nRPRT 0\n"},
      {"_", "ZorJib HF amplifier, program 0.051, controller -\n"},
      {"+\\get_info", "get_info:\nInfo: ZorJib HF amplifier, program 0.051, controller -\nRPRT 0\n"},
      {"\\dump_state", "0\nZorJib\n"},
      {"F 14000000", "RPRT -11\n"},
      {"+F 14000000", "set_freq: 14000000\nRPRT -11\n"},
      {"R 2", "RPRT -11\n"},
      {"xyz", "RPRT -4\n"},
      {std::string("\x01\xff\x00zz", 5), "RPRT -4\n"},  // junk, a NUL inside
      {"\\set_powerstat 2", "RPRT -9\n"},  // control is off
  };
  for (const Case& k : cases) EXPECT_EQ(c.ask(k.line, k.reply.size()), k.reply) << k.line;
  // A comment or an empty line gets no answer: the next answer is f's own.
  EXPECT_EQ(c.ask("# note\n\nf", 9), "14074000\n");
  // Answers follow the record as the link changes it.
  w->amp.freq_hz = 7100000;
  w->amp.swr = 250.0;
  w->amp.bypassFlag = 1;
  EXPECT_EQ(c.ask("f", 8), "7100000\n");
  EXPECT_EQ(c.ask("l SWR", 11), "100.000000\n");
  EXPECT_EQ(c.ask("\\get_powerstat", 2), "2\n");
  c.send_text("q\n");
  EXPECT_TRUE(c.closed_by_peer());
}

// While the controller has not answered for over a second the port gives
// no figure as current: the readings answer "timed out" until replies come back.
TEST_F(AmpctlPort, StaleReadingsAnswerTimedOutUntilRepliesComeBack) {
  clock_use_manual(true);
  w->link.lastReply_ms = clock_ms();  // the link runs and has just been answered
  Serve();
  Conn c(port);
  ASSERT_GE(c.fd, 0);
  EXPECT_EQ(c.ask("l SWR", 9), "1.500000\n");
  clock_advance_us((kReadingsStale_ms + 500) * 1000);
  for (const char* line : {"l SWR", "l PWRFORWARD", "l PWRREFLECTED", "l PWRINPUT", "l PWRPEAK"})
    EXPECT_EQ(c.ask(line, 8), "RPRT -5\n") << line;
  EXPECT_EQ(c.ask("f", 9), "14074000\n");  // the frequency is the unit's own
  EXPECT_EQ(c.ask("l FAULT", 9), "No Fault\n");
  LinkReplyAccepted(w);
  EXPECT_EQ(c.ask("l PWRFORWARD", 4), "100\n");
  w->running = 0;
  server.join();
  clock_use_manual(false);
}

TEST_F(AmpctlPort, FaultTextListsTheActiveErrorsOldestFirst) {
  Serve();
  Conn c(port);
  EXPECT_EQ(c.ask("l FAULT", 9), "No Fault\n");
  AddErrore(w, kErrComm);
  SetErrorText(w, kErrComm, "Err FA");
  AddErrore(w, kErrHighSwr);
  const std::string want = "Comm Err FA, HI SWR error\n";
  EXPECT_EQ(c.ask("l FAULT", want.size()), want);
  DeleteErrore(w, kErrComm);
  EXPECT_EQ(c.ask("l FAULT", 13), "HI SWR error\n");
}

TEST_F(AmpctlPort, LongLinesSilenceAndAFifthClientEndThatClientOnly) {
  opt.idle_ms = 400;
  Serve();
  // A line of exactly 256 bytes is answered; one byte more ends the client.
  Conn a(port);
  EXPECT_EQ(a.ask(std::string(256, 'x'), 8), "RPRT -4\n");
  a.send_text(std::string(257, 'x'));
  EXPECT_TRUE(a.closed_by_peer());

  // Four clients at once; a fifth is closed at once, the four still answer.
  std::vector<std::unique_ptr<Conn>> four;
  for (int i = 0; i < kAmpctlMaxClients; ++i) {
    four.push_back(std::make_unique<Conn>(port));
    EXPECT_EQ(four.back()->ask("f", 9), "14074000\n");
  }
  Conn fifth(port);
  EXPECT_TRUE(fifth.closed_by_peer());
  for (auto& c : four) EXPECT_EQ(c->ask("f", 9), "14074000\n");

  // The silent ones are ended; one that keeps talking stays.
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200)) {
    EXPECT_EQ(four[0]->ask("f", 9), "14074000\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int i = 1; i < kAmpctlMaxClients; ++i) EXPECT_TRUE(four[i]->closed_by_peer()) << i;
  EXPECT_EQ(four[0]->ask("f", 9), "14074000\n");
  // Their places are free again.
  Conn again(port);
  EXPECT_EQ(again.ask("\\get_powerstat", 2), "4\n");
}

TEST_F(AmpctlPort, ControlQueuesWhatTheStandByKeyQueues) {
  opt.control = true;
  Serve();
  Conn c(port);
  struct Case {
    const char* line;
    uint8_t bypass;                                // stand-by as the controller reports it
    uint8_t statusB;                               // bit 0 transmitting
    const char* reply;
    std::vector<int> queued;
  } cases[] = {
      {"\\set_powerstat 2", 0, 0, "RPRT 0\n", {CMD_AB1}},
      {"\\set_powerstat 2", 0, 0, "RPRT 0\n", {}},           // asked again before the reply: not queued twice
      {"\\set_powerstat 2", 1, 0, "RPRT 0\n", {}},           // already in stand-by
      {"\\set_powerstat 4", 1, 1, "RPRT -9\n", {}},          // not while transmitting
      {"\\set_powerstat 4", 1, 0, "RPRT 0\n", {CMD_AT, CMD_AB0}},
      {"\\set_powerstat 1", 0, 0, "RPRT 0\n", {}},           // on: already operating
      {"\\set_powerstat 2", 0, 1, "RPRT -9\n", {}},          // the key skips stand-by while transmitting
      {"\\set_powerstat 0", 0, 0, "RPRT -11\n", {}},         // the unit is not switched off from here
      {"\\set_powerstat 7", 0, 0, "RPRT -1\n", {}},
      {"\\set_powerstat x", 0, 0, "RPRT -1\n", {}},
      {"+\\set_powerstat 2", 0, 0, "set_powerstat: 2\nRPRT 0\n", {CMD_AB1}},
  };
  w->set.Attenuator = 2;
  for (const Case& k : cases) {
    w->amp.bypassFlag = k.bypass;
    w->amp.statusB = k.statusB;
    EXPECT_EQ(c.ask(k.line, std::string(k.reply).size()), k.reply) << k.line;
    EXPECT_EQ(RingDrain(w), k.queued) << k.line;
  }
  EXPECT_EQ(ExistError(w, kErrCmdNotAvail), 1);  // refused leaving stand-by, as the key raises it
  EXPECT_EQ(w->set.Attenuator.load(), 0);        // operate came back at 0 dB, as the key leaves stand-by
}

// The port's thread starts only with a port set, listens where the settings
// say, and ends with the run.
TEST(AmpctlThread, StartsWithAPortAndEndsWithTheRun) {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  zlog_quiet_trace(true);
  w->running = 1;
  w->amp.freq_hz = 3650000;
  plat_settings() = PlatSettings{};
  StartThreadAmpctl(w);
  EXPECT_FALSE(ThreadStarted(TH_AMPCTL));  // off by default

  int probe = AmpctlListen("127.0.0.1", 0);  // a port free a moment ago
  ASSERT_GE(probe, 0);
  const uint16_t port = AmpctlBoundPort(probe);
  close(probe);
  ASSERT_TRUE(plat_settings_apply("ampctl_port", std::to_string(port)));
  StartThreadAmpctl(w);
  EXPECT_TRUE(ThreadStarted(TH_AMPCTL));
  std::unique_ptr<Conn> c;
  for (int i = 0; i < 100 && (!c || c->fd < 0); ++i) {  // the thread may not listen yet
    c = std::make_unique<Conn>(port);
    if (c->fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(c->fd, 0);
  EXPECT_EQ(c->ask("f", 8), "3650000\n");
  w->running = 0;
  EXPECT_TRUE(JoinThreadKind(TH_AMPCTL));
  EXPECT_TRUE(c->closed_by_peer());  // its clients are closed as it ends
  plat_settings() = PlatSettings{};
  zlog_quiet_trace(false);
}

// Each command in the three extended forms, ended as Debian's ampctld ends
// them: a level, the power status and the last record of the state end their
// line whatever the separator; the frequency and the info take it.
TEST_F(AmpctlPort, ExtendedFormsEndTheirRecordsAsAmpctldDoes) {
  Serve();
  Conn c(port);
  struct Case {
    std::string line;  // "%" stands for the separator
    std::string reply;
  } cases[] = {
      {"%\\get_level SWR", "get_level: SWR%1.500000\nRPRT 0\n"},
      {"%l PWRFORWARD", "get_level: PWRFORWARD%100\nRPRT 0\n"},
      {"%l NOPE", "get_level: NOPE%RPRT -1\n"},
      {"%\\get_powerstat", "get_powerstat:%Power Status: 4\nRPRT 0\n"},
      {"%\\get_freq", "get_freq:%Frequency(Hz): 14074000%RPRT 0\n"},
      {"%\\get_info", "get_info:%Info: ZorJib HF amplifier, program 0.051, controller -%RPRT 0\n"},
      {"%\\dump_state", "dump_state:%ampctld Protocol Ver: 0%Amplifier Model: ZorJib\nRPRT 0\n"},
      {"%\\set_powerstat 2", "set_powerstat: 2%RPRT -9\n"},
  };
  auto with = [](std::string t, char sep) {
    for (char& ch : t)
      if (ch == '%') ch = sep;
    return t;
  };
  for (char sep : {';', '|', '\n'}) {
    for (const Case& k : cases) {
      const std::string line = with(k.line, sep == '\n' ? '+' : sep);
      const std::string want = with(k.reply, sep);
      EXPECT_EQ(c.ask(line, want.size()), want) << line;
    }
  }
}

// Four clients that keep their lines open with a rare keep-alive do not lock
// a fifth out: the one idle longest gives way once idle over 10 s; before
// that, or when every client has just spoken, the newcomer is refused.
TEST_F(AmpctlPort, ANewcomerTakesThePlaceOfTheClientIdleLongest) {
  clock_use_manual(true);
  opt.idle_ms = 600000;  // no client is ended for silence in this test
  Serve();
  std::vector<std::unique_ptr<Conn>> four;
  for (int i = 0; i < kAmpctlMaxClients; ++i) {
    four.push_back(std::make_unique<Conn>(port));
    ASSERT_EQ(four.back()->ask("f", 9), "14074000\n");
  }
  clock_advance_us(4'000'000);
  for (int i = 1; i < kAmpctlMaxClients; ++i) ASSERT_EQ(four[i]->ask("", 0), "");  // a keep-alive line
  ASSERT_EQ(four[2]->ask("f", 9), "14074000\n");  // heard by now: the keep-alive has been taken in
  ASSERT_EQ(four[3]->ask("f", 9), "14074000\n");
  ASSERT_EQ(four[1]->ask("f", 9), "14074000\n");
  clock_advance_us(6'000'000);  // client 0 idle 10 s exactly: not over
  {
    Conn early(port);
    EXPECT_TRUE(early.closed_by_peer());
  }
  clock_advance_us(1'000);
  Conn fifth(port);
  EXPECT_EQ(fifth.ask("f", 9), "14074000\n");
  EXPECT_TRUE(four[0]->closed_by_peer());
  for (int i = 1; i < kAmpctlMaxClients; ++i) EXPECT_EQ(four[i]->ask("f", 9), "14074000\n") << i;
  // Every client heard within 10 s: the next newcomer is refused.
  clock_advance_us(9'000'000);
  Conn sixth(port);
  EXPECT_TRUE(sixth.closed_by_peer());
  EXPECT_EQ(fifth.ask("f", 9), "14074000\n");
  w->running = 0;
  server.join();
  clock_use_manual(false);
}

// Debian's own ampctld (its dummy amplifier) and this port, asked the same
// lines in each extended form, give answers of the same shape (numbers
// aside, which differ between the two amplifiers).
TEST_F(AmpctlPort, AnswersHaveTheShapeOfDebiansAmpctld) {
  const char* daemon = "/usr/bin/ampctld";
  if (access(daemon, X_OK) != 0) GTEST_SKIP() << "no " << daemon << " (libhamlib-utils)";
  int probe = AmpctlListen("127.0.0.1", 0);
  ASSERT_GE(probe, 0);
  const uint16_t theirs = AmpctlBoundPort(probe);
  close(probe);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string p = std::to_string(theirs);
    execl(daemon, daemon, "-m", "1", "-T", "127.0.0.1", "-t", p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Serve();
  std::unique_ptr<Conn> them;
  for (int i = 0; i < 200 && (!them || them->fd < 0); ++i) {  // the daemon may not listen yet
    them = std::make_unique<Conn>(theirs);
    if (them->fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(them->fd, 0);
  Conn us(port);
  // Numbers become "#", so only the records and their ends are compared.
  auto shape = [](const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
      const bool num = std::isdigit(static_cast<unsigned char>(t[i])) || (t[i] == '.' && !out.empty() && out.back() == '#');
      if (!num) out += t[i];
      else if (out.empty() || out.back() != '#') out += '#';
    }
    return out;
  };
  // Reads one whole answer: up to its "RPRT" line.
  auto answer = [](const Conn& c, const std::string& line) {
    c.send_text(line + "\n");
    std::string got;
    while (got.find("RPRT") == std::string::npos || got.back() != '\n') {
      std::string more = c.read_bytes(1, 5000);
      if (more.empty()) break;
      got += more;
    }
    return got;
  };
  for (const char* form : {";", "|", "+"}) {
    for (const char* cmd : {"\\get_level SWR", "\\get_level PWRFORWARD", "\\get_powerstat", "\\get_freq"}) {
      const std::string line = std::string(form) + cmd;
      EXPECT_EQ(shape(answer(us, line)), shape(answer(*them, line))) << line;
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace
