// Tuner group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

constexpr int kTuneSlots = 5000;                   // tune memory slots per antenna
constexpr int kTuneAntennas = 3;
inline bool TuneAntennaValid(int a) { return a >= 0 && a < kTuneAntennas; }
constexpr int kTuneHistory = 10;                   // readings kept by the automatic tuning

// One reading of the automatic tuning.
struct TuneReading {
  float swr;                                       // SWR of the setting
  float fwd_w;                                     // forward power, watts
  int32_t L, C;                                    // relay values 0..511
  uint32_t word;                                   // tune word of the setting
};

// Run state of the automatic tuning. Written by the link thread while the
// tune status is 1; the start (TuningRunReset) writes it before raising the
// status, so the two never overlap.
struct TuneSearchRun;                              // the wide search after the sweeps (tune_search.h)

struct AutoTuneRun {
  std::atomic<int> state{0};                       // TuneTask state 0..14 (13, 14: the wide search)
  std::atomic<int> cnttune{0};                     // readings taken in this run
  int cnttunefine{0};                              // fine steps of the current walk back
  TuneReading tuneParam{};                         // reading just taken
  TuneReading best{};                              // miglioretuneParam: lowest SWR with RF
  TuneReading hist[kTuneHistory]{};                // vTuneParam: [0] newest
  bool measured{false};                            // best holds a real reading
  uint32_t wordBefore{0};                          // tune word when the run started
  std::atomic<int> escRequest{-1};                 // abandon asked by another thread: store flag, -1 none
  std::unique_ptr<TuneSearchRun, void (*)(TuneSearchRun*)> search{nullptr, nullptr};  // link thread only
};

// Tune memory of the current bank: each slot packs used, mode, L and C into
// one atomic word, so no reader ever sees half a slot.
struct TuneMemory {
  std::atomic<uint64_t> slot[kTuneAntennas][kTuneSlots]{};
  std::mutex fileMut;                              // one load, save or insert of the memory at a time
};

// Tune-mode flag bits (TunerState::modeFlags): bit 0 the setting, the others
// the handshake of a tuning with the transceiver link.
constexpr uint8_t kTuneModeAuto = 0x01;            // automatic tuning enabled (AutoTuneMode)
constexpr uint8_t kTuneModeStarted = 0x02;         // tuning started by the transceiver keying up
constexpr uint8_t kTuneModeRxAsk = 0x04;           // tuning done: ask the transceiver for receive
constexpr uint8_t kTuneModeRxSent = 0x08;          // receive requested and sent
constexpr uint8_t kTuneModeSequence = 0x10;        // tuning sequence running
constexpr uint8_t kTuneModeCarrierAsk = 0x20;      // ask the transceiver link for the tune carrier
constexpr uint8_t kTuneModeCarrierSent = 0x40;     // tune carrier requested and sent
constexpr uint8_t kTuneModeHandshake = 0x1E;       // bits 1 to 4: a tuning with the transceiver runs

// Tuning states (TunerState::tuneStatus).
constexpr int kTuneIdle = 0, kTuneRunning = 1, kTuneTripped = 2;  // tripped: protection during a tuning
constexpr int kTunerNone = 0x80;                  // TUNEenabled bit 7: no tuner fitted

struct TunerState {
  std::atomic<uint32_t> tuneWord{0};               // relay setting (C, L, network bits): key handler, link thread, under the lock byte
  std::atomic<int> capC{0};                        // capacitor value 0..511 (key handler, link thread)
  std::atomic<int> indL{0};                        // inductor value 0..511 (key handler, link thread)
  std::atomic<uint8_t> netMode{0};                 // network mode 0..3 last set (SetMode, ReadTnePar; key or link thread)
  std::atomic<uint8_t> tuneBypass{0};              // copy of bit 16 of the tune word (key handler, link thread)
  std::atomic<uint8_t> modeFlags{0};               // kTuneMode* bits (key handler, refresh loop, link thread, Serial; setup store)
  std::atomic<int> tuneStatus{0};                  // kTuneIdle, kTuneRunning, kTuneTripped (key handler, link thread)
  std::atomic<uint8_t> startByte{0};               // tuning start byte
  std::atomic<uint8_t> lock{0};                    // tune-word lock byte (WaitSemaforoTuneval: key handler, link thread)
  std::atomic<int> enabled{0};                     // TUNEenabled
  std::atomic<double> swrTarget{0.0};              // SWRescAutoTune / 100
  AutoTuneRun run;                                 // automatic tuning (link thread)
  TuneMemory mem;                                  // tune memories of the current bank
  std::mutex debugMut;                             // guards debugLabel
  char debugLabel[8]{};                            // trace label of the network mode (tune-word writers; debug line reads)
};
