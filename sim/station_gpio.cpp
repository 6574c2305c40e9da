// The panel keys and the board monitor of the simulated station, on the
// simulated GPIO register block that the unit opens as "sim:/gpio.mem".
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "board_monitor.h"
#include "station.h"

namespace zjsim {

struct StationGpio {
  std::unique_ptr<BoardMonitor> monitor;  // answers the bus, holds the keys
  std::mutex key_mut;                     // one key at a time, as a finger would
};

namespace {
constexpr const char* kBlockSysPath = "/gpio.mem";
constexpr double kReleaseGapS = 0.1;  // the unit accepts a level after 6 passes of 2 ms
// Amplifier supply slot for 28 V on the 120 W unit ((raw x 3.3 x 348 / 255 / 18).
constexpr uint8_t kSupply120Raw = 112;
}  // namespace

bool station_gpio_start(Station& s, std::string* gpio_setting, std::string* why) {
  std::string real = s.root + kBlockSysPath;
  ::unlink(real.c_str());  // a block left by an earlier run of a kept root starts clean
  auto g = std::make_unique<StationGpio>();
  g->monitor = std::make_unique<BoardMonitor>(real);
  if (!g->monitor->ok()) {
    *why = "cannot map " + real;
    return false;
  }
  if (s.opt.variant_w == 120) g->monitor->set_reading(3, kSupply120Raw);
  g->monitor->start();
  s.gpio = g.release();
  *gpio_setting = std::string("sim:") + kBlockSysPath;
  return true;
}

void station_gpio_stop(Station& s) {
  if (!s.gpio) return;
  s.gpio->monitor->stop();
  delete s.gpio;
  s.gpio = nullptr;
}

bool station_press(Station& s, int key, double hold_s) {
  if (!s.gpio || key < 1 || key > 6) return false;
  std::lock_guard<std::mutex> lk(s.gpio->key_mut);
  s.gpio->monitor->press(key);
  sleep_s(hold_s);
  s.gpio->monitor->release(key);
  // The release must be debounced too before the next press can count.
  sleep_s(kReleaseGapS);
  return true;
}

}  // namespace zjsim
