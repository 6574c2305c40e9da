// The IQ pipeline after the transfer (scaling, line countdown, transform,
// levels, plot) on synthetic blocks, and the ZORRead thread against the
// emulated IQ source: streaming, unplugging, an error storm, no device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "alarms/errors.h"
#include "amp/link_rig.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "iq_emu.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "radio/iq_lines.h"
#include "radio/serial_link.h"
#include "radio/zor_usb.h"
#include "support/context.h"
#include "support/iq_source.h"
#include "support/sandbox.h"

namespace {

using zjsim::IqTone;

std::vector<uint8_t> Block(const std::vector<IqTone>& tones, double noise_dbfs = -400) {
  std::vector<uint8_t> b(kIqBlockBytes);
  zjsim::iq_make_block(tones, noise_dbfs, 0, 7, b.data());
  return b;
}

struct Pipeline : ::testing::Test {
  Pipeline() {
    zlog_quiet_trace(true);
    SetSetupFlag(ctx.get(), SP_EnableFFT, '1');
    SetSetupFlag(ctx.get(), SP_SpectrumStream, '1');
    SetSetupFlag(ctx.get(), SP_Enable1600, '0');
    ctx->remote.divider = 1;
    ctx->remote.connected = 1;
    x.w = ctx.get();
  }
  ~Pipeline() override { zlog_quiet_trace(false); }

  // One completed block through the pipeline; the line it left, if any.
  std::vector<uint8_t> Feed(const std::vector<uint8_t>& block, int bytes = kIqBlockBytes) {
    const uint64_t before = ctx->radio.iq.lines.load();
    EXPECT_TRUE(IqTransferDone(ctx.get(), &x, kXferCompleted, block.data(), bytes));
    if (ctx->radio.iq.lines.load() == before) return {};
    std::vector<uint8_t> line(size_t(ctx->radio.iq.lineBins.load()));
    // The line as the plot holds it: 854 points, dB.
    float plot[kPlotPoints];
    GetPlotBuffer(ctx.get(), plot);
    plotted.assign(plot, plot + kPlotShown);
    const std::vector<float> f(x.samples, x.samples + kIqBlockWords);
    EXPECT_EQ(SpectrumLine(f.data(), kIqBlockWords, IqTransformSize(ctx.get()), line.data()), int(line.size()));
    return line;
  }

