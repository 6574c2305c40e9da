// Records of the transceiver link shared through works.
#pragma once
#include <atomic>
#include <cstdint>

struct works;

// The transceiver parameter record: 52 signed 32-bit fields decoded from the
// transceiver's parameter block, guarded by works->serMut.
struct TransceiverParams {
  int32_t b0Bit6;
  int32_t activeVfoB;
  int32_t blockVfoB;
  int32_t activeFreq;
  int32_t blockFreq;
  int32_t freqA;
  int32_t freqB;
  int32_t freqMem;
  int32_t prevActiveFreq;
  int32_t lastActiveFreq;
  int32_t transmitting;
  int32_t b9Bit5;
  int32_t b9Bit4;
  int32_t activeMode;
  int32_t blockMode;
  int32_t modeA;
  int32_t modeB;
  int32_t audioOutSel;
  int32_t b10Bit3;
  int32_t b10Bit2;
  int32_t b10Bit1;
  int32_t unused21;
  int32_t b10Bit0;
  int32_t squelch;
  int32_t b12Bit2;
  int32_t b13Low;
  int32_t b12Low;
  int32_t b12Mid;
  int32_t b12Sel;
  int32_t nr;
  int32_t nb;
  int32_t b13Bit5;
  int32_t b13Bit4;
  int32_t sel1;
  int32_t sel2;
  int32_t sel3;
  int32_t sel4;
  int32_t sel5;
  int32_t att;
  int32_t lp;
  int32_t an;
  int32_t b20Bit0;
  int32_t volume;
  int32_t volumeAux;
  int32_t volumeSide;
  int32_t modeOffset;
  int32_t level21;
  int32_t shiftOffset;
  int32_t antenna;
  int32_t b11Bit4;
  int32_t memoryMode;
  int32_t b0Bits23;
};
static_assert(sizeof(TransceiverParams) == 208);

// The spectrum record: a little state and two line buffers of 1024 words.
struct SpectrumRecord {
  uint8_t state[20];
  uint32_t* line[2];
};

// Copies the whole parameter record under serMut.
void getParameters(TransceiverParams* dst, works* w);

constexpr int kPlotPoints = 1024;                  // values of the spectrum plot buffer
constexpr int kPlotShown = 854;                    // points of it drawn and sent

// The USB IQ capture and its spectrum lines (ZORRead thread and the
// transfer completions it runs; tests and benchmarks read the counters).
struct IqState {
  std::atomic<float> globalOffset{0};              // dB, calibration from the radio
  std::atomic<float> lpOffset{0};                  // dB, preamplifier calibration
  std::atomic<float> attOffset{0};                 // dB, attenuator calibration
  std::atomic<float> recalc{1};                    // linear gain of the last scaled block
  std::atomic<int> divide{1};                      // blocks left until the next line
  std::atomic<int> err_counter{0};                 // consecutive failed transfers
  std::atomic<int> status_usb_open{0};             // 1 while the device is open
  std::atomic<uint8_t> alive{0};                   // 1 while the thread runs
  std::atomic<uint8_t> stopAsk{0};                 // a completion failed for good: the thread ends
  std::atomic<uint64_t> blocks{0};                 // completed blocks scaled
  std::atomic<uint64_t> lines{0};                  // spectrum lines made
  std::atomic<int> lineBins{0};                    // bins of the last line (854 or 1706)
  std::atomic<int> lineSize{0};                    // transform size of the last line
};

// Transceiver-link group of the shared context.
struct RadioState {
  // CAT follower (CatSerial thread unless noted).
  std::atomic<int> catFD{-1};                      // CAT port, -1 none (also closed by the Cat thread's ExitCAT)
  std::atomic<uint32_t> catFreq_hz{0};             // last frequency decoded, Hz (0 none yet)
  std::atomic<int> catProcessStatus{3};            // 3 send, 2 await, 1 decode
  std::atomic<int> lastCommandSent{0};             // opcode in flight (3) or 0
  std::atomic<int> counterimeoutCAT{0};            // ms of silence since the last request was written
  std::atomic<int64_t> catWrite_ms{0};             // monotonic ms of the last request written
  std::atomic<uint64_t> catRequests{0};            // requests written
  std::atomic<uint64_t> catReplies{0};             // five-byte replies decoded (good or refused)
  std::atomic<uint8_t> catAlive{0};                // 1 while the thread runs
  std::atomic<uint8_t> catSilent{0};               // 1 while the followed radio does not answer (CAT thread)

  // The maker's transceiver link (Serial thread unless noted).
  std::atomic<int> serFD{-1};                      // transceiver serial port, -1 none
  std::atomic<uint8_t> serAlive{0};                // 1 while the thread runs
  std::atomic<uint8_t> serOpenFailExit{0};         // 1: a failed open ends the program (set by start-up)
  std::atomic<uint64_t> serFrames{0};              // frames handled (spectrum and parameters)
  std::atomic<uint64_t> serBlocks{0};              // parameter blocks stored
  uint8_t paramsCleared{0};                        // the first decode has cleared the record (under serMut)

  IqState iq;

  // The spectrum plot buffer, dB (under serMut; storeFFT writes, the plot reads).
  float plot[kPlotPoints]{};
};
