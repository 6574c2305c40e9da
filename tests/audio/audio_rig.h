// Two units of the audio bridge in one test, joined by a socket pair relay,
// on their emulated sound cards.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio_relay.h"
#include "setup/setup.h"
#include "core/startup.h"
#include "platform/clock.h"
#include "remote/audio.h"
#include "sound_card.h"
#include "support/audio_sample.h"
#include "support/context.h"
#include "support/sandbox.h"

// One unit: its context set up for the cards of its letter.
struct AudioUnit {
  explicit AudioUnit(char letter, int frames, int bitrate, bool mono = false) {
    works* u = w.get();
    AudioUnitSetup(u, letter, frames, bitrate, mono);
    u->remote.connected = 1;
  }
  ~AudioUnit() {
    w->running = 0;
    DestroyOpusCoders(w.get());
  }
  works* operator->() { return w.get(); }
  works* get() { return w.get(); }
  TestContext w;
};

// Waits up to limit for cond (generous: the machine may be loaded).
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
