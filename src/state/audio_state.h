// Audio bridge group of the remote-operation state.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

struct _snd_pcm;  // ALSA's PCM handle (snd_pcm_t)

struct AudioState {
  // Capture side: th_leggi only.
  _snd_pcm* capture{nullptr};                      // capture device handle
  std::vector<int16_t> captureBuf;                 // F stereo frames, widened in place
  int captureChannels{2};                          // channels read from the device, 1 or 2
  std::atomic<int> statusLeggi{0};                 // status_th_leggi: 1 once the capture device is open

  // Playback side: opened and closed by th_scrivi, written by the transport
  // thread's "SO" handler; everything below playMut is guarded by it.
  std::mutex playMut;
  _snd_pcm* playback{nullptr};                     // playback device handle
  std::vector<int16_t> playBuf;                    // playback buffer, F stereo frames; empty = none
  int free1{0};                                    // frames free when first seen on this device
  int minfree{0};                                  // fewest frames free seen since
  std::atomic<int> playReady{0};                   // playback buffer and device usable
  std::atomic<int> statusScrivi{0};                // status_th_scrivi: 1 once the playback device is open

  // Wakes th_scrivi when the connected flag changes (AudioConnectionChanged).
  std::mutex waitMut;
  std::condition_variable waitCv;

  // Test and simulation hook: >= 0 is the count the presence check reports
  // instead of asking USB (0 = the device is unplugged).
  std::atomic<int> presentOverride{-1};
};
