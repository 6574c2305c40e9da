// Tuner group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>

struct TunerState {
  std::atomic<uint32_t> tuneWord{0};               // relay setting (C, L, network bits)
  std::atomic<int> capC{0};                        // capacitor value 0..511
  std::atomic<int> indL{0};                        // inductor value 0..511
  std::atomic<uint8_t> netMode{0};                 // network mode 0..3 last set (SetMode, ReadTnePar; key or link thread)
  std::atomic<uint8_t> tuneBypass{0};              // copy of bit 16 of the tune word
  std::atomic<uint8_t> modeFlags{0};               // tune-mode flags (bit 0 AutoTuneMode, bit 2 done)
  std::atomic<int> tuneStatus{0};                  // 0 idle, 1 tuning, 2 waiting for TX
  std::atomic<uint8_t> startByte{0};               // tuning start byte
  std::atomic<uint8_t> lock{0};                    // tune-word lock byte
  std::atomic<int> enabled{0};                     // TUNEenabled
  std::atomic<double> swrTarget{0.0};              // SWRescAutoTune / 100
};
