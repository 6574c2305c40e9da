// The maker's transceiver link: the frame header, the parameter block and its
// level rule, the spectrum window and store, and the real thread against the
// emulated transceiver with bad frames, silence and unplugging.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "alarms/errors.h"
#include "meter/refresh.h"
#include "radio/serial_link.h"
#include "radio_rig.h"
#include "ui/keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Digits(const char* s) { return Bytes(s, s + 4); }

TEST(SerialFrame, LengthDigitsLeastSignificantFirst) {
  const struct {
    const char* arrival;
    int value;
  } cases[] = {{"0040", 1024}, {"?000", 15}, {"0:00", 160}, {"????", 65535}, {"1000", 1},
               {"0Z00", 0},    {"1Z00", 0},  {"00 3", 3}, {"Z001", 256}};
  for (const auto& c : cases) EXPECT_EQ(SerialLengthValue(Digits(c.arrival).data()), c.value) << c.arrival;
}

// A block: byte 0, a frequency as eight '0' + nibble bytes, then the tail.
Bytes Block(std::initializer_list<uint8_t> tail, uint8_t b0 = 0, uint32_t hz = 7100000) {
  Bytes b = {b0};
  for (int i = 7; i >= 0; --i) b.push_back(uint8_t(0x30 | ((hz >> (4 * i)) & 0x0F)));
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(ParameterBlock, FrequencyAndModeGoToTheirVfo) {
  TransceiverParams p{};
  Bytes a = Block({0x80 | 0x40 | 0x04});  // transmitting, mode 4
  DecodeParameterBlock(&p, int(a.size()), a.data());
  EXPECT_EQ(p.blockFreq, 7100000);
  EXPECT_EQ(p.freqA, 7100000);
  EXPECT_EQ(p.activeFreq, 7100000);
  EXPECT_EQ(p.transmitting, 1);
  EXPECT_EQ(p.modeA, 4);
  EXPECT_EQ(p.activeMode, 4);
  // Block for VFO B while A stays active.
  Bytes b = Block({0x80 | 0x06}, 0x10, 14310112);
  DecodeParameterBlock(&p, int(b.size()), b.data());
  EXPECT_EQ(p.freqB, 14310112);
  EXPECT_EQ(p.activeFreq, 7100000);
  EXPECT_EQ(p.modeB, 6);
  EXPECT_EQ(p.activeMode, 4);
  EXPECT_EQ(p.prevActiveFreq, 7100000);
  EXPECT_EQ(p.transmitting, 0);
  // Memory mode.
  Bytes m = Block({}, 0x01);
  DecodeParameterBlock(&p, int(m.size()), m.data());
  EXPECT_EQ(p.freqMem, 7100000);
  EXPECT_EQ(p.memoryMode, 1);
}

TEST(ParameterBlock, NineBytesChangeOnlyFrequencyAndVfo) {
  TransceiverParams p{};
  Bytes full = Block({0x80 | 0x02, 0x40, 0x40 | 0x20 | 0x07, 0x80, 0x40, 0x33, 0x34});
  DecodeParameterBlock(&p, int(full.size()), full.data());
  TransceiverParams before = p;
  Bytes nine = Block({}, 0x20);
  ASSERT_EQ(nine.size(), 9u);
  DecodeParameterBlock(&p, 9, nine.data());
  EXPECT_EQ(p.activeVfoB, 1);
  EXPECT_EQ(p.squelch, before.squelch);
  EXPECT_EQ(p.antenna, 1);
  EXPECT_EQ(p.nr, 3);
  EXPECT_EQ(p.nb, 4);
  EXPECT_EQ(p.modeA, 2);
  EXPECT_EQ(p.activeMode, before.activeMode);
}

// A cut block, or frequency digits that are not digits, is no frequency the
// radio reported: nothing changes.
TEST(ParameterBlock, ShortOrGarbledBlocksChangeNothing) {
  TransceiverParams p{};
  Bytes good = Block({});
  DecodeParameterBlock(&p, 9, good.data());
  TransceiverParams before = p;
  DecodeParameterBlock(&p, 8, good.data());
  Bytes bad = good;
  bad[3] = 0xFF;
  DecodeParameterBlock(&p, 9, bad.data());
  EXPECT_EQ(0, std::memcmp(&p, &before, sizeof p));
}

TEST(ParameterBlock, LevelRuleKeepsTheLastLevelNegated) {
  TransceiverParams p{};
  const int sequence[] = {5, 0, 0, 7};
  const int stored[] = {5, -5, -5, 7};
  for (int i = 0; i < 4; ++i) {
    Bytes b = Block({0x00, 0x40, uint8_t(0x40 | sequence[i])});
    DecodeParameterBlock(&p, int(b.size()), b.data());
    EXPECT_EQ(p.squelch, stored[i]) << i;
  }
  TransceiverParams q{};
  Bytes zero = Block({0x00, 0x40, 0x40, 0x80, 0x40, 0x30, 0x30, 0x60, 0x60, 0x30, 0x60, 0x40, 211, 0});
  DecodeParameterBlock(&q, int(zero.size()), zero.data());
  EXPECT_EQ(q.squelch, -1);
  EXPECT_EQ(q.nr, -1);
  EXPECT_EQ(q.nb, -1);
  EXPECT_EQ(q.att, -1);
  EXPECT_EQ(q.lp, -1);
  EXPECT_EQ(q.an, -1);
  EXPECT_EQ(q.volume, 50);
  EXPECT_EQ(q.b20Bit0, -1);
  EXPECT_EQ(q.level21, 0);
  EXPECT_EQ(q.sel1, 1);
}

TEST(ParameterBlock, OffsetsAndSignedShift) {
  TransceiverParams p{};
  zjsim::ZorEmuState s;
  s.mode_offset = 600;
  s.shift_offset = -16538;
  Bytes b = zjsim::zor_param_block(s);
  ASSERT_EQ(b.size(), 31u);
  DecodeParameterBlock(&p, int(b.size()), b.data());
  EXPECT_EQ(p.modeOffset, 600);
  EXPECT_EQ(p.shiftOffset, -16538);
  EXPECT_EQ(p.volume, 50);
}

TEST(SpectrumWindow, StartForModesAndNegativeStart) {
  EXPECT_EQ(SpectrumWindowStart(4, 600, 0), 81);
  EXPECT_EQ(SpectrumWindowStart(6, 600, 0), 88);
  EXPECT_EQ(SpectrumWindowStart(1, 600, 0), 85);
  EXPECT_EQ(SpectrumWindowStart(1, 0, -16538), 1020);
  EXPECT_EQ(SpectrumWindowStart(1, 0, 524287), (85 + 2796) % 1024);
  Bytes in(1024);
  for (int i = 0; i < 1024; ++i) in[size_t(i)] = uint8_t(i & 0xFF);
  uint8_t out[kPlotShown];
  SpectrumWindow(in.data(), 1020, out);
  EXPECT_EQ(out[0], 1020 & 0xFF);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[853], (1020 + 853) % 1024 & 0xFF);
}

