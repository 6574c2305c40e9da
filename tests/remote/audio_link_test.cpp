// The audio bridge over the real link: a server unit captures a spoken sample
// on its emulated card and a client unit, joined to it over loopback with the
// pass phrase, plays it on its own.
#include <chrono>
#include <cstdio>

#include "alarms/errors.h"
#include "core/startup.h"
#include "remote/audio.h"
#include "remote_rig.h"
#include "sound_card.h"
#include "support/audio_sample.h"

namespace {

// Server 'A' capturing, client 'B' playing, their link up and playback ready.
struct AudioLink {
  Sandbox sb;
  std::string dir = sb.root() + "/snd";
  Unit server{'1'};
  Unit client{'2'};
  LogCapture log;
  std::thread capture, play;
  bool ready = false;

  AudioLink(int frames, int bitrate, bool mono, bool tls = false) {
    zlog_quiet_trace(true);
    server.w()->remote.tls = tls ? 1 : 0;
    client.w()->remote.tls = tls ? 1 : 0;
    sound_card_setup(dir);
    AudioUnitSetup(server.w(), 'A', frames, bitrate, mono);
    AudioUnitSetup(client.w(), 'B', frames, bitrate, false);
    SetSetupFlag(server.w(), SP_EnableWrite, '0');
    SetSetupFlag(client.w(), SP_EnableRead, '0');
  }
  // Joins the units, starts playback on the client and capture on the server.
  void Start() {
    server.Start();
    ASSERT_TRUE(WaitFor([&] { return server.w()->remote.listenPort.load() != 0; }));
    client.w()->remote.tcpPort = server.w()->remote.listenPort.load();
    if (client.w()->remote.tls) PinTo(client, server);
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return server.w()->remote.connected && client.w()->remote.connected; }));
    play = std::thread(th_scrivi, client.w());
    ASSERT_TRUE(WaitFor([&] { return log.has(LOG_INFO_LEVEL, "output audio interface prepared"); }));
    capture = std::thread(th_leggi, server.w());
    ready = true;
  }
  // Seconds the server's card has been capturing.
  double captured_s() {
    long long t0 = sound_card_start_ns(dir, 'A', true);
    if (t0 == 0) return 0;
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - t0) / 1e9;
  }
  ~AudioLink() {
    SetSetupFlag(server.w(), SP_EnableRead, '0');
    if (capture.joinable()) capture.join();
    server.Stop();
    SetSetupFlag(client.w(), SP_EnableWrite, '0');
    AudioConnectionChanged(client.w());
    if (play.joinable()) play.join();
    client.Stop();
    DestroyOpusCoders(server.w());
    DestroyOpusCoders(client.w());
    zlog_quiet_trace(false);
  }
};

struct LinkCase {
  const char* name;
  int frames;    // audio frame length
  int bitrate;   // 0 raw
  int channels;  // capture channels
  bool tls = false;
};

class AudioOverLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AudioOverLink, SampleCapturedOnTheServerIsPlayedOnTheClient) {
  const LinkCase tc = GetParam();
  AudioLink link(tc.frames, tc.bitrate, tc.channels == 1, tc.tls);
  std::vector<int16_t> speech = SpokenSample(link.dir, tc.channels);
  ASSERT_GT(speech.size(), 48000u * tc.channels) << "espeak-ng and sox make the sample";
  WriteSamples(link.dir + "/inA.raw", speech);
  const double seconds = double(speech.size()) / tc.channels / 48000;
  link.Start();
  ASSERT_TRUE(link.ready);
  ASSERT_TRUE(WaitFor([&] { return link.captured_s() > seconds + 0.5; }, 60000, 20000));

  // Capture ends; playback ends before its device could reopen (which
  // would start the output file afresh).
  SetSetupFlag(link.server.w(), SP_EnableRead, '0');
  link.capture.join();
  SetSetupFlag(link.client.w(), SP_EnableWrite, '0');
  AudioConnectionChanged(link.client.w());
  link.play.join();
  EXPECT_TRUE(link.server.w()->remote.connected && link.client.w()->remote.connected) << "the link stayed up";
  EXPECT_EQ(ExistError(link.server.w(), kErrAudioRead) + ExistError(link.client.w(), kErrAudioWrite), 0);
  ExpectSamplePlayed(tc.name, speech, tc.channels, ReadSamples(link.dir + "/outB.raw"), tc.bitrate == 0);
}

INSTANTIATE_TEST_SUITE_P(Long, AudioOverLink,
                         ::testing::Values(LinkCase{"RawStereo240", 240, 0, 2},
                                           LinkCase{"Opus64kStereo480", 480, 64000, 2},
                                           LinkCase{"RawMonoWidened480", 480, 0, 1},
                                           LinkCase{"RawStereo480OverTls", 480, 0, 2, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// The client's playback device goes away in the middle of a stream: error 10,
// playback alone ends, the link and the server's capture go on.
TEST(AudioOverLinkDevices, PlaybackDeviceGoneEndsOnlyPlayback) {
  AudioLink link(240, 0, false);
  std::vector<int16_t> speech = SpokenSample(link.dir, 2);
  ASSERT_FALSE(speech.empty()) << "espeak-ng and sox make the sample";
  WriteSamples(link.dir + "/inA.raw", speech);
  link.Start();
  ASSERT_TRUE(link.ready);
  ASSERT_TRUE(WaitFor([&] { return link.captured_s() > 0.5; }, 60000, 20000));

  works* c = link.client.w();
  c->remote.audio.presentOverride = 0;
  ASSERT_TRUE(WaitFor([&] { return ExistError(c, kErrAudioWrite) == 1 && SetupFlag(c, SP_EnableWrite) == '0'; }));
  link.play.join();
  EXPECT_EQ(c->remote.error.load(), 1);
  // Frames still arrive and are dropped without a playback device.
  const double at = link.captured_s();
  ASSERT_TRUE(WaitFor([&] { return link.captured_s() > at + 0.5; }, 60000, 20000));
  EXPECT_TRUE(link.server.w()->remote.connected && c->remote.connected) << "the link stayed up";
  EXPECT_EQ(link.server.w()->remote.sessions.load(), 1) << "no reconnection";
  EXPECT_EQ(SetupFlag(link.server.w(), SP_EnableRead), '1');
  EXPECT_EQ(ExistError(link.server.w(), kErrAudioRead), 0);
}

}  // namespace
