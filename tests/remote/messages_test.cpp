// The message set between two real units on loopback: remote commands in
// "ST", parameter blocks, spectra, display frames and the CAT bridge.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "alarms/errors.h"
#include "setup/setup.h"
#include "remote/messages.h"
#include "platform/command.h"
#include "pty_line.h"
#include "radio/serial_link.h"
#include "remote/cat_bridge.h"
#include "remote/fb_jpeg.h"
#include "remote_rig.h"
#include "zor_emu.h"

namespace {

void SendStatus(works* w, const std::string& text) {
  sendWebSockStatusFrame(w, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}

// Two units joined over the plain dialect or over TLS (the parameter).
struct Messages : ::testing::TestWithParam<bool> {
  Messages() { lp.Join(); }
  works* server() { return lp.server.w(); }
  works* client() { return lp.client.w(); }
  LinkPair lp{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Link, Messages, ::testing::Bool(), DialectName);

// Remote commands from the client act on the server; a status record does not.
TEST_P(Messages, RemoteCommandsInStatusMessages) {
  works* s = server();
  s->tables.maxBank = 4;
  s->tables.bank = 0;
  const struct {
    const char* text;
    int divider_before;
    int divider, bank;
    char stream, w1600;
  } cases[] = {
      {"VARNFD4", 1, 4, 0, '0', '0'},
      {"VARNFD", 7, 0, 0, '0', '0'},
      {"VARNFT01", 1, 2, 0, '1', '0'},
      {"VARNFT02", 5, 5, 0, '1', '1'},
      {"VARNFT00", 3, 3, 0, '0', '1'},
      {"VARNTU2", 3, 3, 0, '0', '1'},
      {"VARNBANK", 3, 3, 1, '0', '1'},
      {"VARNPA1", 3, 3, 2, '0', '1'},
      {"40m  ANT1 ----", 3, 3, 2, '0', '1'},  // a status record: no effect
  };
  SetSetupFlag(s, SP_SpectrumStream, '0');
  SetSetupFlag(s, SP_Enable1600, '0');
  for (const auto& c : cases) {
    s->remote.divider = c.divider_before;
    const uint64_t seen = s->remote.statusIn.load();
    SendStatus(client(), c.text);
    ASSERT_TRUE(WaitFor([&] { return s->remote.statusIn.load() == seen + 1; })) << c.text;
    EXPECT_EQ(s->remote.divider.load(), c.divider) << c.text;
    EXPECT_EQ(s->tables.bank.load(), c.bank) << c.text;
    EXPECT_EQ(SetupFlag(s, SP_SpectrumStream), c.stream) << c.text;
    EXPECT_EQ(SetupFlag(s, SP_Enable1600), c.w1600) << c.text;
  }
}

TEST_P(Messages, RebootCommandAsksTheBoardMonitorThenReboots) {
  cmd_clear_recorded();
  SendStatus(client(), "VARNRB");
  EXPECT_TRUE(WaitFor([&] { return server()->monitor.monitorCmd.load() == 0xC0; }));
  EXPECT_TRUE(WaitFor([&] {
    auto r = cmd_recorded();
    return std::find(r.begin(), r.end(), "reboot") != r.end();
  }));
}

// Every refresh's status record arrives, in order, whole.
TEST_P(Messages, StatusRecordOfEveryRefreshArrives) {
  char rec[kStatusFrameBytes];
  for (int i = 0; i < 200; ++i) {
    std::snprintf(rec, sizeof rec, "20m  ANT%d %033d", i % 3 + 1, i);
    sendWebSockStatusFrame(server(), reinterpret_cast<const uint8_t*>(rec), kStatusFrameBytes);
  }
  ASSERT_TRUE(WaitFor([&] { return client()->remote.statusIn.load() == 200; }));
  EXPECT_EQ(std::string(client()->remote.remoteCmd, kStatusFrameBytes - 1), std::string(rec, kStatusFrameBytes - 1));
}

TEST_P(Messages, ParameterBlockReachesTheClientsRecord) {
  zjsim::ZorEmuState st;
  st.freq_a = 14074000;
  const auto block = zjsim::zor_param_block(st);
  sendWebSockSerParFrame(server(), block.data(), int(block.size()));
  EXPECT_TRUE(WaitFor([&] {
    TransceiverParams p;
    getParameters(&p, client());
    return p.activeFreq == 14074000;
  }));
}

TEST_P(Messages, ParameterBlockFromTheClientGoesToTheTransceiverPort) {
  zjsim::PtyLine line;
  ASSERT_TRUE(line.open()) << line.last_error();
  server()->radio.serFD = ::open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  sendWebSockSerParFrame(client(), reinterpret_cast<const uint8_t*>("RX;"), 3);
  std::string got;
  EXPECT_TRUE(WaitFor([&] {
    char b[64];
    ssize_t n = ::read(line.master(), b, sizeof b);
    if (n > 0) got.append(b, size_t(n));
    return got == "RX;";
  })) << got;
  lp.server.Stop();  // its thread wrote to the port: closed only once it has ended
  ::close(server()->radio.serFD.exchange(-1));
}

// Spectra of both sizes reach the client's plot as its own storeFFT makes it.
TEST_P(Messages, SpectrumInChunks) {
  for (int total : {854, 1706}) {
    std::vector<uint8_t> line(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) line[size_t(i)] = uint8_t(60 + (i * 7) % 150);
    TestContext ref;
    storeFFT(ref.get(), total, line.data());
    std::vector<float> want(kPlotPoints), got(kPlotPoints);
    GetPlotBuffer(ref.get(), want.data());
    const uint64_t seen = client()->remote.spectraIn.load();
    ASSERT_EQ(sendWebSockSerSpectrFrame(server(), line.data(), total), 0);
    ASSERT_TRUE(WaitFor([&] { return client()->remote.spectraIn.load() == seen + 1; })) << total;
    GetPlotBuffer(client(), got.data());
    EXPECT_EQ(got, want) << total;
  }
  // The server takes no spectrum from its peer.
  std::vector<uint8_t> line(854, 100);
  sendWebSockSerSpectrFrame(client(), line.data(), 854);
  SendStatus(client(), "VARNFD2");
  ASSERT_TRUE(WaitFor([&] { return server()->remote.divider.load() == 2; }));
  EXPECT_EQ(server()->remote.spectraIn.load(), 0u);
}

// A test picture with edges and gradients, in the frame buffer's layout.
std::vector<uint8_t> Picture(const FrameBuffer* fb) {
  std::vector<uint8_t> p(fb->size);
  for (int y = 0; y < fb->height; ++y)
    for (int x = 0; x < fb->width; ++x) {
      uint8_t* px = &p[size_t(y) * fb->lineBytes + size_t(x) * 4];
      px[0] = uint8_t(x * 255 / fb->width);
      px[1] = uint8_t(y * 255 / fb->height);
      px[2] = ((x / 40 + y / 40) & 1) ? 220 : 30;
      px[3] = 0;
    }
  return p;
}

double Psnr(const uint8_t* a, const uint8_t* b, const FrameBuffer* fb) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < fb->size; i += 4)
    for (int c = 0; c < 3; ++c, ++n) se += double(a[i + size_t(c)] - b[i + size_t(c)]) * (a[i + size_t(c)] - b[i + size_t(c)]);
  return 10 * std::log10(255.0 * 255.0 / (se / double(n) + 1e-9));
}

// Display frames, raw and JPEG, show on the other unit's screen.
TEST_P(Messages, DisplayFramesShowOnThePeersScreen) {
  FrameBuffer* theirs = lp.client.fb;
  const auto pic = Picture(theirs);
  ASSERT_EQ(sendWebSockFrameBufferFrame(server(), pic.data(), int(pic.size())), 0);
  ASSERT_TRUE(WaitFor([&] { return client()->remote.framesShown.load() == 1; }));
  {
    std::lock_guard<std::mutex> lk(theirs->screenMut);
    EXPECT_EQ(std::memcmp(theirs->screen, pic.data(), pic.size()), 0) << "raw frame shown as sent";
  }
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(FbJpegEncode(theirs, pic.data(), 90, &jpeg), 0);
  ASSERT_LT(jpeg.size(), pic.size());
  // What this JPEG decodes to on its own: the peer must show exactly that.
  TestContext ref;
  ref->fb = fbCreateMemory(theirs->width, theirs->height, 4);
  ASSERT_EQ(Uncompress(ref.get(), jpeg.data(), int(jpeg.size())), 0);
  EXPECT_GT(Psnr(ref->fb->back, pic.data(), theirs), 30.0);
  ASSERT_EQ(sendWebSockFrameBufferFrame(client(), jpeg.data(), int(jpeg.size())), 0);  // the other way too
  ASSERT_TRUE(WaitFor([&] { return server()->remote.framesShown.load() == 1; }));
  FrameBuffer* ours = lp.server.fb;
  {
    std::lock_guard<std::mutex> lk(ours->screenMut);
    EXPECT_EQ(std::memcmp(ours->screen, ref->fb->back, ours->size), 0) << "JPEG shown as it decodes";
  }
  // Junk with a JPEG's size leaves the screen as it was.
  std::vector<uint8_t> junk(jpeg.size(), 0x5A);
  ASSERT_EQ(sendWebSockFrameBufferFrame(client(), junk.data(), int(junk.size())), 0);
  SendStatus(client(), "VARNFD9");
  ASSERT_TRUE(WaitFor([&] { return server()->remote.divider.load() == 9; }));
  EXPECT_EQ(server()->remote.framesShown.load(), 1u);
  fbFree(ref->fb);
}

// Chunks that do not fit the object or the area are dropped.
TEST(Chunks, OutsideTheObjectOrAreaDropped) {
  TestContext ctx;
  ctx->fb = fbCreateMemory(8, 8, 4);
  RemoteRx rx;
  const struct {
    const char* type;
    int total, offset;
  } bad[] = {{"SP", 854, 854}, {"SP", kRemoteSpectrumMax + 1, 0}, {"SP", 4000, 3584}, {"FB", 257, 256 + 512},
             {"FB", 1 << 30, 0}, {"SP", 0, 0}};
  uint8_t obj[kChunkData] = {};
  uint8_t f[kChunkFrame];
  for (const auto& b : bad) {
    BuildChunk(b.type, obj, b.total, 0, f);
    f[10] = uint8_t(b.offset >> 24), f[11] = uint8_t(b.offset >> 16), f[12] = uint8_t(b.offset >> 8), f[13] = uint8_t(b.offset);
    EXPECT_EQ(RemoteHandleBinary(ctx.get(), &rx, f, sizeof f), 0);
  }
  EXPECT_EQ(ctx->remote.spectraIn.load(), 0u);
  EXPECT_EQ(ctx->remote.framesShown.load(), 0u);
  fbFree(ctx->fb);
}

// A CAT program on the client's port reaches the server's transceiver and
// gets its reply back, through the real Cat thread on the server.
TEST_P(Messages, CatRoundTripBetweenTwoPorts) {
  std::filesystem::create_directories(lp.sb.path("/dev"));
  zjsim::ZorEmuOptions o;
  o.link_path = lp.sb.path("/dev/ttyUSB1");
  o.cat_link_path = lp.sb.path("/dev/VARNCAT0");
  zjsim::ZorEmu radio(o);
  ASSERT_TRUE(radio.start()) << radio.last_error();
  works* s = server();
  SetSetupText(s, SP_CatPort, 13, "/dev/VARNCAT");
  SetSetupFlag(s, SP_EnableCAT, '1');
  s->remote.catStartWait_ms = 0;
  std::thread serverCat(Cat, s);
  ASSERT_TRUE(WaitFor([&] { return s->remote.catOpen.load() == 1; }));

  // The client's CAT port: a pty whose far end is the CAT program.
  zjsim::PtyLine program;
  ASSERT_TRUE(program.open());
  works* c = client();
  c->radio.catFD = ::open(program.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  c->remote.catOpen = 1;
  SetSetupFlag(c, SP_EnableCAT, '1');
  std::thread clientCat(CatForward, c);

  std::string got;
  auto reply = [&](const std::string& want) {
    return WaitFor([&] {
      char b[64];
      ssize_t n = ::read(program.master(), b, sizeof b);
      if (n > 0) got.append(b, size_t(n));
      return got.find(want) != std::string::npos;
    });
  };
  ASSERT_TRUE(program.write_all("FA;", 3));
  EXPECT_TRUE(reply("FA00007100000;")) << got;
  // Two commands at once and a command cut over two writes.
  got.clear();
  ASSERT_TRUE(program.write_all("FA;DT;F", 7));
  ASSERT_TRUE(program.write_all("A;", 2));
  EXPECT_TRUE(reply("FA00007100000;DT001;FA00007100000;")) << got;
  // A setting command reaches the radio too.
  ASSERT_TRUE(program.write_all("FA00014074000;FA;", 17));
  EXPECT_TRUE(reply("FA00014074000;")) << got;
  EXPECT_EQ(radio.state().freq_a, 14074000u);

  // Clearing the enable ends both bridges with error 20.
  SetSetupFlag(s, SP_EnableCAT, '0');
  SetSetupFlag(c, SP_EnableCAT, '0');
  serverCat.join();
  clientCat.join();
  ExitCAT(c);
  EXPECT_TRUE(ExistError(s, 20));
  EXPECT_EQ(s->remote.error.load(), 1);
  EXPECT_EQ(s->radio.catFD.load(), -1);
  EXPECT_EQ(s->remote.catOpen.load(), 0);
}

// A CAT port that fails under a command from the peer: the server closes
// its bridge with error 20 and ends the connection; the client comes back.
TEST_P(Messages, CatPortFailureOnTheServerEndsBridgeAndConnection) {
  works* s = server();
  auto line = std::make_unique<zjsim::PtyLine>();
  ASSERT_TRUE(line->open());
  s->radio.catFD = ::open(line->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  s->remote.catOpen = 1;
  SetSetupFlag(s, SP_EnableCAT, '1');
  line.reset();  // the port hangs up
  sendWebSockCatFrame(client(), reinterpret_cast<const uint8_t*>("FA;"), 3);
  EXPECT_TRUE(WaitFor([&] { return ExistError(s, 20) != 0; }));
  EXPECT_EQ(s->radio.catFD.load(), -1);
  EXPECT_EQ(SetupFlag(s, SP_EnableCAT), '0');
  EXPECT_EQ(s->remote.error.load(), 1);
  EXPECT_TRUE(WaitFor([&] { return s->remote.sessions.load() == 2 && client()->remote.connected.load() == 1; }));
}

// An empty "CA" message writes nothing and is no port failure: the server's
// bridge and the connection stay, and the next command still gets through.
TEST_P(Messages, EmptyCatCommandKeepsTheBridge) {
  works* s = server();
  zjsim::PtyLine line;
  ASSERT_TRUE(line.open());
  s->radio.catFD = ::open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  s->remote.catOpen = 1;
  SetSetupFlag(s, SP_EnableCAT, '1');
  sendWebSockCatFrame(client(), reinterpret_cast<const uint8_t*>(""), 0);
  sendWebSockCatFrame(client(), reinterpret_cast<const uint8_t*>("FA;"), 3);
  std::string got;
  EXPECT_TRUE(WaitFor([&] {
    char b[16];
    ssize_t n = ::read(line.master(), b, sizeof b);
    if (n > 0) got.append(b, size_t(n));
    return got == "FA;";
  })) << got;
  EXPECT_FALSE(ExistError(s, 20));
  EXPECT_EQ(SetupFlag(s, SP_EnableCAT), '1');
  EXPECT_EQ(s->remote.catOpen.load(), 1);
  EXPECT_EQ(s->remote.sessions.load(), 1u);
  EXPECT_EQ(s->remote.catWritten.load(), 1u);
  ExitCAT(s);
}

TEST(CatBridge, NoPortFoundEndsWithError20) {
  Sandbox sb;
  TestContext ctx;
  LogCapture log;
  zlog_quiet_trace(true);
  SetSetupText(ctx.get(), SP_CatPort, 13, "/dev/VARNCAT");
  SetSetupFlag(ctx.get(), SP_EnableCAT, '1');
  ctx->remote.catStartWait_ms = 0;
  ctx->running = 1;
  Cat(ctx.get());
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "Unable to open device /dev/VARNCAT"));
  EXPECT_TRUE(ExistError(ctx.get(), 20));
  EXPECT_EQ(SetupFlag(ctx.get(), SP_EnableCAT), '0');
  EXPECT_EQ(ctx->remote.error.load(), 1);
  zlog_quiet_trace(false);
}

}  // namespace
