/*
 * Writes input_event records into a FIFO that takes the place of a keyboard's device node. key()
 * builds presses, repeats and releases from event(), which stamps a record and passes its bytes to
 * raw(), and raw() holds the mutex for one write. The descriptor is the shared state: it is open
 * while the keyboard is plugged, and writes fail when it is not.
 */
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kbd_emu.h"

namespace zjsim {

KbdEmu::KbdEmu(std::string real_path) : path_(std::move(real_path)) {}

KbdEmu::~KbdEmu() { unplug(); }

size_t KbdEmu::record_size() { return sizeof(struct input_event); }

bool KbdEmu::plug() {
  std::lock_guard<std::mutex> lk(mut_);
  if (fd_ >= 0) return true;
  std::error_code ec;
  // The error is not looked at here: a folder still missing makes mkfifo fail just below, and that
  // is reported.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  ::unlink(path_.c_str());
  if (::mkfifo(path_.c_str(), 0644) != 0) {
    error_ = "mkfifo " + path_ + ": " + std::strerror(errno);
    return false;
  }
  // Read-write: opens without a reader, and the line stays up while the
  // unit closes and opens it again.
  fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "open " + path_ + ": " + std::strerror(errno);
    ::unlink(path_.c_str());
    return false;
  }
  return true;
}

void KbdEmu::unplug() {
  std::lock_guard<std::mutex> lk(mut_);
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

bool KbdEmu::plugged() const {
  std::lock_guard<std::mutex> lk(mut_);
  return fd_ >= 0;
}

std::string KbdEmu::last_error() const {
  std::lock_guard<std::mutex> lk(mut_);
  return error_;
}

// Needs mut_ held by the caller. After two seconds without room the write fails, and bytes already
// taken stay in the line.
bool KbdEmu::write_locked(const void* data, size_t n) {
  if (fd_ < 0) {
    error_ = "the keyboard is unplugged";
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // The descriptor is open for reading too, so a write while no unit listens raises no SIGPIPE.
    ssize_t k = ::write(fd_, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno == EAGAIN) {
      // The unit has not read for a pipe's worth of records: wait for room.
      pollfd pf{fd_, POLLOUT, 0};
      if (::poll(&pf, 1, 2000) <= 0) {
        error_ = "the keyboard's line is full";
        return false;
      }
      continue;
    }
    if (k <= 0) {
      error_ = std::string("write: ") + std::strerror(errno);
      return false;
    }
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool KbdEmu::raw(const void* data, size_t n) {
  std::lock_guard<std::mutex> lk(mut_);
  return write_locked(data, n);
}

bool KbdEmu::event(uint16_t type, uint16_t code, int32_t value, size_t split, double pause_s) {
  struct input_event ev;
  std::memset(&ev, 0, sizeof ev);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ev.input_event_sec = decltype(ev.input_event_sec)(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // The part below a whole second: 1234567 microseconds give 1 second and 234567.
  ev.input_event_usec =
      decltype(ev.input_event_usec)(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000);
  ev.type = type;
  ev.code = code;
  ev.value = value;
  if (split >= sizeof ev) return raw(&ev, sizeof ev);
  // The two pieces are separate raw() calls, so the mutex is free during the pause; an unplug() in
  // between makes the second piece fail.
  if (!raw(&ev, split)) return false;
  std::this_thread::sleep_for(std::chrono::duration<double>(pause_s));
  return raw(reinterpret_cast<const char*>(&ev) + split, sizeof ev - split);
}

bool KbdEmu::key(int code, int repeats) {
  // The report is sent only if the key record went out, and the first failure ends the whole
  // sequence.
  auto report = [&](int32_t value) {
    return event(EV_KEY, uint16_t(code), value) && event(EV_SYN, SYN_REPORT, 0);
  };
  if (!report(1)) return false;
  for (int i = 0; i < repeats; ++i)
    if (!report(2)) return false;
  return report(0);
}

}  // namespace zjsim
