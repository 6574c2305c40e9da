// GPIO over the character device (libgpiod 1.6), for boards whose register
// window cannot be mapped. The lines of one chip stand for bank 0 of the
// register block, so the button thread's pass runs on them unchanged:
// function-select writes request a line as input or output, the
// pull-up/down clock requests the input lines it names again, together,
// with their bias, and set and clear writes drive the output lines whose
// level moves. The same translation runs over the lines of the simulated
// block ("gpiochip:sim:PATH"), where the board monitor emulator answers it.
//
// The key lines are requested with both-edge events (on the simulated block
// the keys' word is a futex the presses wake), so the button thread can
// sleep while every key is at rest instead of sampling them every 2 ms.
#include <gpiod.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "input/gpio_backends.h"
#include "input/gpio_port.h"
#include "input/gpio_sim_block.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr int kPins = 32;                // bank 0
constexpr unsigned kMinLines = 28;       // the panel uses lines up to 27
constexpr const char* kConsumer = "zorjib";
constexpr uint32_t kKeyLines = 0x0FC00000u;  // lines 22..27: the panel keys
constexpr int kEventBatch = 16;          // edge events taken off a line per wake
constexpr int kNoEdgePause_us = 2000;    // the key pass's own pause, where the lines give no edges

// Bias of a line request; AsIs leaves the line's pull as it is.
enum Bias { kBiasAsIs = 0, kBiasOff, kBiasDown, kBiasUp };

constexpr uint32_t line_bit(int pin) { return 1u << pin; }

// Requests of lines on one device, by slot: the pins of a slot are
// requested together, with one direction and one bias.
struct LineOps {
  // Requests the pins of mask into a free slot; outputs start at their bit
  // of values; inputs with edges also report their edges. false when the
  // device refuses.
  bool (*request)(void* dev, int slot, uint32_t mask, bool output, int bias, uint32_t values, bool edges);
  void (*release)(void* dev, int slot);
  // Drives the outputs of a slot to their bits of values; false on failure.
  bool (*set)(void* dev, int slot, uint32_t values);
  // Levels of the lines of a slot, as bits of bank 0; false on failure.
  bool (*get)(void* dev, int slot, uint32_t* levels);
  void (*wait)(void* dev, int us);       // a bus or set-up wait
  // Sleeps until an edge on a line requested with edges (or one since the
  // last levels read), at most timeout_us; true on an edge.
  bool (*waitEdges)(void* dev, int64_t timeout_us);
  void (*close)(void* dev);
  void (*wake)(void* dev);               // ends a waitEdges early (any thread); it then reports an edge
};

// ---- lines of a kernel GPIO chip through libgpiod.
struct GpiodDev {
  gpiod_chip* chip = nullptr;
  int wakeFd = -1;                       // eventfd that ends a wait for edges
  gpiod_line_bulk bulk[kPins];
  bool edges[kPins] = {};                // slot requested with edge events
};

int gpiod_flags(int bias) {
  switch (bias) {
    case kBiasOff: return GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE;
    case kBiasDown: return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
    case kBiasUp: return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
    default: return 0;
  }
}

bool gpiod_request(void* d, int slot, uint32_t mask, bool output, int bias, uint32_t values, bool edges) {
  GpiodDev* dev = static_cast<GpiodDev*>(d);
  unsigned offsets[kPins];
  int start[kPins];
  unsigned n = 0;
  for (int p = 0; p < kPins; ++p)
    if (mask & line_bit(p)) {
      offsets[n] = unsigned(p);
      start[n++] = int((values >> p) & 1u);
    }
  gpiod_line_bulk* b = &dev->bulk[slot];
  if (n == 0 || gpiod_chip_get_lines(dev->chip, offsets, n, b) != 0) return false;
  gpiod_line_request_config cfg{};
  cfg.consumer = kConsumer;
  cfg.request_type = output  ? GPIOD_LINE_REQUEST_DIRECTION_OUTPUT
                     : edges ? GPIOD_LINE_REQUEST_EVENT_BOTH_EDGES
                             : GPIOD_LINE_REQUEST_DIRECTION_INPUT;
  cfg.flags = gpiod_flags(bias);
  dev->edges[slot] = false;
  if (gpiod_line_request_bulk(b, &cfg, output ? start : nullptr) != 0) return false;
  dev->edges[slot] = !output && edges;
  return true;
}

