// Amplifier link and amplifier state groups of the shared context.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

constexpr int kCmdRingSlots = 30;                  // equal indexes mean empty: 29 pending at most
constexpr int kLinkCmdCount = 41;                  // command numbers 0..40
constexpr int kLinkRxSize = 500;                   // receive buffer of the link thread
constexpr int kLinkReplyTimeout_ms = 1500;         // reply wait before the retry rule
constexpr int kProtLaneSlots = 16;                 // protection commands held ahead of the ring
constexpr int kLinkReopenAfterTimeouts = 8;        // silent time-outs in a row (two commands given up) that close the line
constexpr int kLinkReopenPeriod_ms = 1000;         // between two attempts to open a lost line

// Per-command counts of the link, for the information page, soaks and benchmarks.
struct LinkStats {
  std::atomic<uint32_t> queued[kLinkCmdCount]{};   // accepted into the ring (queuing side)
  std::atomic<uint32_t> refused[kLinkCmdCount]{};  // refused by the ring (full or not a command)
  std::atomic<uint32_t> waited[kLinkCmdCount]{};   // queuing calls that waited on a full ring
  std::atomic<uint32_t> taken[kLinkCmdCount]{};    // taken off the ring (link thread)
  std::atomic<uint32_t> sent[kLinkCmdCount]{};     // frames written, re-sends included (link thread)
  std::atomic<uint32_t> answered[kLinkCmdCount]{}; // replies decoded as accepted (link thread)
  std::atomic<uint32_t> abandoned[kLinkCmdCount]{};// given up by the retry rule (link thread)
  std::atomic<uint64_t> exchanges{0};              // replies handed to the decoder (link thread)
  std::atomic<uint64_t> crcErrors{0};              // replies whose check digits did not match
};

// Link group: written by the link thread unless noted.
struct AmpLink {
  std::atomic<int> linFD{-1};                      // controller serial line, -1 none (link thread)
  std::array<std::atomic<int32_t>, kCmdRingSlots> CMDLinear{};  // pending command numbers
  std::atomic<int> PNTIn_CMDLinear{0};             // next free slot (any queuing thread, under ringMut)
  std::atomic<int> PNTOut_CMDLinear{0};            // next slot to take (link thread)
  std::mutex ringMut;                              // serialises queuing from many threads
  std::condition_variable ringCv;                  // a slot was freed or the link failed (with ringMut)
  int32_t protLane[kProtLaneSlots]{};              // protection commands, sent before the ring (under ringMut)
  int protIn{0}, protOut{0};                       // lane indexes, equal when empty (under ringMut)
  std::atomic<int> protPending{0};                 // commands in the lane (written under ringMut)
  std::atomic<uint8_t> replying{0};                // 1 since the last accepted reply, 0 after a failure (link thread)
  std::atomic<int64_t> lastReply_ms{-1};           // monotonic ms of the last accepted reply (or the link's start); -1 no link (link thread)
  std::atomic<std::thread::id> linkThread{};       // id of the running link thread, none when idle
  std::atomic<uint8_t> burstDrain{0};              // 1: drain the ring back to back (key handler, error reset; link thread ends it)
  std::atomic<uint8_t> errorBurstStage{0};         // 0 idle, 1 error burst queued, 2 drained (error reset; link thread)
  char lastCmdLetters[2]{};                        // letters of the last command sent (link thread only)
  std::atomic<int32_t> lastCmdNumber{0};           // number of the last command sent
  std::atomic<int32_t> retryCount{0};              // failures in a row
  std::atomic<int32_t> retryTotal{0};              // retries since start (shown on the info page)
  std::atomic<int32_t> abandonedTotal{0};          // commands given up since start
  char linkErrorText[8]{};                         // "Err " + letters (link thread only; shown via error 4's text)
  std::atomic<int32_t> errorHoldoff_ms{0};         // link error not raised again while > 0 (link thread, Serial set; refresh loop counts down)
  std::atomic<int> linearProcessStatus{1};         // link state: command number or 1, 2, 3, 31
  std::atomic<uint8_t> resetAck{0};                // controller-reset acknowledgement byte ("MR0" reply)
  std::atomic<int32_t> counterrortimeout{0};       // 1 ms polls without data since the last write
  std::atomic<int64_t> lastWrite_us{0};            // monotonic time of the last command write
  std::atomic<int32_t> silentRun{0};               // reply time-outs in a row with no byte received
  std::atomic<uint8_t> lineLost{0};                // 1 from a hang-up or a long silence until the line is open again
  std::atomic<uint8_t> lineReopened{0};            // 1 from a reopening until the first accepted reply
  std::atomic<int> replayPos{-1};                  // next start-up command to resend on a reopened line, -1 none
  std::atomic<int64_t> nextOpen_us{0};             // monotonic time of the next open attempt (link thread)
  std::atomic<uint32_t> reopenTotal{0};            // times the line was opened again since start
  LinkStats stats;
};

