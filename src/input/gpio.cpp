#include "input/gpio.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <cstdlib>

#include "threads/threads.h"
#include "platform/clock.h"
#include "platform/save_writer.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "ui/keys.h"

namespace {

constexpr int kExitSaveWait_ms = 10000;  // the saves waited for before the set-up's own exit

// Mask bit of a pin of bank 0.
constexpr uint32_t bit(int pin) { return 1u << pin; }

// Shadow masks: a pin driven high.
void drive_high(GpioButtons* b, int pin) {
  b->setMask |= bit(pin);
  b->clearMask &= ~bit(pin);
}

// Shadow masks: a pin driven low.
void drive_low(GpioButtons* b, int pin) {
  b->clearMask |= bit(pin);
  b->setMask &= ~bit(pin);
}

// Every update writes the whole set mask, then the whole clear mask.
void write_masks(const GpioPort* p, const GpioButtons* b) {
  p->ops->writeSet(p->ctx, b->setMask);
  p->ops->writeClear(p->ctx, b->clearMask);
}

// A bus or set-up wait of the back-end.
void wait_us(const GpioPort* p, int us) { p->ops->waitUs(p->ctx, us); }

// Poll schedule: while no command waits, one poll every 201 idle passes, in
// a cycle of version, 12 V, 15 V, amplifier supply and one empty slot.
void monitor_schedule(works* w) {
  MonitorState& m = w->monitor;
  if (m.monitorCmd.load() != kMonitorNone) return;
  int cd = m.monitorCountdown.load();
  if (cd != 0) {
    m.monitorCountdown = cd - 1;
    return;
  }
  m.monitorCountdown = kMonitorPollPasses;
  static constexpr uint8_t kPoll[4] = {kMonitorVersion, 0xD1, 0xD2, 0xD3};
  uint8_t idx = m.monitorIndex.load();
  if (idx < 4) {
    m.monitorCmd = kPoll[idx];
    m.monitorIndex = uint8_t(idx + 1);
  } else {
    m.monitorIndex = 0;
  }
}

// One bus command, most significant bit first, then a 12-bit reply whose low
// byte lands in slot (command & 3). No acknowledge, no time-out.
void monitor_transaction(works* w, const GpioPort* p, GpioButtons* b) {
  MonitorState& m = w->monitor;
  uint8_t cmd = m.monitorCmd.load();
  if (cmd == kMonitorNone) return;
  for (int i = 7; i >= 0; --i) {
    drive_high(b, kGpioMonClock);
    write_masks(p, b);
    wait_us(p, kMonitorBitWait_us);
    if ((cmd >> i) & 1) drive_high(b, kGpioMonData);
    else drive_low(b, kGpioMonData);
    write_masks(p, b);
    wait_us(p, kMonitorBitWait_us);
    drive_low(b, kGpioMonClock);
    write_masks(p, b);
    wait_us(p, kMonitorBitWait_us);
  }
  p->ops->setFunction(p->ctx, kGpioMonData, 0);
  drive_high(b, kGpioMonData);
  drive_high(b, kGpioMonClock);
  write_masks(p, b);
  wait_us(p, 3 * kMonitorBitWait_us);
  uint16_t reply = 0;
  for (int i = 0; i < kMonitorReplyBits; ++i) {
    drive_low(b, kGpioMonClock);
    write_masks(p, b);
    wait_us(p, kMonitorBitWait_us);
    reply = uint16_t((reply << 1) | ((p->ops->readLevel(p->ctx) >> kGpioMonData) & 1u));
    drive_high(b, kGpioMonClock);
    write_masks(p, b);
    wait_us(p, kMonitorBitWait_us);
  }
  p->ops->setFunction(p->ctx, kGpioMonData, 1);
  drive_high(b, kGpioMonData);
  drive_high(b, kGpioMonClock);
  write_masks(p, b);
  m.reply[cmd & 3] = uint8_t(reply & 0xFF);
  // Only the command just sent is cleared: a request another thread wrote
  // during the transaction stays and goes out on the next pass.
  uint8_t sent = cmd;
  m.monitorCmd.compare_exchange_strong(sent, kMonitorNone);
}

// True when every key but k is released.
bool all_others_released(const GpioButtons* b, int k) {
  for (int j = 0; j < kGpioKeys; ++j)
    if (j != k && b->debounced[j] != 1) return false;
  return true;
}

// A change is accepted on the sixth differing pass, and only while every
// other key is released.
void debounce(const GpioPort* p, GpioButtons* b) {
  b->keyLevels = 0;
  for (int k = 0; k < kGpioKeys; ++k) {
    int raw = int((p->ops->readLevel(p->ctx) >> (kGpioFirstKey + k)) & 1u);
    b->keyLevels |= uint32_t(raw) << (kGpioFirstKey + k);
    if (raw == b->debounced[k]) continue;
    if (b->noise[k] < 5) {
      ++b->noise[k];
    } else if (all_others_released(b, k)) {
      b->noise[k] = 0;
      b->debounced[k] = raw;
    }
  }
}

// Hands one press to the key dispatch (or the listener set in its place).
int deliver(works* w, const GpioButtons* b, int keyCode, uint8_t mask) {
  return b->onKey ? b->onKey(w, keyCode, mask) : DecodeTasto(w, keyCode, mask);
}

// Long press, auto-repeat and short press at release, keys 1 to 6 in order.
void press_timing(works* w, GpioButtons* b) {
  for (int k = 0; k < kGpioKeys; ++k) {
    const uint8_t kb = uint8_t(1u << k);
    const int keyCode = k + 1;
    if (b->armed == 0 && b->debounced[k] == 0) {
      b->pressStart_us = clock_us();
      b->armed = kb;
    }
    if ((b->armed & kb) && b->debounced[k] == 0 && !(b->longFired & kb)) {
      double elapsed = double(clock_us() - b->pressStart_us) / 1000000.0;
      double threshold = b->repeatCount == 0 ? w->monitor.TIME_LONG_PRESS.load()
                         : b->repeatCount <= 14 ? 0.1
                                                : 0.02;
      if (elapsed - threshold > -0.15) w->screen.keyFlags.fetch_or(0x01);
      if (elapsed - threshold > 0) {
        b->longFired |= kb;
        if (deliver(w, b, keyCode, b->longFired) != 0) {
          b->longFired &= uint8_t(~kb);
          ++b->repeatCount;
          b->pressStart_us = clock_us();
        }
      }
    }
    if (b->debounced[k] != b->reported[k]) {
      if (b->debounced[k] == 1 && !(b->longFired & kb) && b->reported[k] != -1) deliver(w, b, keyCode, 0);
      b->reported[k] = b->debounced[k];
      if (b->reported[k] == 1) {
        b->armed &= uint8_t(~kb);
        b->longFired &= uint8_t(~kb);
        b->repeatCount = 0;
      }
    }
  }
}

}  // namespace