void gpiod_release(void* d, int slot) {
  GpiodDev* dev = static_cast<GpiodDev*>(d);
  gpiod_line_release_bulk(&dev->bulk[slot]);
  dev->edges[slot] = false;
}

bool gpiod_set(void* d, int slot, uint32_t values) {
  gpiod_line_bulk* b = &static_cast<GpiodDev*>(d)->bulk[slot];
  int v[kPins];
  unsigned n = gpiod_line_bulk_num_lines(b);
  for (unsigned i = 0; i < n; ++i) v[i] = int((values >> gpiod_line_offset(gpiod_line_bulk_get_line(b, i))) & 1u);
  return gpiod_line_set_value_bulk(b, v) == 0;
}

bool gpiod_get(void* d, int slot, uint32_t* levels) {
  gpiod_line_bulk* b = &static_cast<GpiodDev*>(d)->bulk[slot];
  int v[kPins];
  if (gpiod_line_get_value_bulk(b, v) != 0) return false;
  uint32_t lev = 0;
  unsigned n = gpiod_line_bulk_num_lines(b);
  for (unsigned i = 0; i < n; ++i)
    if (v[i]) lev |= line_bit(int(gpiod_line_offset(gpiod_line_bulk_get_line(b, i))));
  *levels = lev;
  return true;
}

void gpiod_wait(void*, int us) { sleep_us(us); }

// poll() on the event descriptors of the key lines; the events are taken
// off so the next wait sleeps again (the pass reads the levels itself).
bool gpiod_wait_edges(void* d, int64_t timeout_us) {
  GpiodDev* dev = static_cast<GpiodDev*>(d);
  pollfd fds[kPins + 1];
  int n = 0;
  uint32_t watched = 0;
  for (int s = 0; s < kPins; ++s) {
    if (!dev->edges[s]) continue;
    unsigned lines = gpiod_line_bulk_num_lines(&dev->bulk[s]);
    for (unsigned i = 0; i < lines && n < kPins; ++i) {
      gpiod_line* l = gpiod_line_bulk_get_line(&dev->bulk[s], i);
      int fd = gpiod_line_event_get_fd(l);
      if (fd < 0) continue;
      fds[n++] = pollfd{fd, POLLIN, 0};
      watched |= line_bit(int(gpiod_line_offset(l)));
    }
  }
  if ((watched & kKeyLines) != kKeyLines) {
    // A key without edges (the chip refused them): sampled every pass, as
    // on the register block.
    sleep_us(kNoEdgePause_us);
    return true;
  }
  const int timeout_ms = int((timeout_us + 999) / 1000);
  if (dev->wakeFd >= 0) fds[n++] = pollfd{dev->wakeFd, POLLIN, 0};
  int r = ::poll(fds, nfds_t(n), timeout_ms);
  if (r <= 0) return false;
  if (dev->wakeFd >= 0 && (fds[n - 1].revents & POLLIN)) {
    uint64_t v;
    if (::read(dev->wakeFd, &v, sizeof v) < 0) {}  // drained; a failure leaves it set, which only wakes again
    --n;
  }
  gpiod_line_event ev[kEventBatch];
  for (int i = 0; i < n; ++i)
    if (fds[i].revents & POLLIN) gpiod_line_event_read_fd_multiple(fds[i].fd, ev, kEventBatch);
  return true;
}

void gpiod_close_dev(void* d) {
  GpiodDev* dev = static_cast<GpiodDev*>(d);
  gpiod_chip_close(dev->chip);
  if (dev->wakeFd >= 0) ::close(dev->wakeFd);
  delete dev;
}

void gpiod_wake(void* d) {
  const uint64_t one = 1;
  if (::write(static_cast<GpiodDev*>(d)->wakeFd, &one, sizeof one) < 0) {}  // a full counter is awake already
}

