// Monitor bus group of the shared context (GPIO thread unless noted).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

struct GpioPort;

constexpr uint8_t kMonitorNone = 0xFF;             // monitorCmd: no command waiting
constexpr int kPostedKeys = 8;                     // presses from elsewhere waiting for the button thread
// Bus commands given from more than one place.
constexpr uint8_t kMonitorVersion = 0xB0;          // read the version (start-up, first poll slot)
constexpr uint8_t kMonitorRemoteOn = 0x95;         // the remote operation threads started
constexpr uint8_t kMonitorRemoteOff = 0xA5;        // the remote operation threads stopped
constexpr uint8_t kMonitorReboot = 0xC0;           // the system reboots on a remote command
constexpr uint8_t kMonitorHwOff = 0x85;            // switch the hardware off

struct MonitorState {
  std::atomic<uint8_t> monitorCmd{kMonitorVersion};            // next bus command, 0xFF = none (MonitorRequest: key handler, remote start and stop, Wsocket "VARNRB"; GPIO clears)
  std::atomic<uint8_t> reply[4]{};                 // monitorReading: version, 12 V, 15 V, amplifier supply (raw; button thread)
  std::atomic<uint8_t> clockDrive{1};              // 1: drive the monitor clock pin high every pass
  std::atomic<double> TIME_LONG_PRESS{0.5};        // seconds (BTN_longpress_Time / 10)
  std::atomic<int> monitorCountdown{0};            // idle passes until the next poll command (button thread)
  std::atomic<uint8_t> monitorIndex{0};            // next poll slot 0..4 (button thread)

  // Presses handed to the button thread (web panel), delivered there as its own.
  std::mutex postedMut;                            // guards posted, postedCount and keyPort
  uint8_t posted[kPostedKeys]{};                   // key code 1..6, bit 7 a long press
  int postedCount{0};
  std::atomic<int> postedPending{0};               // postedCount as the button thread may glance at it
  const GpioPort* keyPort{nullptr};                // the running button thread's port (its wake), null none
};