void GpioButtonsInit(GpioButtons* b) {
  KeyHandler keep = b->onKey;
  *b = GpioButtons{};
  b->onKey = keep;
  for (int k = 0; k < kGpioKeys; ++k) {
    b->debounced[k] = 1;
    b->reported[k] = -1;
    b->noise[k] = 0;
  }
}

void GpioSetup(works* w, const GpioPort* p, GpioButtons* b) {
  (void)w;
  for (int pin : {kGpioMonData, kGpioMonClock, kGpioAlive}) {
    p->ops->setFunction(p->ctx, pin, 0);
    p->ops->setFunction(p->ctx, pin, 1);
  }
  drive_high(b, kGpioUpdate);
  write_masks(p, b);
  p->ops->setFunction(p->ctx, kGpioUpdate, 0);
  p->ops->setFunction(p->ctx, kGpioUpdate, 1);
  for (int k = 0; k < kGpioKeys; ++k) p->ops->setFunction(p->ctx, kGpioFirstKey + k, 0);
  // Pull-ups on the keys; each step waits well over 150 core clock cycles.
  p->ops->writePud(p->ctx, 2);
  wait_us(p, 1);
  p->ops->writePudClock(p->ctx, 0x0FC00000u);
  wait_us(p, 1);
  p->ops->writePud(p->ctx, 0);
  p->ops->writePudClock(p->ctx, 0);
  zlog_info("GPIO loop start\n");
  ztrace(" t1 %d %d, t2 %d %d, t3 %d %d, t4 %d %d, t5 %d %d, t6 %d %d\n", b->debounced[0], b->reported[0],
         b->debounced[1], b->reported[1], b->debounced[2], b->reported[2], b->debounced[3], b->reported[3],
         b->debounced[4], b->reported[4], b->debounced[5], b->reported[5]);
}