const LineOps kGpiodLines = {gpiod_request, gpiod_release,    gpiod_set,       gpiod_get,
                             gpiod_wait,    gpiod_wait_edges, gpiod_close_dev, gpiod_wake};

// ---- lines of the simulated block: a request writes the function select
// (and the pulls), a set writes the latch, each a register write the board
// monitor is told of.
struct SimDev {
  gpiosim::Block* blk = nullptr;
  uint32_t mask[kPins] = {};
  uint32_t eventsSeen = 0;               // the key event count as the last levels read saw it
};

void sim_function(gpiosim::Block* b, int pin, uint32_t fn) {
  int shift = (pin % 10) * 3;
  uint32_t v = b->fsel[pin / 10].load();
  b->fsel[pin / 10].store((v & ~(7u << shift)) | (fn << shift));
}

bool sim_request(void* d, int slot, uint32_t mask, bool output, int bias, uint32_t values, bool) {
  SimDev* dev = static_cast<SimDev*>(d);
  gpiosim::Block* b = dev->blk;
  if (output) b->latch.store((b->latch.load() & ~mask) | (values & mask));
  if (bias == kBiasUp || bias == kBiasDown) {
    b->pullSet.fetch_or(mask);
    (bias == kBiasUp ? b->pullUp : b->pullDown).fetch_or(mask);
    (bias == kBiasUp ? b->pullDown : b->pullUp).fetch_and(~mask);
  } else if (bias == kBiasOff) {
    b->pullSet.fetch_and(~mask);
    b->pullUp.fetch_and(~mask);
    b->pullDown.fetch_and(~mask);
  }
  for (int p = 0; p < kPins; ++p)
    if (mask & line_bit(p)) sim_function(b, p, output ? 1u : 0u);
  dev->mask[slot] = mask;
  b->writeSeq.fetch_add(1);
  return true;
}

void sim_release(void* d, int slot) { static_cast<SimDev*>(d)->mask[slot] = 0; }

bool sim_set(void* d, int slot, uint32_t values) {
  SimDev* dev = static_cast<SimDev*>(d);
  uint32_t m = dev->mask[slot];
  dev->blk->latch.store((dev->blk->latch.load() & ~m) | (values & m));
  dev->blk->writeSeq.fetch_add(1);
  return true;
}

// The key event count is taken before the levels, so a key that moves
// between the two wakes the next wait at once instead of being slept through.
bool sim_get(void* d, int slot, uint32_t* levels) {
  SimDev* dev = static_cast<SimDev*>(d);
  dev->eventsSeen = dev->blk->keyEvents.load();
  // Counted as the register block counts its level reads, once a key read.
  if (dev->mask[slot] & kKeyLines) dev->blk->levelReads.fetch_add(1, std::memory_order_relaxed);
  *levels = gpiosim::Levels(dev->blk) & dev->mask[slot];
  return true;
}

void sim_dev_wait(void* d, int) { GpioSimSync(static_cast<SimDev*>(d)->blk); }

// Sleeps on the key event count (a shared futex that presses, releases and
// wakes bump). The futex may wake without a change (a wake meant for the
// sleep before, landing late): the sleep goes on to its end. Timed on the
// machine's own clock, as the futex is, whatever clock the unit runs on.
bool sim_wait_edges(void* d, int64_t timeout_us) {
  SimDev* dev = static_cast<SimDev*>(d);
  gpiosim::Block* b = dev->blk;
  b->keyWaits.fetch_add(1);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(timeout_us);
  while (b->keyEvents.load() == dev->eventsSeen) {
    const int64_t left_us =
        std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
    if (left_us <= 0) return false;
    gpiosim::WaitWhile(&b->keyEvents, dev->eventsSeen, left_us);
  }
  return true;
}

void sim_wake(void* d) { gpiosim::KeyEvent(static_cast<SimDev*>(d)->blk); }

void sim_close_dev(void* d) {
  SimDev* dev = static_cast<SimDev*>(d);
  GpioSimUnmap(dev->blk);
  delete dev;
}

const LineOps kSimLines = {sim_request,  sim_release,    sim_set,       sim_get,
                           sim_dev_wait, sim_wait_edges, sim_close_dev, sim_wake};

