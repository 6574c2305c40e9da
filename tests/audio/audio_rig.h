// Two units of the audio bridge in one test: their emulated sound cards, a
// spoken sample, and the comparison of what one unit played with what the
// other captured.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio_relay.h"
#include "core/setup.h"
#include "core/startup.h"
#include "platform/clock.h"
#include "remote/audio.h"
#include "sound_card.h"
#include "support/context.h"
#include "support/sandbox.h"

// One unit: its context set up for the cards of its letter.
struct AudioUnit {
  explicit AudioUnit(char letter, int frames, int bitrate, bool mono = false) {
    works* u = w.get();
    SetSetupText(u, SP_AudioIn, 20, std::string("zjcap") + letter);
    SetSetupText(u, SP_AudioOut, 20, std::string("zjplay") + letter);
    SetSetupText(u, SP_InChannels, 2, mono ? "1" : "2");
    // Flags of the remote threads this unit does not run stay set, so a
    // restart by the error handling starts only the audio threads.
    for (int p : {SP_EnableRead, SP_EnableWrite, SP_EnableCAT, SP_EnableFFT}) SetSetupFlag(u, p, '1');
    u->remote.frameLen = frames;
    u->remote.opusBitrate = bitrate;
    CreateOpusCoders(u);
    u->remote.audio.presentOverride = 1;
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

// Reads a file of 16-bit samples.
std::vector<int16_t> ReadSamples(const std::string& path);
// Writes samples to a file.
void WriteSamples(const std::string& path, const std::vector<int16_t>& s);
// A spoken sample made by espeak-ng and resampled to 48 kHz by sox, mono or
// stereo (the right channel at half level); empty when the tools failed.
std::vector<int16_t> SpokenSample(const std::string& dir, int channels);

struct Match {
  double matched = 0;   // share of the output's sounding blocks found in the reference
  double corr = 0;      // median correlation of the sounding blocks at their best lag
  int lag = 0;          // output frames behind the reference at the first sounding block
  double level_db = 0;  // level of the matched blocks against the reference
};
// Compares channel outCh of a stereo output with channel refCh of a
// reference of refChannels, block by block: each 50 ms block of the output
// is looked for in the reference from where the block before it was found
// on, since the flow control may drop a stretch of the stream (a machine
// that stalls the link for more than 100 ms). A block counts as found at a
// correlation of at least minCorr.
Match CompareChannel(const std::vector<int16_t>& ref, int refChannels, int refCh, const std::vector<int16_t>& out,
                     int outCh, double minCorr);