TEST(StoreFFT, LinesOfEachLength) {
  TestContext ctx;
  float plot[kPlotPoints];
  Bytes line(1024);
  for (int i = 0; i < 1024; ++i) line[size_t(i)] = uint8_t(i % 200);
  storeFFT(ctx.get(), 1024, line.data());
  GetPlotBuffer(ctx.get(), plot);
  EXPECT_EQ(plot[0], 85 - 192.0f);
  EXPECT_EQ(plot[853], float((85 + 853) % 200) - 192.0f);
  storeFFT(ctx.get(), kPlotShown, line.data());
  GetPlotBuffer(ctx.get(), plot);
  EXPECT_EQ(plot[0], -192.0f);
  EXPECT_EQ(plot[853], float(853 % 200) - 192.0f);
  Bytes wide(1706);
  for (int i = 0; i < 1706; ++i) wide[size_t(i)] = uint8_t(i % 2 ? 0 : 250);
  storeFFT(ctx.get(), 1706, wide.data());
  GetPlotBuffer(ctx.get(), plot);
  EXPECT_EQ(plot[0], 58.0f);
  EXPECT_EQ(plot[852], 58.0f);
  EXPECT_EQ(plot[853], -192.0f);
  // A short line fills what it carries; the rest shows no signal.
  storeFFT(ctx.get(), 100, line.data());
  GetPlotBuffer(ctx.get(), plot);
  EXPECT_EQ(plot[14], 99 - 192.0f);
  EXPECT_EQ(plot[15], -192.0f);
}

// ---- the thread against the emulated transceiver

struct Link : ::testing::Test {
  RadioRig rig;
  works* w = rig.w();
  bool WaitActive(uint32_t hz, int ms = 10000) {
    return WaitFor([&] { return uint32_t(rig.Params().activeFreq) == hz; }, ms);
  }
};

TEST_F(Link, FollowsTheTransceiverThroughBadFrames) {
  rig.zor.set_frequency_hz(14070000);
  rig.StartLink();
  ASSERT_TRUE(WaitActive(14070000));
  EXPECT_GT(rig.Params().squelch, 0);
  LogCapture cap;
  // Bytes above 14 are skipped; a type of 2..14 is logged and not read; bad
  // length digits; a length of 2000 and more; a block cut short.
  Bytes junk = {0xFF, 0x80, 0x20, 0x0F, 0x31};
  Bytes t5 = zjsim::zor_frame(5, '1', Bytes(10, 0x41));
  Bytes badLen = {1, '1', 'Z', 'Z', 'Z', 'Z'};
  Bytes huge = {1, '1', '0', '0', '0', '8'};  // 0x8000
  Bytes cut = zjsim::zor_frame(1, '1', zjsim::zor_param_block(rig.zor.state()));
  cut.resize(12);
  for (const Bytes& b : {junk, t5, badLen, huge, cut}) rig.zor.inject_raw(b);
  ASSERT_TRUE(WaitFor([&] { return cap.has(LOG_TRACE_STREAM, "ERROR dataLength 32768"); }));
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "Error3"));
  rig.zor.set_frequency_hz(21074000);
  ASSERT_TRUE(WaitActive(21074000));
  rig.zor.set_vfo_b(true);
  rig.zor.set_frequency_hz(3573000);
  ASSERT_TRUE(WaitActive(3573000));
  EXPECT_EQ(rig.Params().freqA, 21074000);
  EXPECT_EQ(rig.Params().activeVfoB, 1);
}

