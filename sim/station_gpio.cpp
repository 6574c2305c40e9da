// The panel keys and the board monitor of the simulated station, on the
// simulated GPIO block that the unit opens as the lines of a GPIO chip
// ("gpiochip:sim:/gpio.mem", sleeping while its keys rest) or, with
// --gpio block, as the register block ("sim:/gpio.mem", sampling every 2 ms).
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
// A key's level must be sampled on this many key reads (6 a pass, at most
// 12 more in a board monitor transaction) before it counts as seen: at
// least 8 passes, where the unit accepts a change on the sixth. A key thread
// held up (a slow file write, a loaded machine) then cannot miss a press.
constexpr uint32_t kSeenReads = 60;
constexpr double kSeenWaitMaxS = 10;  // a unit that stopped sampling is not waited for longer

// Waits until the unit has read the key levels kSeenReads times since
// `from`, or has gone to sleep with every key at rest since `rests` (it does
// so only once it has taken the last change: the release); rests -1: the
// reads alone count.
void wait_sampled(const StationGpio& g, uint32_t from, int64_t rests) {
  const double give_up = mono_s() + kSeenWaitMaxS;
  const gpiosim::Block* b = g.monitor->block();
  auto rested = [&] { return rests >= 0 && b->keyWaits.load() != uint32_t(rests); };
  while (b->levelReads.load() - from < kSeenReads && !rested() && mono_s() < give_up) sleep_s(0.005);
}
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
  *gpio_setting = std::string(s.opt.gpio_block ? "sim:" : "gpiochip:sim:") + kBlockSysPath;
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
  const gpiosim::Block* b = s.gpio->monitor->block();
  const uint32_t down = b->levelReads.load();
  s.gpio->monitor->press(key);
  sleep_s(hold_s);
  wait_sampled(*s.gpio, down, -1);
  const uint32_t up = b->levelReads.load(), rests = b->keyWaits.load();
  s.gpio->monitor->release(key);
  // The release must be debounced too before the next press can count.
  sleep_s(kReleaseGapS);
  wait_sampled(*s.gpio, up, rests);
  return true;
}

bool station_press_timed(Station& s, int key, double down_s, double up_s) {
  if (!s.gpio || key < 1 || key > 6) return false;
  std::lock_guard<std::mutex> lk(s.gpio->key_mut);
  s.gpio->monitor->press(key);
  sleep_s(down_s);
  s.gpio->monitor->release(key);
  sleep_s(up_s);
  return true;
}

}  // namespace zjsim