  TestContext ctx;
  IqXfer x;
  std::vector<float> plotted;
};

// Level of an on-bin tone of dbfs with the radio's offsets at 0: the gain
// 10^(21.4/20), the window's coherent gain, the n/2 scaling.
int ExpectedLevel(double dbfs) {
  const double a = std::pow(10.0, dbfs / 20.0) * std::pow(10.0, kIqGainRef_db / 20.0) * 2 * 0.35875;
  return std::clamp(int(std::trunc(20 * std::log10(a))), -192, 50) + 192;
}

TEST_F(Pipeline, TonesLandInTheirBinsAtTheirLevels) {
  struct Case {
    char wide;      // Enable1600
    double bin;     // cycles per 4096 samples
    double dbfs;
    int index;      // expected line index
  } const cases[] = {
      // 2048 points: cycles per 2048 = bin / 2; line index = (k + 1024 - 170) / 2.
      {'0', 0, -20, 427},     {'0', 400, -20, 527},  {'0', -400, -40, 327},
      {'0', 1600, -6, 827},   {'0', -1700, -60, 2},
      // 4096 points: line index = (k + 2048 - 341) / 2, k odd.
      {'1', 1, -20, 854},     {'1', 801, -30, 1254}, {'1', -801, -20, 453},
      {'1', 1701, -10, 1704}, {'1', -1705, -50, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wide " << c.wide << " bin " << c.bin << " dbfs " << c.dbfs);
    SetSetupFlag(ctx.get(), SP_Enable1600, c.wide);
    const std::vector<uint8_t> line = Feed(Block({{c.bin, c.dbfs}}));
    ASSERT_EQ(int(line.size()), c.wide == '1' ? kIqLineBinsWide : kIqLineBins);
    const int peak = int(std::max_element(line.begin(), line.end()) - line.begin());
    EXPECT_EQ(peak, c.index);
    EXPECT_NEAR(line[size_t(peak)], ExpectedLevel(c.dbfs), 1);
    // Far from the tone the window keeps the leakage below -90 dB of it.
    const size_t far = size_t((peak + int(line.size()) / 2) % int(line.size()));
    EXPECT_LT(line[far], line[size_t(peak)] - 90);
  }
}

TEST_F(Pipeline, SilenceFullScaleAndNonFiniteValues) {
  // Silence: every bin 0, the plot at -192 dB.
  std::vector<uint8_t> line = Feed(Block({}));
  ASSERT_EQ(line.size(), size_t(kIqLineBins));
  EXPECT_EQ(*std::max_element(line.begin(), line.end()), 0);
  EXPECT_EQ(plotted[427], -192.0f);
  // 60 dB more gain than the reference: a full-scale tone is held at +50 dB.
  ctx->radio.iq.globalOffset = -60.0f;
  line = Feed(Block({{400, 0}}, -40));
  EXPECT_EQ(*std::max_element(line.begin(), line.end()), kIqLevelMax);
  EXPECT_EQ(plotted[527], 50.0f);
  // An offset the radio gave as not-a-number: the samples are NaN, no bin has a level.
  ctx->radio.iq.globalOffset = std::numeric_limits<float>::quiet_NaN();
  line = Feed(Block({{400, -20}}));
  EXPECT_EQ(*std::max_element(line.begin(), line.end()), 0);
  for (float v : plotted) ASSERT_TRUE(std::isfinite(v));
  // Level bytes of single bins.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    float re, im;
    int byte;
  } const bins[] = {{0, 0, 0}, {1, 0, 192}, {0.5f, 0, 186}, {1e-12f, 0, 0}, {1e4f, 0, 242},
                    {inf, 0, 242}, {-inf, 1, 242}, {nan, 0, 0}, {1, nan, 0}};
  for (const auto& b : bins) EXPECT_EQ(IqLevelByte(b.re, b.im), b.byte) << b.re << " " << b.im;
}

TEST_F(Pipeline, DivideAndTheSpectrumSwitches) {
  const std::vector<uint8_t> b = Block({{400, -20}});
  struct {
    int divide;
    int blocks;
    uint64_t lines;
  } const cases[] = {{1, 9, 9}, {3, 9, 3}, {4, 8, 2}, {0, 5, 5}, {-2, 5, 5}};
  for (const auto& c : cases) {
    ctx->remote.divider = c.divide;
    ctx->radio.iq.divide = 1;
    const uint64_t before = ctx->radio.iq.lines.load();
    for (int i = 0; i < c.blocks; ++i) Feed(b);
    EXPECT_EQ(ctx->radio.iq.lines.load() - before, c.lines) << "Divide " << c.divide;
  }
  // Enable1600 changed while streaming: the next line is the 4096-point one.
  ctx->remote.divider = 1;
  SetSetupFlag(ctx.get(), SP_Enable1600, '0');
  Feed(b);
  EXPECT_EQ(ctx->radio.iq.lineBins.load(), kIqLineBins);
  EXPECT_EQ(ctx->radio.iq.lineSize.load(), 2048);
  SetSetupFlag(ctx.get(), SP_Enable1600, '1');
  Feed(b);
  EXPECT_EQ(ctx->radio.iq.lineBins.load(), kIqLineBinsWide);
  EXPECT_EQ(ctx->radio.iq.lineSize.load(), 4096);
  // The serial spectrum chosen: blocks are taken and handed back, not scaled.
  SetSetupFlag(ctx.get(), SP_SpectrumStream, '0');
  const uint64_t blocks = ctx->radio.iq.blocks.load(), lines = ctx->radio.iq.lines.load();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(IqTransferDone(ctx.get(), &x, kXferCompleted, b.data(), kIqBlockBytes));
  EXPECT_EQ(ctx->radio.iq.blocks.load(), blocks);
  EXPECT_EQ(ctx->radio.iq.lines.load(), lines);
  // No peer and the panel on a meter screen: no line; the spectrum screen asks for one.
  SetSetupFlag(ctx.get(), SP_SpectrumStream, '1');
  ctx->remote.connected = 0;
  ctx->screen.workScreen = 2;
  Feed(b);
  EXPECT_EQ(ctx->radio.iq.lines.load(), lines);
  ctx->screen.workScreen = 5;
  Feed(b);
  EXPECT_EQ(ctx->radio.iq.lines.load(), lines + 1);
}

TEST_F(Pipeline, ShortBlocksCarryOnlyWhatCame) {
  const std::vector<uint8_t> loud = Block({{400, -10}});
  Feed(loud);
  // A block that brought nothing: silence, not the previous block again.
  std::vector<uint8_t> line = Feed(loud, 0);
  EXPECT_EQ(*std::max_element(line.begin(), line.end()), 0);
  // Half a block and a torn word: the tone is there, lower by the missing half.
  line = Feed(loud, kIqBlockBytes / 4 + 3);
  ASSERT_EQ(int(x.samples[kIqBlockWords / 4 - 1] != 0.0f) + int(x.samples[kIqBlockWords / 4] == 0.0f), 2);
  const int peak = int(std::max_element(line.begin(), line.end()) - line.begin());
  EXPECT_EQ(peak, 527);
  EXPECT_LT(line[size_t(peak)], ExpectedLevel(-10));
}

TEST_F(Pipeline, FailedTransfersAreCountedUntilTheLimit) {
  LogCapture log;
  const std::vector<uint8_t> b = Block({});
  const struct {
    int status;
    const char* text;
  } kinds[] = {{kXferError, "CB result: Error 2"},       {kXferTimedOut, "CB result: Timedout 2"},
               {kXferCancelled, "CB result: Cancelled 2"}, {kXferStall, "CB result: Stalled 2"},
               {kXferNoDevice, "CB result: Nodevice 2"},   {kXferOverflow, "CB result: Overflowed 2"}};
  x.index = 2;
  for (const auto& k : kinds) EXPECT_TRUE(IqTransferDone(ctx.get(), &x, k.status, b.data(), 0));
  for (const auto& k : kinds) EXPECT_TRUE(log.has(LOG_INFO_LEVEL, k.text)) << k.text;
  EXPECT_EQ(ctx->radio.iq.err_counter.load(), 6);
  // A completed block ends the run of failures.
  EXPECT_TRUE(IqTransferDone(ctx.get(), &x, kXferCompleted, b.data(), kIqBlockBytes));
  EXPECT_EQ(ctx->radio.iq.err_counter.load(), 0);
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(IqTransferDone(ctx.get(), &x, kXferTimedOut, b.data(), 0)) << i;
  EXPECT_FALSE(IqTransferDone(ctx.get(), &x, kXferTimedOut, b.data(), 0));
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "libusb_err_counter (11)"));
}

