#include "input/gpio_port.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "input/gpio_backends.h"
#include "input/gpio_sim_block.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// ---- BCM283x block mapped from /dev/mem: word offsets of the registers.
constexpr int kRegFsel0 = 0;
constexpr int kRegSet0 = 7;
constexpr int kRegClr0 = 10;
constexpr int kRegLev0 = 13;
constexpr int kRegPud = 37;
constexpr int kRegPudClk0 = 38;

// The mapped registers of the BCM283x back-end.
volatile uint32_t* regs_of(void* ctx) { return static_cast<volatile uint32_t*>(ctx); }

// Register operations of the BCM283x block.
void bcm_set_function(void* ctx, int pin, int fn) {
  volatile uint32_t* r = regs_of(ctx) + kRegFsel0 + pin / 10;
  int shift = (pin % 10) * 3;
  uint32_t v = *r;
  v &= ~(7u << shift);
  v |= (uint32_t(fn) & 7u) << shift;
  *r = v;
}
void bcm_write_set(void* ctx, uint32_t mask) { regs_of(ctx)[kRegSet0] = mask; }
void bcm_write_clear(void* ctx, uint32_t mask) { regs_of(ctx)[kRegClr0] = mask; }
uint32_t bcm_read_level(void* ctx) { return regs_of(ctx)[kRegLev0]; }
void bcm_write_pud(void* ctx, uint32_t v) { regs_of(ctx)[kRegPud] = v; }
void bcm_write_pudclk(void* ctx, uint32_t m) { regs_of(ctx)[kRegPudClk0] = m; }
void bcm_wait(void*, int us) { sleep_us(us); }
void bcm_close(void* ctx) { munmap(const_cast<uint32_t*>(regs_of(ctx)), kBcmGpioBytes); }

const GpioOps kBcmOps = {"bcm283x",       bcm_set_function, bcm_write_set,    bcm_write_clear, bcm_read_level,
                         bcm_write_pud,   bcm_write_pudclk, bcm_wait,         bcm_close,       nullptr};

// ---- simulated block: writes land in the shared file, then the board
// monitor (when attached) is given the chance to see them.
// The mapped block of the simulated back-end.
gpiosim::Block* blk(void* ctx) { return static_cast<gpiosim::Block*>(ctx); }

// Counts one register write for the board monitor.
void sim_wrote(gpiosim::Block* b) { b->writeSeq.fetch_add(1); }

// Register operations of the simulated block.
void sim_set_function(void* ctx, int pin, int fn) {
  if (pin < 0 || pin > 53) return;
  gpiosim::Block* b = blk(ctx);
  int shift = (pin % 10) * 3;
  uint32_t v = b->fsel[pin / 10].load();
  v &= ~(7u << shift);
  v |= (uint32_t(fn) & 7u) << shift;
  b->fsel[pin / 10].store(v);
  sim_wrote(b);
}
void sim_write_set(void* ctx, uint32_t mask) {
  blk(ctx)->latch.fetch_or(mask);
  sim_wrote(blk(ctx));
}
void sim_write_clear(void* ctx, uint32_t mask) {
  blk(ctx)->latch.fetch_and(~mask);
  sim_wrote(blk(ctx));
}
// Reads do not wait: the bus always waits after its clock edge before it samples.
uint32_t sim_read_level(void* ctx) {
  blk(ctx)->levelReads.fetch_add(1, std::memory_order_relaxed);
  return gpiosim::Levels(blk(ctx));
}
void sim_write_pud(void* ctx, uint32_t v) {
  blk(ctx)->pud.store(v & 3u);
  sim_wrote(blk(ctx));
}
// The clock register applies the current control value to the pins it names.
void sim_write_pudclk(void* ctx, uint32_t mask) {
  gpiosim::Block* b = blk(ctx);
  if (mask) {
    uint32_t pud = b->pud.load();
    b->pullSet.fetch_or(mask);
    if (pud == gpiosim::kPudUp) {
      b->pullUp.fetch_or(mask);
      b->pullDown.fetch_and(~mask);
    } else if (pud == gpiosim::kPudDown) {
      b->pullDown.fetch_or(mask);
      b->pullUp.fetch_and(~mask);
    } else {
      b->pullUp.fetch_and(~mask);
      b->pullDown.fetch_and(~mask);
      b->pullSet.fetch_and(~mask);
    }
  }
  sim_wrote(b);
}
void sim_wait(void* ctx, int) { GpioSimSync(blk(ctx)); }
void sim_close(void* ctx) { GpioSimUnmap(blk(ctx)); }