// Silence raises error 8 once per hold-off; the blocks, when they come back,
// are followed again.
TEST_F(Link, SilenceAndUnpluggingRaiseError8AndTheLinkRecovers) {
  rig.zor.set_frequency_hz(7040000);
  rig.StartLink();
  ASSERT_TRUE(WaitActive(7040000));
  LogCapture cap;
  rig.zor.set_silent(true);
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrExtIo) != 0; }));
  // The error is raised just before the silence is traced.
  EXPECT_TRUE(WaitFor([&] { return cap.has(LOG_TRACE_STREAM, "TIMEOUT serial"); }));
  EXPECT_EQ(w->link.errorHoldoff_ms.load(), kSerHoldoff_ms);
  rig.zor.set_silent(false);
  DeleteErrore(w, kErrExtIo);
  w->link.errorHoldoff_ms = 0;

  rig.zor.unplug();
  ASSERT_TRUE(WaitFor([&] { return w->radio.serFD.load() == -1; }));
  ASSERT_TRUE(WaitFor([&] { return ExistError(w, kErrExtIo) != 0; }));
  rig.zor.set_frequency_hz(10136000);
  ASSERT_TRUE(rig.zor.plug());
  ASSERT_TRUE(WaitActive(10136000));
  EXPECT_EQ(OpenDescriptorsOn(rig.sb.path(kSerDev)), 1);
  EXPECT_EQ(w->running.load(), 1);
}

// The tune-mode requests and the TX-test requests reach the transceiver,
// which keys its carrier and returns to receive.
TEST_F(Link, TransmitRequestsKeyAndReleaseTheTransceiver) {
  rig.StartLink();
  ASSERT_TRUE(WaitFor([&] { return w->radio.serBlocks.load() > 0; }));
  w->tuner.modeFlags = kTuneModeCarrierAsk;
  ASSERT_GE(rig.zor.wait_command("TX2;", 5000), 0);
  EXPECT_EQ(rig.zor.commands().front(), "TU120;");
  ASSERT_TRUE(WaitFor([&] { return rig.Params().transmitting == 1; }));
  EXPECT_EQ(w->tuner.modeFlags.load(), kTuneModeCarrierSent);

  w->tuner.modeFlags = 0x04;  // tuning done
  ASSERT_GE(rig.zor.wait_command("RX;", 5000), 0);
  ASSERT_TRUE(WaitFor([&] { return rig.Params().transmitting == 0; }));
  EXPECT_EQ(w->tuner.modeFlags.load(), kTuneModeRxSent);

  // TX test: carrier wanted with only one of bits 4 and 5: held back.
  const size_t n = rig.zor.commands().size();
  w->amp.txTestFlags = kTxTestRequest | kTxTestWanted | kTxTestRxPathOff;
  const uint64_t blocks = w->radio.serBlocks.load();
  ASSERT_TRUE(WaitFor([&] { return w->radio.serBlocks.load() > blocks + 3; }));
  EXPECT_EQ(rig.zor.commands().size(), n);
  w->amp.txTestFlags.fetch_or(kTxTestFromDecoder);
  ASSERT_GE(rig.zor.wait_command("TX2;", 5000, n), 0);
  ASSERT_TRUE(WaitFor([&] { return (w->amp.txTestFlags.load() & kTxTestRequest) == 0; }));
  w->amp.txTestFlags = kTxTestRequest;  // receive wanted
  ASSERT_GE(rig.zor.wait_command("RX;", 5000, n), 0);
  ASSERT_TRUE(WaitFor([&] { return w->screen.xcvrHoldoff.load() == kXcvrHoldoffPasses; }));
}

// A port missing when the link is started later: error 8, the program runs on.
TEST_F(Link, AMissingPortRaisesError8OrEndsTheProgramAtStartUp) {
  SetSetupFlag(w, SP_XcvrLinkRun, '1');
  LogCapture cap;
  StartThreadZOR(w);
  JoinThreadKind(TH_SER);
  EXPECT_NE(ExistError(w, kErrExtIo), 0);
  EXPECT_EQ(w->running.load(), 1);
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "Unable to open device /dev/ttyUSB1"));
  w->radio.serOpenFailExit = 1;  // as start-up starts it
  StartThreadZOR(w);
  JoinThreadKind(TH_SER);
  EXPECT_EQ(w->running.load(), 0);
}

}  // namespace