// ---- the thread against the emulated IQ source

struct IqThread : ::testing::Test {
  IqThread() {
    zlog_quiet_trace(true);
    ctx->running = 1;
    SetSetupFlag(ctx.get(), SP_EnableFFT, '1');
    SetSetupFlag(ctx.get(), SP_SpectrumStream, '1');
    SetSetupFlag(ctx.get(), SP_Enable1600, '0');
    ctx->remote.divider = 1;
    ctx->screen.workScreen = 4;
  }
  ~IqThread() override {
    ctx->running = 0;
    src.reset();
    zlog_quiet_trace(false);
  }
  void StartEmu(zjsim::IqEmuOptions o = {}) {
    src.reset();  // the old one restores the setting it found
    src = std::make_unique<IqSource>(sb, ctx.get(), true, o);
  }
  void Start() {
    StartZorReadFFT(ctx.get());
    ASSERT_TRUE(WaitFor([&] { return ctx->radio.iq.alive.load() == 1 || ExistError(ctx.get(), 5); }, 10000));
  }
  // The thread ended through its exit: error 5, stream off, remote error.
  void ExpectEnded() {
    ASSERT_TRUE(WaitFor([&] { return ctx->radio.iq.alive.load() == 0 && ExistError(ctx.get(), 5); }, 20000));
    EXPECT_EQ(SetupFlag(ctx.get(), SP_EnableFFT), '0');
    EXPECT_EQ(ctx->remote.error.load(), 1);
    EXPECT_EQ(ctx->radio.iq.status_usb_open.load(), 0);
  }

