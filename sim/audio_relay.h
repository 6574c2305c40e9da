// The link between two units for the audio bridge: the "SO" messages one
// unit writes into its end of a socket pair are read from the other end and
// handed whole to the other unit's receive handler, as its transport would;
// and what the receiving unit holds queued for its sound card.
#pragma once
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "remote/audio.h"

struct AudioRelay {
  int fds[2]{-1, -1};                 // [0] the sending unit's socket, [1] read here
  works* to{nullptr};
  bool server{true};                  // the receiving unit is the server
  std::atomic<bool> stop{false};
  std::atomic<long> messages{0};      // messages handed over
  std::function<void(const uint8_t*, int)> afterEach;  // called after each hand-over
  std::thread t;
};

// Joins from's socket to to's receive handler and starts reading.
inline bool audio_relay_start(AudioRelay* r, works* from, works* to, bool server) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, r->fds) != 0) return false;
  r->to = to;
  r->server = server;
  from->remote.sockFD = r->fds[0];
  r->t = std::thread([r] {
    std::vector<uint8_t> buf;
    std::vector<uint8_t> in(65536);
    while (!r->stop.load()) {
      pollfd p{r->fds[1], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(r->fds[1], in.data(), in.size());
      if (n <= 0) break;
      buf.insert(buf.end(), in.begin(), in.begin() + n);
      // Whole frames: 0x82, 126, a 16-bit length, then that many bytes.
      size_t at = 0;
      while (buf.size() - at >= 4) {
        size_t len = size_t(buf[at + 2]) << 8 | buf[at + 3];
        if (buf.size() - at < 4 + len) break;
        ReceiveAudioMessage(r->to, buf.data() + at, int(4 + len), r->server);
        ++r->messages;
        if (r->afterEach) r->afterEach(buf.data() + at, int(4 + len));
        at += 4 + len;
      }
      buf.erase(buf.begin(), buf.begin() + long(at));
    }
  });
  return true;
}

// Stops reading and closes both ends (the sending unit's descriptor first
// set to -1 by the caller).
inline void audio_relay_stop(AudioRelay* r) {
  r->stop = true;
  if (r->t.joinable()) r->t.join();
  for (int& fd : r->fds)
    if (fd >= 0) ::close(fd), fd = -1;
}

// Frames queued on a unit's playback device (-1 when it has none, the
// error code when the device reports one).
inline long PlaybackQueued(works* w) {
  AudioState& a = w->remote.audio;
  std::lock_guard<std::mutex> lk(a.playMut);
  if (!a.playback) return -1;
  snd_pcm_uframes_t buffer = 0, period = 0;
  snd_pcm_get_params(a.playback, &buffer, &period);
  snd_pcm_sframes_t avail = snd_pcm_avail(a.playback);
  return avail < 0 ? long(avail) : long(buffer) - long(avail);
}
