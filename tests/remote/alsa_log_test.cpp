// ALSA's own messages reach the trace once per cause, however often the unit
// retries the device that causes them.
#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "remote/alsa_log.h"

TEST(AlsaLog, EachCauseIsTracedOnce) {
  LogCapture log;
  AlsaLogOnce();
  AlsaLogOnce();  // a second install changes nothing
  for (int attempt = 0; attempt < 5; ++attempt) {
    snd_pcm_t* pcm = nullptr;
    // A card that no machine has: the library complains before it fails.
    ASSERT_LT(snd_pcm_open(&pcm, "hw:29", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), 0);
  }
  EXPECT_EQ(log.count(LOG_TRACE_STREAM, "ALSA lib"), 1);
  EXPECT_EQ(log.count(LOG_TRACE_STREAM, "29"), 1);
  // Another cause is a line of its own.
  snd_pcm_t* pcm = nullptr;
  ASSERT_LT(snd_pcm_open(&pcm, "hw:28", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), 0);
  EXPECT_EQ(log.count(LOG_TRACE_STREAM, "ALSA lib"), 2);
}