void GpioPass(works* w, const GpioPort* p, GpioButtons* b) {
  drive_high(b, kGpioAlive);
  write_masks(p, b);
  if (w->monitor.clockDrive.load()) {
    drive_high(b, kGpioMonClock);
    write_masks(p, b);
  }
  if (w->screen.serviceFlags.load() & kSvcFwUpdate) drive_low(b, kGpioUpdate);
  else drive_high(b, kGpioUpdate);
  write_masks(p, b);
  monitor_schedule(w);
  monitor_transaction(w, p, b);
  debounce(p, b);
  press_timing(w, b);
}

bool GpioKeysAtRest(const works* w, const GpioButtons* b) {
  constexpr uint32_t kAllKeys = ((1u << kGpioKeys) - 1u) << kGpioFirstKey;
  if (w->monitor.monitorCmd.load() != kMonitorNone || b->armed || b->longFired) return false;
  if ((b->keyLevels & kAllKeys) != kAllKeys) return false;
  for (int k = 0; k < kGpioKeys; ++k)
    if (b->debounced[k] != 1 || b->reported[k] != 1) return false;
  return true;
}

namespace {
void wake_locked(const MonitorState& m) {
  if (m.keyPort && m.keyPort->wake) m.keyPort->wake(m.keyPort->ctx);
}
}  // namespace

int GpioPostKey(works* w, int keyCode, bool longPress) {
  MonitorState& m = w->monitor;
  std::lock_guard<std::mutex> lk(m.postedMut);
  if (!m.keyPort) return -1;
  if (m.postedCount >= kPostedKeys) return -2;
  m.posted[m.postedCount++] = uint8_t(keyCode | (longPress ? 0x80 : 0));
  m.postedPending = m.postedCount;
  wake_locked(m);
  return 0;
}

void GpioWake(works* w) {
  std::lock_guard<std::mutex> lk(w->monitor.postedMut);
  wake_locked(w->monitor);
}

void GpioDeliverPosted(works* w, GpioButtons* b) {
  MonitorState& m = w->monitor;
  if (m.postedPending.load() == 0) return;
  uint8_t keys[kPostedKeys];
  int n;
  {
    std::lock_guard<std::mutex> lk(m.postedMut);
    n = m.postedCount;
    std::copy(m.posted, m.posted + n, keys);
    m.postedCount = 0;
    m.postedPending = 0;
  }
  for (int i = 0; i < n; ++i) {
    const int key = keys[i] & 0x7F;
    if (key < 1 || key > kGpioKeys) continue;
    deliver(w, b, key, (keys[i] & 0x80) ? uint8_t(1u << (key - 1)) : 0);
  }
}

void GpioWaitKeys(works* w, const GpioPort* p) {
  MonitorState& m = w->monitor;
  // The countdown left after this pass: the poll goes out on the pass after
  // that many more idle passes, one pause each.
  const int left = m.monitorCountdown.load();
  const int64_t start = clock_us();
  const bool edge = p->ops->waitKeys(p->ctx, int64_t(left + 1) * kGpioPassSleep_us);
  if (!edge) {
    m.monitorCountdown = 0;  // slept to the poll: the next pass issues it
    return;
  }
  const int64_t idle = (clock_us() - start) / kGpioPassSleep_us;
  m.monitorCountdown = int(idle >= left ? 0 : left - idle);
}

void GPIO(works* w) {
  zlog_info("GPIO operations start\n");
  GpioPort port;
  int rc = GpioOpenPort(plat_settings().gpio, &port);
  if (rc != 0) {
    // The set-up's own exits, kept as the unit has them. Ended at once:
    // exit() from this thread would run the destructors of the other
    // threads' handles while they still run, and abort instead. The saves
    // handed over so far (a fresh setup file) still reach the card.
    save_writer_wait_idle(kExitSaveWait_ms);
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  GpioButtons b;
  GpioButtonsInit(&b);
  GpioSetup(w, &port, &b);
  {
    std::lock_guard<std::mutex> lk(w->monitor.postedMut);
    w->monitor.keyPort = &port;
  }
  while (ThreadKeepRunning(w, TH_GPIO)) {
    GpioPass(w, &port, &b);
    GpioDeliverPosted(w, &b);
    if (port.ops->waitKeys && GpioKeysAtRest(w, &b) && w->monitor.postedPending.load() == 0) GpioWaitKeys(w, &port);
    else sleep_us(kGpioPassSleep_us);
  }
  {
    std::lock_guard<std::mutex> lk(w->monitor.postedMut);
    w->monitor.keyPort = nullptr;
  }
  zlog_info("GPIO operations end\n");
  GpioClosePort(&port);
}
