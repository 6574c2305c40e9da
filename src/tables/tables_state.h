// Tables group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

// One fan-table row (ventola.txt): from this temperature up, this speed.
struct FanRow {
  float temp_c;                                    // degrees Celsius
  int32_t speed_pct;                               // 0..100 as sent with "FN1"
};

struct TablesState {
  std::atomic<int> bank{1};                        // current bank NumBanco
  std::atomic<int> maxBank{20};                    // MAXbank
  std::atomic<int> modeWorkIdx{-1};                // interface mode: 0 Generic, 1 ZIVOVE, 2 FT-817, -1 none
  std::atomic<int> antEditIdx[3]{};                // antenna-table editing indexes
  std::atomic<uint8_t> tempLogFlags{0};            // temperature-log flags
  std::unique_ptr<FanRow[]> fanRows;               // fan table in file order (start-up, before threads)
  std::atomic<int> fanCount{0};                    // rows in fanRows, 0 none (start-up)
  std::atomic<int> fanRequest_pct{0};              // fan speed the table asks for now (link thread)
  std::atomic<int> fanSent_pct{0};                 // fan speed last queued with "FN1" (link thread)
};
