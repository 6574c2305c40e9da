// Metering group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "state/shown_types.h"

constexpr int kDateTextLen = 81;                   // date and time text, terminator included

// The readings of the last hour for the web panel, a sample a second.
constexpr int kHistorySeconds = 3600;              // samples kept

struct HistorySample {
  int64_t t_ms;                                    // monotonic ms of the sample
  float fwd_w, swr, temp1_c, temp2_c, supply_v;    // swr < 0: none (no forward power)
};

struct HistoryRing {
  std::mutex mut;                                  // guards the rest
  HistorySample s[kHistorySeconds]{};
  int next{0};                                     // slot of the next sample
  int count{0};                                    // samples held
  int64_t lastSecond{-1};                          // monotonic second of the last sample
};

// Peak hold of one meter (refresh loop).
struct PeakHold {
  std::atomic<double> hold{0.0};                   // held value, in the scale units of its meter
  std::atomic<int32_t> timer_ms{0};                // hold time left, ms of monotonic time
  std::atomic<int32_t> decay{0};                   // passes since the last decay step
};

// Reference settings of the spectrum plot (guarded by mut; writer: the
// parameter editor on the key thread; reader: the plot on the refresh loop).
struct PlotRef {
  std::mutex mut;
  int refLevel{-110}, refPos{0}, pointDiv{10};     // plot RefLevel (dBm), RefPos, PointDiv (dB)
};

struct MeterState {
  std::atomic<int> number_ofStep_meter_FWD{60};
  std::atomic<int> number_ofStep_meter_REFL{60};
  std::atomic<int> number_ofStep_meter_SWR{60};
  std::atomic<int> number_ofStep_meter_PW{60};
  std::atomic<int> fattoremedia{2};                // Peak_media
  std::atomic<double> PeakDecrement{1.0};          // Peak_ValDec / 10
  std::atomic<int> PeakDecrementTime{1};           // Peak_TimeDec
  std::atomic<int> TimerPeakSec{3000};             // Peak_Time, ms of peak hold

  // Needles of the last drawing pass (refresh loop), radians.
  std::atomic<double> angFwd{0.0};                 // forward value needle
  std::atomic<double> angFwdPeak{0.0};             // forward peak needle
  std::atomic<double> angRight{0.0};               // right meter value needle
  std::atomic<double> angRightPeak{0.0};           // right meter peak needle
  PeakHold peak[2];                                // 0 forward meter, 1 right meter (refresh loop; key handler clears)
  std::atomic<uint8_t> peakPrimed{0};              // 1 after the first drawing pass with peaks on (refresh loop)
  std::atomic<uint64_t> drawPasses{0};             // meter drawing passes done (refresh loop)

  // System readings.
  std::atomic<double> cpuTemp_c{0.0};              // processor temperature, degrees Celsius (refresh loop)
  std::atomic<double> gpuTemp_c{0.0};              // graphics temperature, degrees Celsius (refresh loop)
  std::atomic<uint8_t> cpuTempKnown{0};            // bit 0 cpuTemp_c read, bit 1 gpuTemp_c read (refresh loop)
  std::atomic<uint8_t> myTempMissing{0};           // 1 while my_temp cannot be run (refresh loop)
  std::atomic<int64_t> cpuTempRead_ms{INT64_MIN};  // monotonic ms of the last my_temp run, INT64_MIN never (refresh loop)
  std::mutex dateMut;                              // guards dateText and dateSecond
  char dateText[kDateTextLen]{};                   // "%Y-%m-%d %H:%M:%S" (refresh loop, under dateMut)
  int64_t dateSecond{-1};                          // epoch second dateText was made for (under dateMut)

  // Refresh loop.
  std::atomic<uint8_t> saverActive{0};             // screen saver on (refresh loop sets, key handler clears)
  std::atomic<uint8_t> transmitFlag{0};            // 1 while the transceiver transmits (refresh loop, ZIVOVE)
  std::atomic<int32_t> tuneSupC{0};                // supervision pass count C (refresh loop)
  std::atomic<int32_t> tuneSupM{0};                // supervision start mark M (refresh loop)
  std::atomic<double> tempLogAcc_ms{0.0};          // temperature-log time accumulator, ms (refresh loop)
  std::atomic<int64_t> counterMark_us{0};          // monotonic time the counters were last advanced to (refresh loop)
  std::atomic<uint64_t> passes{0};                 // refresh passes completed (refresh loop)
  std::atomic<int64_t> lastPassWork_us{0};         // length of the last pass without its sleep (refresh loop)
  PlotRef plotRef;                                 // spectrum plot references (ui/menu.h accessors)
  HistoryRing history;                             // a sample a second for the web panel (refresh loop)

  // Composing only what changed (refresh loop only, but the counts).
  ShownKey shownKey;                               // key of the last frame composed
  ShownMemos shownMemos;                           // shown forms of values that move below what is shown
  bool shownKeyValid{false};                       // shownKey holds a frame that a key describes
  uint64_t ownScreenGen{0}, ownBufferGen{0};       // frame generations right after that frame's flush
  std::atomic<uint64_t> framesComposed{0};         // passes that composed a frame
  std::atomic<uint64_t> framesSkipped{0};          // passes that found nothing new to show
  std::atomic<uint8_t> shownAudit{0};              // 1: those passes compose all the same, to check the key (tests)
  std::atomic<uint64_t> shownMissed{0};            // audited passes whose frame changed the screen: the key missed a value
};
