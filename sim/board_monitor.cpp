/*
 * Plays the far end of a two-wire clocked bus through a memory block shared with the program:
 * eight command bits in, then twelve reply bits out on the same data line. A thread sleeps until
 * the write count moves, and each step compares the pins with those of the step before to find
 * clock edges and changes of direction. It then acknowledges the write, so the program's bus wait
 * can end. One mutex guards the exchange and the list of commands.
 */
#include "board_monitor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace zjsim {

namespace {
constexpr uint32_t kData = 1u << gpiosim::kPinMonData;
constexpr uint32_t kClock = 1u << gpiosim::kPinMonClock;
constexpr int64_t kIdleWait_us = 20000;  // writes no bus wait asked for are taken up this late

uint32_t key_bit(int key) { return (key >= 1 && key <= 6) ? 1u << (gpiosim::kPinKey1 + key - 1) : 0; }
}  // namespace

BoardMonitor::BoardMonitor(const std::string& real_path) {
  answers_[0] = 0x12;  // firmware version 1.2
  answers_[1] = 141;   // about 12.0 V through the supply conversion of the 60 W unit
  answers_[2] = 177;   // about 15.0 V
  answers_[3] = 163;   // about 13.8 V
  int fd = ::open(real_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st {};
  // Only a file shorter than the block is resized, so a longer one keeps its length and contents.
  if (fstat(fd, &st) == 0 &&
      (st.st_size >= off_t(gpiosim::kBlockBytes) || ftruncate(fd, gpiosim::kBlockBytes) == 0)) {
    void* m = mmap(nullptr, gpiosim::kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
      blk_ = static_cast<gpiosim::Block*>(m);
      gpiosim::Prepare(blk_);
    }
  }
  ::close(fd);
}

BoardMonitor::~BoardMonitor() {
  stop();
  if (blk_) munmap(blk_, gpiosim::kBlockBytes);
}

void BoardMonitor::start() {
  if (!blk_ || run_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lk(mut_);
    // The first step then only records the pin levels, so a level left from earlier is not taken
    // for an edge.
    primed_ = false;
  }
  blk_->ackSeq = blk_->writeSeq.load();
  blk_->monitorAttached = 1;
  thr_ = std::thread([this] {
    // Sleeps until the program's bus wait wakes it; the writes of a pass
    // that does not wait are taken up within the time-out.
    while (run_.load()) {
      // Read before the step: a write landing during it makes the count differ from seen, so the
      // wait ends at once instead of sleeping through it.
      const uint32_t seen = blk_->writeSeq.load();
      if (!step()) gpiosim::WaitWhile(&blk_->writeSeq, seen, kIdleWait_us);
    }
  });
}

void BoardMonitor::stop() {
  if (!run_.exchange(false)) return;
  gpiosim::Wake(&blk_->writeSeq);
  if (thr_.joinable()) thr_.join();
  blk_->monitorAttached = 0;
  gpiosim::Wake(&blk_->ackSeq);  // a bus wait in progress ends now, not at its time-out
  std::lock_guard<std::mutex> lk(mut_);
  release_line();
  phase_ = kCommand;
  bits_ = 0;
}

void BoardMonitor::release_line() {
  // Drive goes off before the level drops; the other way round, the line would briefly show as
  // driven low.
  blk_->extDrive.fetch_and(~kData);
  blk_->extLevel.fetch_and(~kData);
}

bool BoardMonitor::step() {
  if (!blk_) return false;
  std::lock_guard<std::mutex> lk(mut_);
  const uint32_t seq = blk_->writeSeq.load();
  if (primed_ && seq == lastSeq_) return false;
  // The state after (at least) write seq.
  const uint32_t latch = blk_->latch.load();
  const bool out = gpiosim::PinFunction(blk_, gpiosim::kPinMonData) == 1;
  // A clock pin that is not an output counts as high, so its first drive low is a falling edge.
  const bool clk = gpiosim::PinFunction(blk_, gpiosim::kPinMonClock) == 1 ? (latch & kClock) != 0 : true;
  const bool data = (latch & kData) != 0;
  if (!primed_) {
    primed_ = true;
  } else {
    const bool falling = prevClk_ && !clk;
    if (out && !prevOut_) {
      // The program took the line back: whatever was going on is over.
      release_line();
      phase_ = kCommand;
      bits_ = 0;
      cmd_ = 0;
    } else {
      switch (phase_) {
        case kCommand:
          if (out && falling) {
            // Most significant bit first: 0xB0 arrives as 1, 0, 1, 1, 0, 0, 0, 0.
            cmd_ = uint8_t((cmd_ << 1) | (data ? 1 : 0));
            if (++bits_ == 8) {
              received_.push_back(cmd_);
              blk_->lastCommand = cmd_;
              blk_->transactions.fetch_add(1);
              if (cmd_ == 0x85) powerOff_ = true;
              phase_ = kTurn;
            }
          }
          break;
        case kTurn:
          if (!out) {
            reply_ = reply_for(cmd_);
            bits_ = 0;
            blk_->extLevel.fetch_or(kData);  // idle high until the first reply edge
            blk_->extDrive.fetch_or(kData);
            phase_ = kReply;
          }
          break;
        case kReply:
          if (!out && falling) {
            // Bit 11 goes out first: a reading of 141 asked for by 0xD1 is 0xA8D, sent as 1010
            // 1000 1101. The last bit stays on the line until the program drives it again.
            if ((reply_ >> (11 - bits_)) & 1) blk_->extLevel.fetch_or(kData);
            else blk_->extLevel.fetch_and(~kData);
            if (++bits_ == 12) phase_ = kDone;
          }
          break;
        case kDone:
          break;
      }
    }
  }
  prevClk_ = clk;
  prevOut_ = out;
  lastSeq_ = seq;
  // Acknowledged last, so a program released by it finds the reply bit already on the line.
  blk_->ackSeq = seq;
  gpiosim::Wake(&blk_->ackSeq);
  return true;
}

void BoardMonitor::set_version(uint8_t v) { answers_[0] = v; }

void BoardMonitor::set_reading(int slot, uint8_t raw) {
  if (slot >= 1 && slot <= 3) answers_[slot] = raw;
}

uint8_t BoardMonitor::reading(int slot) const { return (slot >= 0 && slot <= 3) ? answers_[slot].load() : 0; }

// The top four bits are fixed at 1010; a command without an answer slot is echoed, so 0x85 gives
// 0xA85.
uint16_t BoardMonitor::reply_for(uint8_t cmd) const {
  uint8_t value;
  switch (cmd) {
    case 0xB0: value = answers_[0]; break;
    case 0xD1: value = answers_[1]; break;
    case 0xD2: value = answers_[2]; break;
    case 0xD3: value = answers_[3]; break;
    default: value = cmd; break;
  }
  return uint16_t(0xA00 | value);
}

std::vector<uint8_t> BoardMonitor::commands() const {
  std::lock_guard<std::mutex> lk(mut_);
  return received_;
}

bool BoardMonitor::wait_commands(size_t n, int timeout_ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(mut_);
      // Tested before the deadline, so a time-out of 0 still sees commands already received.
      // Stopping and starting keep the list, so n counts earlier commands too.
      if (received_.size() >= n) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A key edge wakes a program that sleeps while its keys are at rest.
void BoardMonitor::press(int key) {
  if (!blk_) return;
  blk_->keysDown.fetch_or(key_bit(key));
  gpiosim::KeyEvent(blk_);
}

void BoardMonitor::release(int key) {
  if (!blk_) return;
  blk_->keysDown.fetch_and(~key_bit(key));
  gpiosim::KeyEvent(blk_);
}

bool BoardMonitor::output_high(int pin) const {
  if (!blk_ || pin < 0 || pin > 31) return false;
  // The latch bit counts only while the pin is an output.
  return gpiosim::PinFunction(blk_, pin) == 1 && (blk_->latch.load() & (1u << pin));
}

bool BoardMonitor::input_pulled_up(int pin) const {
  if (!blk_ || pin < 0 || pin > 31) return false;
  return gpiosim::PinFunction(blk_, pin) == 0 && (blk_->pullUp.load() & (1u << pin));
}

}  // namespace zjsim
