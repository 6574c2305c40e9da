// Sound devices that vanish mid-stream and come back, and the playback
// device's cycle over a disconnection, with both units' threads started by
// their starters as the unit starts them.
#include <gtest/gtest.h>

#include <cmath>

#include "alarms/errors.h"
#include "audio_rig.h"
#include "threads/threads.h"
#include "platform/log.h"

namespace {

// A steady two-tone stereo signal long enough for the whole test.
std::vector<int16_t> Tone(int seconds) {
  std::vector<int16_t> s(size_t(48000) * seconds * 2);
  for (size_t k = 0; k < s.size() / 2; ++k) {
    s[2 * k] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(k) / 48000));
    s[2 * k + 1] = int16_t(6000 * std::sin(2 * M_PI * 700.0 * double(k) / 48000));
  }
  return s;
}

TEST(AudioDevices, UnpluggedSideEndsAloneAndTheErrorHandlingRestartsIt) {
  Sandbox sb;
  const std::string dir = sb.root() + "/snd";
  sound_card_setup(dir);
  WriteSamples(dir + "/inA.raw", Tone(120));
  AudioUnit a('A', 240, 0), b('B', 240, 0);
  AudioRelay relay;
  ASSERT_TRUE(audio_relay_start(&relay, a.get(), b.get(), true));
  LogCapture log;
  auto prepared = [&] { return log.count(LOG_INFO_LEVEL, "output audio interface prepared"); };
  auto flowing = [&](long more) {
    long m0 = relay.messages.load();
    return WaitFor([&] { return relay.messages.load() > m0 + more; });
  };
  auto playing = [&] { return WaitFor([&] { return PlaybackQueued(b.get()) > 0; }); };

  StartThreadAudioWrite(b.get());
  ASSERT_TRUE(WaitFor([&] { return prepared() == 1; }));
  StartThreadAudioRead(a.get());
  ASSERT_TRUE(flowing(20));
  ASSERT_TRUE(playing());

  // The playback card goes away: only playback ends, with error 10.
  sound_card_unplug(dir, 'B', true);
  b->remote.audio.presentOverride = 0;
  ASSERT_TRUE(WaitFor([&] { return ExistError(b.get(), kErrAudioWrite) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return SetupFlag(b.get(), SP_EnableWrite) == '0'; }));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "th_scrivi ERR\n"));
  EXPECT_EQ(b->remote.error.load(), 1);
  EXPECT_EQ(b->remote.audio.playReady.load(), 0);
  EXPECT_EQ(PlaybackQueued(b.get()), -1) << "device closed";
  EXPECT_TRUE(flowing(20)) << "the other unit's capture goes on";
  EXPECT_EQ(ExistError(a.get(), kErrAudioRead), 0);
  EXPECT_EQ(a->running.load() + b->running.load(), 2);

  // Plugged back: the error handling restarts playback, which plays again.
  sound_card_unplug(dir, 'B', false);
  b->remote.audio.presentOverride = 1;
  b->remote.started = 1;
  GestErroreRemote(b.get());
  EXPECT_EQ(SetupFlag(b.get(), SP_EnableWrite), '1');
  EXPECT_EQ(b->remote.error.load(), 0);
  ASSERT_TRUE(WaitFor([&] { return prepared() == 2; }));
  EXPECT_TRUE(playing());

  // The capture device goes away: capture ends with error 9 within its 2 s
  // check; the playback of the other unit is untouched.
  a->remote.audio.presentOverride = 0;
  ASSERT_TRUE(WaitFor([&] { return ExistError(a.get(), kErrAudioRead) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return SetupFlag(a.get(), SP_EnableRead) == '0'; }));
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "th_leggi ERR\n"));
  EXPECT_EQ(a->remote.error.load(), 1);
  EXPECT_EQ(b->remote.audio.playReady.load(), 1);
  EXPECT_EQ(SetupFlag(b.get(), SP_EnableWrite), '1');

  a->remote.audio.presentOverride = 1;
  a->remote.started = 1;
  GestErroreRemote(a.get());
  EXPECT_EQ(SetupFlag(a.get(), SP_EnableRead), '1');
  EXPECT_TRUE(flowing(20)) << "capture restarted";

  // A disconnection drains and closes the playback device; the next
  // connection plays through a freshly opened one.
  b->remote.connected = 0;
  AudioConnectionChanged(b.get());
  ASSERT_TRUE(WaitFor([&] { return log.has(LOG_INFO_LEVEL, "playback buffer freed"); }));
  ASSERT_TRUE(WaitFor([&] { return log.count(LOG_INFO_LEVEL, "playback buffer allocated") == 3; }));
  b->remote.connected = 1;
  AudioConnectionChanged(b.get());
  ASSERT_TRUE(WaitFor([&] { return prepared() == 3; }));
  EXPECT_TRUE(playing());

  SetSetupFlag(a.get(), SP_EnableRead, '0');
  SetSetupFlag(b.get(), SP_EnableWrite, '0');
  AudioConnectionChanged(b.get());
  JoinThreadKind(TH_LEGGI);
  JoinThreadKind(TH_SCRIVI);
  a->remote.sockFD = -1;
  audio_relay_stop(&relay);
}

TEST(AudioDevices, MissingCaptureDeviceEndsAfterItsAttempts) {
  Sandbox sb;
  sound_card_setup(sb.root() + "/snd");
  AudioUnit a('A', 240, 0);
  SetSetupText(a.get(), SP_AudioIn, 20, "zjnosuchcard");
  LogCapture log;
  th_leggi(a.get());  // 100 attempts 100 ms apart
  EXPECT_EQ(log.count(LOG_TRACE_STREAM, "EIK 2 audio in zjnosuchcard"), 100);
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "cannot open capture audio device 'zjnosuchcard'"));
  EXPECT_EQ(ExistError(a.get(), kErrAudioRead), 1);
  EXPECT_EQ(SetupFlag(a.get(), SP_EnableRead), '0');
  EXPECT_EQ(a->remote.error.load(), 1);
}

}  // namespace