// TX-test flag bits (AmpState::txTestFlags).
constexpr uint8_t kTxTestRequest = 0x01;           // the transceiver link is to act
constexpr uint8_t kTxTestWanted = 0x02;            // test transmission wanted ("StopTX")
constexpr uint8_t kTxTestRxPathOff = 0x10;         // the separate receive path was switched off
constexpr uint8_t kTxTestFromDecoder = 0x20;       // set by the reply decoder

// Amplifier state group: decoded replies (link thread), selections (key handler, refresh loop).
struct AmpState {
  std::atomic<uint32_t> freq_hz{0};                // current working frequency (refresh loop)
  std::atomic<uint32_t> prevFreq_hz{0};            // frequency of the previous refresh pass (refresh loop)
  std::atomic<uint32_t> measFreq_hz{0};            // controller's frequency counter ("FM" reply, link thread)
  std::atomic<int> selAntenna{0};                  // selected antenna 0..2: link thread ("SA" reply), key handler (AntennaSelectNext),
                                                   // refresh loop (band table row), setup store (NumAntenna)
  std::atomic<int> antennaInput{0};                // controller antenna input ("AN" reply: link thread; key handler, refresh loop)
  std::atomic<uint8_t> variantRegion{255};         // first variant byte, 255 until reported
  std::atomic<uint8_t> variantPower{255};          // power-class variant byte, '1' = 120 W model
  std::atomic<int> tunerTU{0};                     // tuner state from "TU"
  std::atomic<uint8_t> ampBypass{0};               // amplifier-bypass request: last "AB0;"/"AB1;" sent (link thread)
  std::atomic<uint8_t> bypassFlag{1};              // amplifier bypass flag ("AB" reply, status B bit 3)
  std::atomic<int> attSent{-1};                    // attenuator step 0..3 of the last "AT" sent, -1 none (link thread)
  std::atomic<int> attConfirmed{-1};               // that step once the controller answered it, -1 none (link thread)
  std::atomic<uint8_t> tableAttenuator{0};         // table attenuator byte (refresh loop: band table; key handler; link thread: 4 after "AB1;")
  std::atomic<uint8_t> cpPending{1};               // bit 0 set until the first "CP" reply: faults suppressed
  std::atomic<int> threshold[4]{};                 // quadruple sent with "TS" (refresh loop, key handler)
  std::atomic<int> configRow{-1};                  // current band-configuration row, -1 none (refresh loop, key handler, link thread)
  std::atomic<int> bandChangeMem{-1};              // band-change memory (refresh loop; -1 from the key handler, bank loads)
  std::atomic<uint8_t> txTestFlags{0};             // kTxTest* bits (key handler, link thread, Serial)
  std::atomic<int> filterMask{0};                  // band filter mask sent with "SF" (filter selection: refresh loop, key handler; under filterMut)

  // Status reply (link thread).
  std::atomic<uint8_t> statusA{0};                 // bit 0 rx path, bit 2 2 dB pad, bit 3 3 dB pad
  std::atomic<uint8_t> statusB{0};                 // bit 0 transmitting, 1 SWR trip, 2 protection held, 3 bypass
  std::atomic<uint8_t> statusC{0};                 // protection faults, band warning, restart
  std::atomic<uint16_t> rawIn{0}, rawFwd{0}, rawRefl{0};  // raw power readings
  std::atomic<double> pIn_w{0.0};                  // input (drive) power, watts
  std::atomic<double> pFwd_w{0.0};                 // forward power, watts
  std::atomic<double> pRefl_w{0.0};                // reflected power, watts
  std::atomic<double> swr{0.0};                    // 0..100 (link thread: decoder and automatic tuning)
  std::atomic<double> current_raw{0.0};            // raw current (raw / 4096 x 14.05 amperes)
  std::atomic<double> temp1_c{0.0};                // board temperature, smoothed, degrees Celsius
  std::atomic<double> temp2_c{0.0};                // heat-sink temperature, smoothed, degrees Celsius
  std::atomic<double> peak_w{0.0};                 // peak reading, watts (with EnablePwrPeak)

  // Texts from the controller, guarded by textMut (link thread writes; use the amp/decode.h copiers).
  std::mutex textMut;
  char fwVersion[16]{};                            // firmware version ("VS", 7 characters)
  uint8_t identity[2][32]{};                       // identity blocks 0 and 1 ("ER")
  char generalSettings[11]{};                      // general-settings text ("GS", 10 characters)
};
