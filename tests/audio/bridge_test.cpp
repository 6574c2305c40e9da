// The audio bridge between two units over a socket pair: a spoken sample
// captured on one emulated card is played on the other's, raw and with
// Opus; the flow control, under-runs, bad messages and unplugged devices.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "alarms/errors.h"
#include "audio_rig.h"
#include "threads/threads.h"
#include "platform/log.h"

namespace {

struct TransferCase {
  const char* name;
  int frames;     // audio frame length F
  int bitrate;    // 0 raw
  int channels;   // capture channels
};

class AudioTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(AudioTransfer, SpokenSampleCapturedOnOneUnitIsPlayedOnTheOther) {
  const TransferCase tc = GetParam();
  Sandbox sb;
  const std::string dir = sb.root() + "/snd";
  sound_card_setup(dir);
  std::vector<int16_t> speech = SpokenSample(dir, tc.channels);
  ASSERT_GT(speech.size(), 48000u * tc.channels) << "espeak-ng and sox make the sample";
  WriteSamples(dir + "/inA.raw", speech);
  const long inFrames = long(speech.size()) / tc.channels;

  AudioUnit a('A', tc.frames, tc.bitrate, tc.channels == 1), b('B', tc.frames, tc.bitrate);
  SetSetupFlag(a.get(), SP_EnableWrite, '0');
  SetSetupFlag(b.get(), SP_EnableRead, '0');
  AudioRelay relay;
  ASSERT_TRUE(audio_relay_start(&relay, a.get(), b.get(), true));
  LogCapture log;
  std::thread play(th_scrivi, b.get());
  ASSERT_TRUE(WaitFor([&] { return log.has(LOG_INFO_LEVEL, "output audio interface prepared"); }));
  std::thread capture(th_leggi, a.get());
  ASSERT_TRUE(WaitFor([&] { return relay.messages.load() >= inFrames / tc.frames; }));

  SetSetupFlag(a.get(), SP_EnableRead, '0');
  capture.join();
  b->remote.connected = 0;
  AudioConnectionChanged(b.get());
  SetSetupFlag(b.get(), SP_EnableWrite, '0');
  play.join();
  a->remote.sockFD = -1;
  audio_relay_stop(&relay);

  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "playback buffer freed"));  // drained and closed on disconnection
  EXPECT_EQ(ExistError(a.get(), kErrAudioRead) + ExistError(b.get(), kErrAudioWrite), 0);
  ExpectSamplePlayed(tc.name, speech, tc.channels, ReadSamples(dir + "/outB.raw"), tc.bitrate == 0);
}