  Sandbox sb;
  TestContext ctx;
  LogCapture log;
  std::unique_ptr<IqSource> src;
};

TEST_F(IqThread, StreamsLinesIntoThePlotUntilStopped) {
  zjsim::IqEmuOptions o;
  o.tones = {{-800, -30}};
  o.noise_dbfs = -110;
  o.offsets_db[0] = 3.0f;
  StartEmu(o);
  Start();
  ASSERT_TRUE(WaitFor([&] { return ctx->radio.iq.lines.load() >= 5; }, 20000));
  EXPECT_EQ(ctx->radio.iq.globalOffset.load(), 3.0f);
  float plot[kPlotPoints];
  GetPlotBuffer(ctx.get(), plot);
  const int peak = int(std::max_element(plot, plot + kPlotShown) - plot);
  EXPECT_EQ(peak, 227);  // (-400 + 1024 - 170) / 2
  EXPECT_NEAR(plot[peak], ExpectedLevel(-33) - 192, 1);
  EXPECT_LT(*std::min_element(plot, plot + kPlotShown), plot[peak] - 60);
  // Stopping the stream: the thread ends through its exit.
  SetSetupFlag(ctx.get(), SP_EnableFFT, '0');
  ExpectEnded();
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "ZORRead Operations end"));
}

TEST_F(IqThread, DeviceFaultsEndTheThread) {
  struct Case {
    const char* name;
    void (*fault)(zjsim::IqEmu&);
    const char* logged;
  } const cases[] = {
      {"unplugged mid-stream", [](zjsim::IqEmu& e) { e.unplug(); }, "CB result: Nodevice"},
      {"error storm", [](zjsim::IqEmu& e) { e.send_failures(100, kXferError); }, "libusb_err_counter (11)"},
      {"oversized frames", [](zjsim::IqEmu& e) { e.send_oversized(100); }, "CB result: Overflowed"},
      // Each silence of 2 s times the four transfers out: the third one ends it.
      {"silence", [](zjsim::IqEmu& e) { e.set_silent(true); }, "CB result: Timedout 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartEmu();
    DeleteErrore(ctx.get(), 5);
    ctx->remote.error = 0;
    SetSetupFlag(ctx.get(), SP_EnableFFT, '1');
    log.clear();
    Start();
    ASSERT_TRUE(WaitFor([&] { return ctx->radio.iq.blocks.load() > 0 && ctx->radio.iq.alive.load() == 1; }, 20000));
    c.fault(*src->emu);
    ExpectEnded();
    EXPECT_TRUE(log.has(LOG_INFO_LEVEL, c.logged));
    JoinThreadKind(TH_FFT);
    ctx->radio.iq.blocks = 0;
  }
}

TEST_F(IqThread, ShortBlocksKeepTheStreamGoing) {
  StartEmu();
  src->emu->set_short_words(1000);
  Start();
  ASSERT_TRUE(WaitFor([&] { return ctx->radio.iq.lines.load() >= 5; }, 20000));
  src->emu->set_short_words(0);
  const uint64_t lines = ctx->radio.iq.lines.load();
  ASSERT_TRUE(WaitFor([&] { return ctx->radio.iq.lines.load() >= lines + 5; }, 20000));
  EXPECT_EQ(ctx->radio.iq.alive.load(), 1);
  EXPECT_FALSE(ExistError(ctx.get(), 5));
  EXPECT_EQ(ctx->radio.iq.err_counter.load(), 0);
}

TEST_F(IqThread, NoDeviceTakesTheErrorPath) {
  for (const char* kind : {"sim", "usb"}) {
    SCOPED_TRACE(kind);
    DeleteErrore(ctx.get(), 5);
    SetSetupFlag(ctx.get(), SP_EnableFFT, '1');
    log.clear();
    // No emulated source listening; this machine has no radio on its USB bus.
    IqSource none(sb, ctx.get(), false);
    if (std::string(kind) == "usb") plat_settings().iq_source = "usb";
    Start();
    ExpectEnded();
    EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "Cannot find MVX Device") || log.has(LOG_TRACE_STREAM, "Init Error") ||
                log.has(LOG_TRACE_STREAM, "Get Device Error"));
    JoinThreadKind(TH_FFT);
  }
}

}  // namespace