// ---- bank 0 of a register block over the line requests.
struct Slot {
  uint32_t mask = 0;                     // pins of the slot; 0 when free
  bool output = false;
  int bias = kBiasAsIs;
  uint32_t driven = 0;                   // output levels last written
};

struct ChipPort {
  const LineOps* lines = nullptr;
  void* dev = nullptr;
  std::string name;                      // for the log
  uint32_t latch = 0;                    // output levels as set and clear wrote them
  uint32_t pud = 0;                      // pull-up/down control value
  int bias[kPins] = {};                  // bias each pin was clocked with
  int slotOf[kPins];                     // slot holding each pin, -1 none
  Slot slot[kPins];
  uint32_t refused = 0;                  // pins whose request failed (logged once)
};

ChipPort* chip_of(void* ctx) { return static_cast<ChipPort*>(ctx); }

// Requests pins into a free slot; a request the device refuses with a bias
// is tried again without one, so the keys still read where pulls are not
// supported. Failures are logged once per pin.
void request_pins(ChipPort* c, uint32_t mask, bool output, int bias) {
  if (!mask) return;
  int s = 0;
  while (s < kPins && c->slot[s].mask) ++s;
  if (s == kPins) return;
  const bool edges = !output && (mask & ~kKeyLines) == 0;
  bool ok = c->lines->request(c->dev, s, mask, output, bias, c->latch, edges);
  if (!ok && edges && c->lines->request(c->dev, s, mask, output, bias, c->latch, false)) {
    zlog_err("GPIO lines %08x of %s without their edges: sampled every pass\n", unsigned(mask), c->name.c_str());
    ok = true;
  }
  if (!ok && bias != kBiasAsIs &&
      (ok = c->lines->request(c->dev, s, mask, output, kBiasAsIs, c->latch, edges))) {
    zlog_err("GPIO lines %08x of %s without their pull\n", unsigned(mask), c->name.c_str());
    bias = kBiasAsIs;
  }
  if (!ok) {
    if (mask & ~c->refused) zlog_err("can't request GPIO lines %08x of %s\n", unsigned(mask), c->name.c_str());
    c->refused |= mask;
    return;
  }
  c->refused &= ~mask;
  c->slot[s] = Slot{mask, output, bias, c->latch & mask};
  for (int p = 0; p < kPins; ++p)
    if (mask & line_bit(p)) c->slotOf[p] = s;
}

// Takes pins out of their slots; the other pins of those slots are
// requested again as they were.
void detach_pins(ChipPort* c, uint32_t pins) {
  for (int s = 0; s < kPins; ++s) {
    Slot old = c->slot[s];
    if (!(old.mask & pins)) continue;
    c->lines->release(c->dev, s);
    c->slot[s] = Slot{};
    for (int p = 0; p < kPins; ++p)
      if (old.mask & line_bit(p)) c->slotOf[p] = -1;
    request_pins(c, old.mask & ~pins, old.output, old.bias);
  }
}

// Drives every output whose latch level differs from what it was last given.
void push_outputs(ChipPort* c) {
  for (int s = 0; s < kPins; ++s) {
    Slot& sl = c->slot[s];
    if (!sl.mask || !sl.output) continue;
    uint32_t want = c->latch & sl.mask;
    if (want != sl.driven && c->lines->set(c->dev, s, want)) sl.driven = want;
  }
}

void chip_set_function(void* ctx, int pin, int fn) {
  ChipPort* c = chip_of(ctx);
  if (pin < 0 || pin >= kPins || (fn != 0 && fn != 1)) return;  // alternate functions are not lines
  int s = c->slotOf[pin];
  if (s >= 0 && c->slot[s].output == (fn == 1)) return;
  detach_pins(c, line_bit(pin));
  request_pins(c, line_bit(pin), fn == 1, c->bias[pin]);
}

void chip_write_set(void* ctx, uint32_t mask) {
  chip_of(ctx)->latch |= mask;
  push_outputs(chip_of(ctx));
}

void chip_write_clear(void* ctx, uint32_t mask) {
  chip_of(ctx)->latch &= ~mask;
  push_outputs(chip_of(ctx));
}

