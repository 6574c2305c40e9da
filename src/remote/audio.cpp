#include "remote/audio.h"
#include "remote/alsa_log.h"

#include <alsa/asoundlib.h>
#include <opus/opus.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alarms/errors.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/usb.h"
#include "remote/byte_order.h"
#include "remote/wsock.h"

namespace {

constexpr int kOpenAttempts = 100;
constexpr int kOpenRetry_ms = 100;
constexpr int kCapturePresence_ms = 2000;
constexpr int kCaptureWaitMax_ms = 100;  // a stalled device never holds up a stop
constexpr int kPlaybackCheck_ms = 10;
constexpr int kPlaybackStartDelay_ms = 3000;
constexpr uint16_t kSoundVendor = 0x0d8c;
constexpr int kSoundProduct = 0x01af;

// The audio frame length F in frames, held to what the buffers take.
int frame_len(const works* w) {
  int f = w->remote.frameLen.load();
  if (f <= 0) return 240;
  return std::min(f, kAudioMaxFrames);
}

// Capture channels from InChannels: 1, anything else 2 (the read buffer
// holds two channels a frame, never more).
int in_channels(const works* w) { return std::atoi(SetupText(w, SP_InChannels).c_str()) == 1 ? 1 : 2; }

bool capture_may_run(const works* w) {
  return SetupFlag(w, SP_EnableRead) == '1' && ThreadKeepRunning(w, TH_LEGGI);
}

bool playback_may_run(const works* w) {
  return SetupFlag(w, SP_EnableWrite) == '1' && ThreadKeepRunning(w, TH_SCRIVI);
}

// Logs (error) and traces a failed set-up step with the library's reason.
void step_failed(const char* fmt, int err) {
  zlog_err(fmt, snd_strerror(err));
  ztrace(fmt, snd_strerror(err));
  ztrace("\n");
}

// Opens a device by name, up to 100 attempts 100 ms apart, tracing each
// attempt; gives up early when the thread has to stop. 0 or the last error.
int open_pcm(works* w, snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t dir,
             bool (*may_run)(const works*)) {
  int err = -ENODEV;
  AlsaLogOnce();
  for (int attempt = 1; attempt <= kOpenAttempts && may_run(w); ++attempt) {
    err = snd_pcm_open(pcm, name.c_str(), dir, 0);
    if (dir == SND_PCM_STREAM_CAPTURE) ztrace("EIK 2 audio in %s (%i)\n", name.c_str(), attempt);
    else ztrace("EIK 2 audio out %d (%i)\n", err, attempt);
    if (err >= 0) return 0;
    sleep_ms(kOpenRetry_ms);
  }
  return err;
}

// Sets up the capture device; false (step logged) when a step fails.
bool setup_capture(snd_pcm_t* pcm, int channels, int frames) {
  snd_pcm_hw_params_t* hw = nullptr;
  int err = snd_pcm_hw_params_malloc(&hw);
  if (err < 0) return step_failed("cannot allocate capture hardware parameter structure (%s)", err), false;
  zlog_info("capture hw_params allocated");
  bool ok = false;
  unsigned rate = 48000;
  snd_pcm_uframes_t period = snd_pcm_uframes_t(frames);
  if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0) {
    step_failed("cannot initialize capture hardware parameter structure (%s)", err);
  } else if (zlog_info("capture hw_params initialized"),
             (err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    step_failed("cannot set capture access type (%s)", err);
  } else if (zlog_info("capture hw_params access set"),
             (err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0) {
    step_failed("cannot set capture sample format (%s)", err);
  } else if (zlog_info("capture hw_params format set"),
             (err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0) {
    step_failed("cannot set capture sample rate (%s)", err);
  } else if (zlog_info("capture hw_params rate set to %d", int(rate)),
             (err = snd_pcm_hw_params_set_channels(pcm, hw, unsigned(channels))) < 0) {
    step_failed("cannot set capture channel count (%s)", err);
  } else if (zlog_info("capture hw_params channels set to %d", channels),
             // One period per audio frame: each wake-up carries one message.
             (err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0) {
    step_failed("cannot set capture period size (%s)", err);
  } else if (zlog_info("capture hw_params period set to %d", int(period)),
             (err = snd_pcm_hw_params(pcm, hw)) < 0) {
    step_failed("cannot set capture parameters (%s)", err);
  } else if (zlog_info("capture hw_params set"), (err = snd_pcm_prepare(pcm)) < 0) {
    step_failed("cannot prepare capture audio interface for use (%s)", err);
  } else {
    zlog_info("capture audio interface prepared");
    ok = true;
  }
  snd_pcm_hw_params_free(hw);
  return ok;
}

// Sets up the playback device with AudioBuffers periods of 1024 frames;
// playback starts once two audio frames are queued, so one late message
// does not empty the device. False (step logged) when a step fails.
bool setup_playback(snd_pcm_t* pcm, int periods, int frames) {
  snd_pcm_hw_params_t* hw = nullptr;
  int err = snd_pcm_hw_params_malloc(&hw);
  if (err < 0) return step_failed("cannot allocate playback hardware parameter structure (%s)", err), false;
  zlog_info("playback hw_params allocated");
  bool ok = false;
  unsigned rate = 48000;
  if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0) {
    step_failed("cannot initialize playback hardware parameter structure (%s)", err);
  } else if ((err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0) {
    step_failed("cannot set playback resample to yes (%s)", err);
  } else if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    step_failed("cannot set playback access type (%s)", err);
  } else if ((err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0) {
    step_failed("cannot set playback sample format (%s)", err);
  } else if ((err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0) {
    step_failed("cannot set playback sample rate (%s)", err);
  } else if (zlog_info("playback hw_params rate set to %d", int(rate)),
             (err = snd_pcm_hw_params_set_channels(pcm, hw, 2)) < 0) {
    step_failed("Cannot set playback channel count (%s)", err);
  } else if ((err = snd_pcm_hw_params_set_periods(pcm, hw, unsigned(std::max(periods, 0)), 0)) < 0) {
    zlog_err("Cannot set periods %d (%s)", periods, snd_strerror(err));
    ztrace("Cannot set periods %d (%s)\n", periods, snd_strerror(err));
  } else if ((err = snd_pcm_hw_params_set_buffer_size(pcm, hw, snd_pcm_uframes_t(std::max(periods, 0)) * 1024)) <
             0) {
    zlog_err("Cannot set buffersize %d (%s)", periods * 1024, snd_strerror(err));
    ztrace("Cannot set buffersize %d (%s)\n", periods * 1024, snd_strerror(err));
  } else if ((err = snd_pcm_hw_params(pcm, hw)) < 0) {
    step_failed("cannot set playback parameters (%s)", err);
  } else {
    zlog_info("playback hw_params set");
    ok = true;
  }
  snd_pcm_hw_params_free(hw);
  if (!ok) return false;
  snd_pcm_sw_params_t* sw = nullptr;
  if (snd_pcm_sw_params_malloc(&sw) == 0) {
    if (snd_pcm_sw_params_current(pcm, sw) == 0 &&
        snd_pcm_sw_params_set_start_threshold(pcm, sw, snd_pcm_uframes_t(2 * frames)) == 0 &&
        snd_pcm_sw_params(pcm, sw) == 0)
      zlog_info("playback start threshold %d", 2 * frames);
    snd_pcm_sw_params_free(sw);
  }
  return true;
}

// Capture after an over-run: prepared and started again. 0, or the error
// when the device cannot go on.
int recover_capture(snd_pcm_t* pcm, long err) {
  if (err != -EPIPE) return int(err);
  zlog_repeat(LOG_ERR_LEVEL, "remote.audio.overrun", "capture over-run");
  int e = snd_pcm_prepare(pcm);
  if (e == 0) e = snd_pcm_start(pcm);
  return e;
}

// Waits up to ms for a change of the connected flag (or a stop).
void playback_wait(works* w, int ms) {
  AudioState& a = w->remote.audio;
  std::unique_lock<std::mutex> lk(a.waitMut);
  a.waitCv.wait_for(lk, std::chrono::milliseconds(ms));
}

// Closes the playback device after clearing the ready flag, under the lock
// the "SO" handler takes, and frees the playback buffer.
void close_playback(AudioState& a, bool drain) {
  std::lock_guard<std::mutex> lk(a.playMut);
  a.playReady = 0;
  if (a.playback) {
    if (drain) {
      int err = snd_pcm_drain(a.playback);
      if (err < 0) zlog_err("cannot drain playback pcm handler (%s)", snd_strerror(err));
    }
    if (a.statusScrivi) snd_pcm_close(a.playback);
  }
  a.playback = nullptr;
  a.statusScrivi = 0;
  if (!a.playBuf.empty()) {
    std::vector<int16_t>().swap(a.playBuf);
    if (drain) zlog_info("playback buffer freed");
  }
}

// Device presence while playing or waiting: false once the device is gone
// (the error path has then run).
bool playback_device_here(works* w) {
  if (AudioDevicePresent(w) != 0) return true;
  ExitAUDIOwrite(w);
  return false;
}

}  // namespace

int AudioDevicePresent(works* w) {
  int o = w->remote.audio.presentOverride.load();
  if (o >= 0) return o;
  if (!plat_settings().usb_sound) return 1;
  return usb_count_devices(kSoundVendor, kSoundProduct);
}

void AudioFrameHeader(uint8_t* out, int m) {
  const uint32_t len = uint32_t(m) + 6;
  out[0] = 0x82;
  out[1] = 126;
  out[2] = uint8_t(len >> 8);
  out[3] = uint8_t(len);
  out[4] = 'S';
  out[5] = 'O';
  out[6] = uint8_t(uint32_t(m) >> 24);
  out[7] = uint8_t(uint32_t(m) >> 16);
  out[8] = uint8_t(uint32_t(m) >> 8);
  out[9] = uint8_t(m);
}

int sendWebSockAudioFrame(works* w, const int16_t* frames, int n) {
  RemoteState& r = w->remote;
  if (!r.connected.load() || n <= 0 || n > kAudioMaxFrames) return 0;
  thread_local std::vector<uint8_t> msg;
  msg.resize(size_t(kAudioHeaderBytes + n * 4));
  int m;
  // Only the capture thread encodes: the coder needs no lock, so the write
  // lock is held for the write alone.
  if (r.opusBitrate.load() > 0 && r.opusEnc) {
    m = opus_encode(r.opusEnc, frames, n, msg.data() + kAudioHeaderBytes, n * 4);
    if (m < 0) {
      ztrace("encode failed: %s\n", opus_strerror(m));
      return 0;
    }
  } else {
    m = n * 4;
    std::memcpy(msg.data() + kAudioHeaderBytes, frames, size_t(m));
  }
  if (m <= 0) return 0;
  AudioFrameHeader(msg.data(), m);
  // One writer for every message: the transport writes the whole frame
  // within its time limit and shuts a cut one down.
  if (WsSendFrame(w, msg.data(), size_t(m + kAudioHeaderBytes)) != 0) {
    if (!r.connected.load()) return 0;  // the link went down meanwhile: nothing to report
    zlog_repeat(LOG_ERR_LEVEL, "remote.audio.send", "rc(%d) != length+10(%d)", -1, m + kAudioHeaderBytes);
    return -1;
  }
  return m + kAudioHeaderBytes;
}

int MyCallback(works* w) {
  AudioState& a = w->remote.audio;
  snd_pcm_t* pcm = a.capture;
  if (!pcm || a.captureBuf.empty()) return -ENODEV;
  const int F = int(a.captureBuf.size() / 2);
  int16_t* buf = a.captureBuf.data();
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
  if (avail < 0) return recover_capture(pcm, avail);
  if (avail < F) {
    // Nothing whole to read: a device that reports an error state without
    // an error code is recovered or treated as gone, so poll cannot spin.
    snd_pcm_state_t st = snd_pcm_state(pcm);
    if (st == SND_PCM_STATE_XRUN) return recover_capture(pcm, -EPIPE);
    if (st == SND_PCM_STATE_DISCONNECTED) return -ENODEV;
    return 0;
  }
  // The whole frames ready now; what comes meanwhile waits for the next wake-up.
  for (snd_pcm_sframes_t left = avail / F; left > 0; --left) {
    snd_pcm_sframes_t got = snd_pcm_readi(pcm, buf, snd_pcm_uframes_t(F));
    if (got < 0) return recover_capture(pcm, got);
    if (got == 0) continue;  // the device moved on with nothing to give
    if (got < F) std::memset(buf + got * a.captureChannels, 0, size_t(F - got) * a.captureChannels * 2);
    if (a.captureChannels == 1)
      for (int k = F - 1; k >= 0; --k) buf[2 * k] = buf[2 * k + 1] = buf[k];
    sendWebSockAudioFrame(w, buf, F);
  }
  return 0;
}

void ExitAUDIOread(works* w) {
  AudioState& a = w->remote.audio;
  ztrace("th_leggi ERR\n");
  if (a.statusLeggi && a.capture) snd_pcm_close(a.capture);
  a.capture = nullptr;
  a.statusLeggi = 0;
  // Flag down before the remote error and the error show: a restart that
  // sees either one finds this side stopped.
  SetSetupFlag(w, SP_EnableRead, '0');
  w->remote.error = 1;
  AddErrore(w, kErrAudioRead);
}

void ExitAUDIOwrite(works* w) {
  AudioState& a = w->remote.audio;
  ztrace("th_scrivi ERR\n");
  close_playback(a, false);
  SetSetupFlag(w, SP_EnableWrite, '0');
  w->remote.error = 1;
  AddErrore(w, kErrAudioWrite);
}

void th_leggi(works* w) {
  AudioState& a = w->remote.audio;
  const std::string name = SetupText(w, SP_AudioIn);
  const int channels = in_channels(w);
  const int F = frame_len(w);
  snd_pcm_t* pcm = nullptr;
  int err = open_pcm(w, &pcm, name, SND_PCM_STREAM_CAPTURE, capture_may_run);
  ztrace("EIK 3 audio in %s\n", name.c_str());
  if (err < 0) {
    if (!capture_may_run(w)) return;  // stopped while the device was missing
    zlog_err("cannot open capture audio device '%s' (%s) after %d/10\"", name.c_str(), snd_strerror(err),
             kOpenAttempts);
    ztrace("cannot open capture audio device '%s' (%s)\n", name.c_str(), snd_strerror(err));
    ExitAUDIOread(w);
    return;
  }
  a.capture = pcm;
  a.statusLeggi = 1;
  a.captureChannels = channels;
  a.captureBuf.assign(size_t(F) * 2, 0);
  zlog_info("capture audio interface %s opened", name.c_str());
  if (!setup_capture(pcm, channels, F)) return ExitAUDIOread(w);
  if ((err = snd_pcm_start(pcm)) < 0) {
    step_failed("cannot start capture pcm handler (%s)", err);
    return ExitAUDIOread(w);
  }
  int nfds = snd_pcm_poll_descriptors_count(pcm);
  std::vector<pollfd> fds(size_t(std::max(nfds, 1)));
  nfds = snd_pcm_poll_descriptors(pcm, fds.data(), unsigned(fds.size()));
  if (nfds <= 0) {
    step_failed("cannot add capture pcm handler (%s)", nfds < 0 ? nfds : -EINVAL);
    return ExitAUDIOread(w);
  }
  int64_t nextCheck_ms = clock_ms() + kCapturePresence_ms;
  while (capture_may_run(w)) {
    int64_t now_ms = clock_ms();
    if (now_ms >= nextCheck_ms) {
      nextCheck_ms = now_ms + kCapturePresence_ms;
      if (AudioDevicePresent(w) == 0) return ExitAUDIOread(w);
    }
    int timeout_ms = int(std::min<int64_t>(nextCheck_ms - now_ms, kCaptureWaitMax_ms));
    int r = ::poll(fds.data(), nfds_t(nfds), timeout_ms);
    if (r < 0 && errno != EINTR) {
      zlog_err("capture poll failed (%s)", std::strerror(errno));
      return ExitAUDIOread(w);
    }
    if (r <= 0) continue;
    unsigned short revents = 0;
    if ((err = snd_pcm_poll_descriptors_revents(pcm, fds.data(), unsigned(nfds), &revents)) < 0 ||
        ((revents & (POLLIN | POLLERR)) && (err = MyCallback(w)) < 0)) {
      zlog_err("cannot read capture audio interface (%s)", snd_strerror(err));
      ztrace("cannot read capture audio interface (%s)\n", snd_strerror(err));
      return ExitAUDIOread(w);
    }
  }
  // Stop at once; a stopped capture has nothing left to drain.
  if ((err = snd_pcm_drop(pcm)) < 0) {
    step_failed("cannot drop capture pcm handler (%s)", err);
    return ExitAUDIOread(w);
  }
  zlog_info("capture audio interface closed");
  snd_pcm_close(pcm);
  a.capture = nullptr;
  a.statusLeggi = 0;
  ztrace("th_leggi END\n");
}

void th_scrivi(works* w) {
  AudioState& a = w->remote.audio;
  a.playReady = 0;
  for (int left = kPlaybackStartDelay_ms; left > 0 && playback_may_run(w); left -= kOpenRetry_ms)
    sleep_ms(std::min(left, kOpenRetry_ms));
  while (playback_may_run(w)) {
    const std::string name = SetupText(w, SP_AudioOut);
    const int F = frame_len(w);
    snd_pcm_t* pcm = nullptr;
    int err = open_pcm(w, &pcm, name, SND_PCM_STREAM_PLAYBACK, playback_may_run);
    if (err < 0) {
      if (!playback_may_run(w)) break;
      ztrace("EIK 3 audio out\n");
      zlog_repeat(LOG_ERR_LEVEL, "remote.audio.out.open", "cannot open output audio device %s (%s)", name.c_str(), snd_strerror(err));
      ztrace("cannot open output audio device %s (%s)\n", name.c_str(), snd_strerror(err));
      return ExitAUDIOwrite(w);
    }
    {
      std::lock_guard<std::mutex> lk(a.playMut);
      a.playback = pcm;
      a.statusScrivi = 1;
    }
    zlog_info("output audio interface %s opened", name.c_str());
    if (!setup_playback(pcm, w->remote.audioBuffers.load(), F)) return ExitAUDIOwrite(w);
    {
      std::lock_guard<std::mutex> lk(a.playMut);
      a.playBuf.assign(size_t(F) * 2, 0);
      // A fresh device: the flow control measures its queue afresh.
      a.free1 = 0;
      a.minfree = 0;
      a.playReady = 1;
    }
    zlog_info("playback buffer allocated (%d)", F * 4);

    while (!w->remote.connected.load() && playback_may_run(w)) {
      playback_wait(w, kPlaybackCheck_ms);
      if (!playback_device_here(w)) return;
    }
    if (!playback_may_run(w)) break;
    {
      std::lock_guard<std::mutex> lk(a.playMut);
      err = snd_pcm_prepare(pcm);
    }
    if (err < 0) {
      step_failed("cannot prepare output audio interface for use (%s)", err);
      return ExitAUDIOwrite(w);
    }
    zlog_info("output audio interface prepared");
    ztrace("output audio interface prepared\n");

    while (w->remote.connected.load() && playback_may_run(w)) {
      playback_wait(w, kPlaybackCheck_ms);
      if (!playback_device_here(w)) return;
    }
    if (w->remote.connected.load()) break;  // stopped while connected
    zlog_info("output audio interface to be stopped");
    ztrace("output audio interface to be stopped\n");
    close_playback(a, true);
  }
  ztrace("output audio interface closed\n");
  zlog_info("output audio interface closed");
  close_playback(a, false);
  ztrace("th_scrivi END\n");
}

void AudioConnectionChanged(works* w) {
  AudioState& a = w->remote.audio;
  { std::lock_guard<std::mutex> lk(a.waitMut); }
  a.waitCv.notify_all();
}

int ReceiveAudioMessage(works* w, const uint8_t* msg, int len, bool server) {
  if (SetupFlag(w, SP_EnableWrite) != '1') return 0;
  if (!msg || len < kAudioHeaderBytes || msg[4] != 'S' || msg[5] != 'O') return 0;
  const uint32_t m = be32(msg + 6);
  if (m > uint32_t(len - kAudioHeaderBytes)) {
    zlog_err("audio message length %u beyond its frame (%d)", m, len - kAudioHeaderBytes);
    return 0;
  }
  const uint8_t* data = msg + kAudioHeaderBytes;
  AudioState& a = w->remote.audio;
  std::lock_guard<std::mutex> lk(a.playMut);
  if (server && !a.playReady) return 0;
  if (a.playBuf.empty()) return 0;  // no playback buffer: dropped
  const int F = int(a.playBuf.size() / 2);
  int16_t* buf = a.playBuf.data();
  int n;
  if (w->remote.opusBitrate.load() > 0 && w->remote.opusDec) {
    n = opus_decode(w->remote.opusDec, data, opus_int32(m), buf, F, 0);
    if (n < 0) {
      zlog_err("decode failed: %s", opus_strerror(n));
      std::fill(a.playBuf.begin(), a.playBuf.end(), int16_t(0));
      n = F;
    }
  } else {
    if (m > uint32_t(F) * 4) {
      zlog_err("audio message of %u bytes larger than the playback buffer (%d)", m, F * 4);
      return 0;
    }
    std::memcpy(buf, data, m);
    n = int(m / 4);
  }
  snd_pcm_t* pcm = a.playback;
  if (!pcm || n <= 0) return 0;

  // Flow control: more than 100 ms queued since the device was fresh means
  // the peer runs ahead; drop the queue rather than let the delay grow.
  snd_pcm_sframes_t room = snd_pcm_avail(pcm);
  if (a.free1 == 0 && room > 0) a.free1 = a.minfree = int(room);
  if (room > 0 && room < a.minfree) a.minfree = int(room);
  if (a.free1 - a.minfree > kAudioMaxQueued) {
    snd_pcm_drop(pcm);
    snd_pcm_prepare(pcm);
    a.minfree = a.free1;
    return 0;
  }
  if (!a.playReady) return 0;
  snd_pcm_sframes_t r = snd_pcm_writei(pcm, buf, snd_pcm_uframes_t(n));
  if (r >= n) return 0;
  zlog_err("write to output audio interface failed %d (%d - %s)\n", n, int(r), r < 0 ? snd_strerror(int(r)) : "");
  if (r == -EPIPE) {
    snd_pcm_prepare(pcm);
    if (server) snd_pcm_writei(pcm, buf, snd_pcm_uframes_t(n));
    return 0;
  }
  return (!server && r < 0) ? -1 : 0;
}
