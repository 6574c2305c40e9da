// Tables group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// One fan-table row (ventola.txt): from this temperature up, this speed.
struct FanRow {
  float temp_c;                                    // degrees Celsius
  int32_t speed_pct;                               // 0..100 as sent with "FN1"
};

// One band configuration row (config.txt): calibration and limits of the
// segment from its start up to the next row's start.
struct ConfigRow {
  uint32_t start_hz, end_hz;                       // end stored and logged only
  float kFwd, kRefl, kIn;                          // watts per squared raw reading
  float kCorr;                                     // share of the forward power added to the reflected
  float limIn_w, limCurrent_a, limRefl_w, limFwd_w;  // protection limits
  int32_t tuneL[5], tuneC[5];                      // tuner starting points (stored and logged only)
  int32_t tuneStep;                                // stored and logged only
};

constexpr int kBandRows = 11;                      // band rows of a bank
constexpr int kFilterRows = 8;                     // filter paths
// Interface codes (TablesState::modeWorkIdx): Generic, ZIVOVE, FT-817; none before a bank is read.
constexpr int kBankInterfaceGeneric = 0, kBankInterfaceZor = 1, kBankInterface817 = 2;
constexpr int kBankInterfaceNone = -1;

// One band row of a bank's band table.
struct BandRow {
  char name[8];                                    // up to 7 characters
  uint32_t start_hz, end_hz;                       // both inclusive
  uint8_t ampEnable;                               // 1 in line, 0 stand-by
  uint8_t antenna;                                 // 1..3, 0 unchanged
  uint8_t tunerBypass;                             // 1 by-passed, else the tune memory is recalled
  uint8_t attStep;                                 // 0..3
  float power;                                     // "Pwr" figure
};

// One filter path: the range it serves and whether it may be used.
struct FilterRow {
  uint32_t start_hz, stop_hz;
  uint8_t enabled;                                 // only 1 counts as enabled
};

// The unit's IPv4 settings of /etc/network/interfaces: 0 address, 1 netmask,
// 2 gateway, 3 name server. Guarded by mut (start-up and the key handler
// write; the screens read).
constexpr int kLanItems = 4;
constexpr int kLanTextLen = 32;
struct LanSettings {
  std::mutex mut;
  char text[kLanItems][kLanTextLen]{};             // IP, NetMask, Gateway, DNS as read at start-up
  uint8_t addr[kLanItems][4]{};                    // IP_v, NetMask_v, Gateway_v, DNS_v: what the editor changes and saving writes
  uint8_t gatewayNone{1};                          // Gateway_none: the file has no gateway value
  uint8_t dnsNone{1};                              // DNS_none: the file has no name server value
};

struct TablesState {
  std::atomic<int> bank{1};                        // current bank NumBanco
  std::atomic<int> maxBank{20};                    // MAXbank
  std::mutex bankMut;                              // one bank change or factory reset at a time (button thread, remote handler)
  std::atomic<int> modeWorkIdx{-1};                // kBankInterface* (key handler, bank loads; start-up)
  std::atomic<int> antEditIdx[3]{};                // antenna-table editing indexes
  std::atomic<uint8_t> tempLogFlags{0};            // temperature-log run flag: 1 while a log run is active
  std::atomic<uint8_t> tempLogTxBefore{0};         // transmit bit of the previous status reply (link thread)
  std::unique_ptr<FanRow[]> fanRows;               // fan table in file order (start-up, before threads)
  std::atomic<int> fanCount{0};                    // rows in fanRows, 0 none (start-up)
  std::atomic<int> fanRequest_pct{0};              // fan speed the table asks for now (link thread)
  std::atomic<int> fanSent_pct{0};                 // fan speed last queued with "FN1" (link thread)

  std::unique_ptr<ConfigRow[]> configRows;         // band configuration (start-up, before threads; read-only after)
  std::atomic<int> configCount{0};                 // rows in configRows

  std::mutex bandMut;                              // guards band and bandCount (keys write; refresh loop reads)
  BandRow band[kBandRows]{};                       // band table of the current bank
  int bandCount{0};

  LanSettings lan;                                 // network settings (lan_settings.h)

  std::mutex filterMut;                            // guards filter and the selection's update of the filter mask
  FilterRow filter[kFilterRows]{};
};