INSTANTIATE_TEST_SUITE_P(Long, AudioTransfer,
                         ::testing::Values(TransferCase{"RawStereo240", 240, 0, 2},
                                           TransferCase{"RawMonoWidened480", 480, 0, 1},
                                           TransferCase{"Opus64kMono480", 480, 64000, 1},
                                           TransferCase{"Opus64kStereo240", 240, 64000, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

// A raw "SO" message of n frames, every sample holding value.
std::vector<uint8_t> RawMessage(int n, int16_t value) {
  std::vector<uint8_t> msg(size_t(kAudioHeaderBytes + n * 4));
  AudioFrameHeader(msg.data(), n * 4);
  std::vector<int16_t> s(size_t(n) * 2, value);
  std::memcpy(msg.data() + kAudioHeaderBytes, s.data(), s.size() * 2);
  return msg;
}

// A unit whose playback thread holds its device open and connected.
struct Player {
  explicit Player(int frames, int bitrate, std::string root) : unit('B', frames, bitrate) {
    sound_card_setup(root + "/snd");
    SetSetupFlag(unit.get(), SP_EnableRead, '0');
    thread = std::thread(th_scrivi, unit.get());
    ready = WaitFor([&] { return log.has(LOG_INFO_LEVEL, "output audio interface prepared"); });
  }
  ~Player() {
    SetSetupFlag(unit.get(), SP_EnableWrite, '0');
    AudioConnectionChanged(unit.get());
    thread.join();
  }
  int receive(const std::vector<uint8_t>& m, bool server = true) {
    return ReceiveAudioMessage(unit.get(), m.data(), int(m.size()), server);
  }
  // Empties the device's queue.
  void flush() {
    std::lock_guard<std::mutex> lk(unit->remote.audio.playMut);
    snd_pcm_drop(unit->remote.audio.playback);
    snd_pcm_prepare(unit->remote.audio.playback);
  }
  LogCapture log;
  AudioUnit unit;
  std::thread thread;
  bool ready = false;
};

TEST(AudioMessage, HeaderCarriesTheLengthsBigEndian) {
  uint8_t h[kAudioHeaderBytes];
  AudioFrameHeader(h, 960);
  const uint8_t want[kAudioHeaderBytes] = {0x82, 126, 0x03, 0xC6, 'S', 'O', 0, 0, 0x03, 0xC0};
  EXPECT_EQ(0, std::memcmp(h, want, sizeof want));
}

TEST(AudioPlayback, BadMessagesAreDroppedOrPlayedAsSilence) {
  Sandbox sb;
  Player p(240, 64000, sb.root());
  ASSERT_TRUE(p.ready);
  std::vector<uint8_t> shortMsg = RawMessage(240, 1);
  shortMsg.resize(6);
  std::vector<uint8_t> beyond = RawMessage(240, 100);
  beyond.resize(kAudioHeaderBytes + 100);  // says 960 bytes, carries 100
  const std::vector<uint8_t> garbage = [] {
    std::vector<uint8_t> m(kAudioHeaderBytes + 40, 0xFF);
    AudioFrameHeader(m.data(), 40);
    return m;
  }();
  const struct {
    const char* name;
    std::vector<uint8_t> msg;
    bool opus;
    const char* logged;  // nullptr: nothing logged
    long queued;         // frames on the device afterwards (below the start threshold)
  } cases[] = {
      {"length beyond its frame", beyond, false, "beyond its frame", 0},
      {"raw larger than the playback buffer", RawMessage(480, 100), false, "larger than the playback buffer", 0},
      {"shorter than its header", shortMsg, false, nullptr, 0},
      {"Opus packet that does not decode", garbage, true, "decode failed", 240},
      {"whole raw frame", RawMessage(240, 100), false, nullptr, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p.flush();
    p.log.clear();
    p.unit->remote.opusBitrate = c.opus ? 64000 : 0;
    EXPECT_EQ(p.receive(c.msg), 0);
    EXPECT_EQ(PlaybackQueued(p.unit.get()), c.queued);
    if (c.logged) EXPECT_TRUE(p.log.has(LOG_ERR_LEVEL, c.logged));
    else EXPECT_FALSE(p.log.has(LOG_ERR_LEVEL, "audio"));
  }
  // The undecodable packet left silence in the playback buffer.
  p.unit->remote.opusBitrate = 64000;
  p.receive(garbage);
  std::lock_guard<std::mutex> lk(p.unit->remote.audio.playMut);
  for (int16_t s : p.unit->remote.audio.playBuf) ASSERT_EQ(s, 0);
}

TEST(AudioPlayback, QueueBeyond100msIsDroppedAndThatPacketNotPlayed) {
  Sandbox sb;
  Player p(240, 0, sb.root());
  ASSERT_TRUE(p.ready);
  const std::vector<uint8_t> msg = RawMessage(240, 7);
  // The card plays in real time, so the queue also shrinks when the test is
  // held up; a drop is told by the unit's own mark: nothing queued and the
  // fewest frames free back at the device's fresh figure.
  auto dropped = [&] {
    if (PlaybackQueued(p.unit.get()) != 0) return false;
    std::lock_guard<std::mutex> lk(p.unit->remote.audio.playMut);
    return p.unit->remote.audio.minfree == p.unit->remote.audio.free1;
  };
  bool reset = false;
  long most = 0;  // at least what the unit saw queued at any packet
  for (int i = 0; i < 400 && !reset; ++i) {
    most = std::max(most, PlaybackQueued(p.unit.get()));
    p.receive(msg);
    reset = dropped();
  }
  ASSERT_TRUE(reset) << "no drop of the queue that left the packet unplayed";
  EXPECT_GT(most, kAudioMaxQueued) << "reset only beyond 100 ms queued";
  p.receive(msg);
  EXPECT_EQ(PlaybackQueued(p.unit.get()), 240) << "the next packet plays on the fresh queue";
}

TEST(AudioPlayback, UnderRunIsRecoveredAndOnlyTheServerRewrites) {
  Sandbox sb;
  Player p(240, 0, sb.root());
  ASSERT_TRUE(p.ready);
  const std::vector<uint8_t> msg = RawMessage(240, 5);
  for (bool server : {true, false}) {
    SCOPED_TRACE(server ? "server" : "client");
    p.flush();
    p.receive(msg, server);
    p.receive(msg, server);  // two frames reach the start threshold: playing
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lk(p.unit->remote.audio.playMut);
      return snd_pcm_avail(p.unit->remote.audio.playback) == -EPIPE;
    }));
    p.log.clear();
    EXPECT_EQ(p.receive(msg, server), 0) << "an under-run never ends the connection";
    EXPECT_TRUE(p.log.has(LOG_ERR_LEVEL, "write to output audio interface failed 240 (-32"));
    EXPECT_EQ(PlaybackQueued(p.unit.get()), server ? 240 : 0);
  }
}

}  // namespace

namespace {

TEST(AudioPlayback, AFailedWriteEndsTheClientsConnectionButNotTheServers) {
  Sandbox sb;
  Player p(240, 0, sb.root());
  ASSERT_TRUE(p.ready);
  sound_card_unplug(sb.root() + "/snd", 'B', true);  // the card fails; the presence check has not seen it yet
  const std::vector<uint8_t> msg = RawMessage(240, 3);
  const struct {
    bool server;
    int result;
  } cases[] = {{true, 0}, {false, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server ? "server" : "client");
    p.log.clear();
    EXPECT_EQ(p.receive(msg, c.server), c.result);
    EXPECT_TRUE(p.log.has(LOG_ERR_LEVEL, "write to output audio interface failed 240 (-19"));
  }
  sound_card_unplug(sb.root() + "/snd", 'B', false);
}

}  // namespace
