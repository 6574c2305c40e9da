// Remote-operation group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "remote/audio_state.h"

struct OpusEncoder;
struct OpusDecoder;

struct RemoteState {
  std::atomic<uint16_t> tcpPort{6666};
  std::atomic<int> sockFD{-1};                     // connected socket, -1 none
  std::atomic<int> connected{0};                   // remote-connected word
  char passPhrase[13]{};                           // up to 12 characters; from the platform settings
  char serverAddr[16]{};                           // copy of the Server setup text
  std::atomic<int> frameLen{240};                  // audio frame length in samples
  std::atomic<int> channels{2};
  std::atomic<int> sampleRate{48000};
  OpusEncoder* opusEnc{nullptr};
  OpusDecoder* opusDec{nullptr};
  std::atomic<int> opusBitrate{0};                 // AudioCompress, 0 = raw audio
  std::atomic<uint8_t> started{0};                 // remote-started flag
  std::atomic<uint8_t> error{0};                   // remote-error flag
  std::atomic<int> word{0};                        // remote word and flags
  std::atomic<int> divider{0};                     // spectrum divider (Divide)
  std::atomic<int> audioBuffers{20};               // AudioBuffers
  std::atomic<int> span_hz{160000};                // spectrum span
  std::mutex* wsServerMut{nullptr};                // guards the connected state
  std::mutex* wsSendMut{nullptr};                  // keeps whole frames apart
  AudioState audio;                                // audio bridge (remote/audio.h)
};