// Inputs read the lines; outputs read their latch, as the level register does.
uint32_t chip_read_level(void* ctx) {
  ChipPort* c = chip_of(ctx);
  uint32_t lev = 0;
  for (int s = 0; s < kPins; ++s) {
    const Slot& sl = c->slot[s];
    if (!sl.mask) continue;
    uint32_t v = 0;
    if (sl.output) lev |= c->latch & sl.mask;
    else if (c->lines->get(c->dev, s, &v)) lev |= v & sl.mask;
  }
  return lev;
}

void chip_write_pud(void* ctx, uint32_t value) { chip_of(ctx)->pud = value & 3u; }

// The clock gives the named pins the control value's bias; the inputs among
// them are requested again, as one slot, with it.
void chip_write_pudclk(void* ctx, uint32_t mask) {
  ChipPort* c = chip_of(ctx);
  if (!mask) return;
  int b = c->pud == gpiosim::kPudUp ? kBiasUp : c->pud == gpiosim::kPudDown ? kBiasDown : kBiasOff;
  uint32_t inputs = 0;
  for (int p = 0; p < kPins; ++p) {
    if (!(mask & line_bit(p))) continue;
    c->bias[p] = b;
    int s = c->slotOf[p];
    if (s >= 0 && !c->slot[s].output) inputs |= line_bit(p);
  }
  detach_pins(c, inputs);
  request_pins(c, inputs, false, b);
}

void chip_wait(void* ctx, int us) { chip_of(ctx)->lines->wait(chip_of(ctx)->dev, us); }

bool chip_wait_keys(void* ctx, int64_t timeout_us) {
  return chip_of(ctx)->lines->waitEdges(chip_of(ctx)->dev, timeout_us);
}

void chip_wake(void* ctx) { chip_of(ctx)->lines->wake(chip_of(ctx)->dev); }

void chip_close(void* ctx) {
  ChipPort* c = chip_of(ctx);
  for (int s = 0; s < kPins; ++s)
    if (c->slot[s].mask) c->lines->release(c->dev, s);
  c->lines->close(c->dev);
  delete c;
}

const GpioOps kChipOps = {"gpiochip",       chip_set_function, chip_write_set, chip_write_clear, chip_read_level,
                          chip_write_pud,   chip_write_pudclk, chip_wait,      chip_close,       chip_wait_keys};

// Opens the kernel chip a name gives; 0 or 8.
int open_gpiod(const std::string& name, GpiodDev** out) {
  gpiod_chip* chip = !name.empty() && name[0] == '/' ? gpiod_chip_open(plat_path(name.c_str()).c_str())
                                                      : gpiod_chip_open_lookup(name.c_str());
  if (!chip) {
    zlog_err("can't open %s", name.c_str());
    return 8;
  }
  unsigned n = gpiod_chip_num_lines(chip);
  if (n < kMinLines) {
    zlog_err("can't open %s: %u lines, the panel needs %u", name.c_str(), n, kMinLines);
    gpiod_chip_close(chip);
    return 8;
  }
  *out = new GpiodDev;
  (*out)->chip = chip;
  (*out)->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return 0;
}

}  // namespace

int GpioChipOpen(const std::string& name, GpioPort* port) {
  ChipPort* c = new ChipPort;
  c->name = name;
  for (int& s : c->slotOf) s = -1;
  if (name.rfind("sim:", 0) == 0) {
    gpiosim::Block* b = nullptr;
    int rc = GpioSimMap(name.substr(4), &b);
    if (rc != 0) {
      delete c;
      return rc;
    }
    SimDev* dev = new SimDev;
    dev->blk = b;
    c->lines = &kSimLines;
    c->dev = dev;
  } else {
    GpiodDev* dev = nullptr;
    int rc = open_gpiod(name, &dev);
    if (rc != 0) {
      delete c;
      return rc;
    }
    c->lines = &kGpiodLines;
    c->dev = dev;
  }
  port->ops = &kChipOps;
  port->ctx = c;
  port->wake = chip_wake;
  return 0;
}