const GpioOps kSimOps = {"sim",          sim_set_function, sim_write_set, sim_write_clear, sim_read_level,
                         sim_write_pud,  sim_write_pudclk, sim_wait,      sim_close,       nullptr};

// Maps the simulated block as a register block; 0, 8 or -1.
int open_sim(const std::string& path, GpioPort* port) {
  gpiosim::Block* b = nullptr;
  int rc = GpioSimMap(path, &b);
  if (rc != 0) return rc;
  port->ops = &kSimOps;
  port->ctx = b;
  return 0;
}

// Maps the BCM283x GPIO block from /dev/mem; 0, 8 or -1.
int open_devmem(GpioPort* port) {
  int fd = plat_open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    zlog_err("can't open /dev/mem");
    return 8;
  }
  void* m = mmap(nullptr, kBcmGpioBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(kBcmGpioBase));
  ::close(fd);
  if (m == MAP_FAILED) {
    zlog_err("mmap error %d\n", int(intptr_t(m)));
    return -1;
  }
  port->ops = &kBcmOps;
  port->ctx = m;
  return 0;
}

}  // namespace

int GpioSimMap(const std::string& path, gpiosim::Block** block) {
  std::string real = !path.empty() && path[0] == '/' ? plat_path(path.c_str()) : path;
  int fd = ::open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    zlog_err("can't open %s", path.c_str());
    return 8;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || (st.st_size < off_t(gpiosim::kBlockBytes) && ftruncate(fd, gpiosim::kBlockBytes) != 0)) {
    zlog_err("can't open %s", path.c_str());
    ::close(fd);
    return 8;
  }
  void* m = mmap(nullptr, gpiosim::kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) {
    zlog_err("mmap error %d\n", int(intptr_t(m)));
    return -1;
  }
  *block = static_cast<gpiosim::Block*>(m);
  gpiosim::Prepare(*block);
  return 0;
}

void GpioSimUnmap(gpiosim::Block* block) { munmap(block, gpiosim::kBlockBytes); }

// A monitor that stops answering (its process ended) is taken as detached
// after about 100 ms; it attaches again when it starts anew. Timed on the
// real clock: a test's manual clock must not hold a bus wait for ever.
void GpioSimSync(gpiosim::Block* b) {
  if (!b->monitorAttached.load()) return;
  const uint32_t want = b->writeSeq.load();
  uint32_t ack = b->ackSeq.load();
  if (ack == want) return;
  gpiosim::Wake(&b->writeSeq);  // the monitor sleeps until a bus wait needs it
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (ack != want && b->monitorAttached.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      b->monitorAttached.store(0);
      return;
    }
    gpiosim::WaitWhile(&b->ackSeq, ack, left.count());
    ack = b->ackSeq.load();
  }
}

int GpioOpenPort(const std::string& setting, GpioPort* port) {
  *port = GpioPort{};
  if (setting.rfind("sim:", 0) == 0) return open_sim(setting.substr(4), port);
  if (setting.rfind("gpiochip:", 0) == 0) return GpioChipOpen(setting.substr(9), port);
  return open_devmem(port);
}

void GpioClosePort(GpioPort* port) {
  if (port->ops && port->ctx) port->ops->close(port->ctx);
  *port = GpioPort{};
}
