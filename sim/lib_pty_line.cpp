/*
 * Opens a pseudo-terminal, with an optional symbolic link to its slave side, and runs a device
 * thread on the master side. The thread runs posted work, calls the tick handler, then polls the
 * line and hands incoming bytes to on_bytes. Other threads reach the line by queueing functions
 * and writing a byte to a pipe that ends the poll. The path and last error are copied under a
 * mutex, so they can be read while the thread changes the line.
 */
#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zjsim {

PtyLine::PtyLine(std::string link_path) : link_(std::move(link_path)) {}

PtyLine::~PtyLine() { close(); }

bool PtyLine::open() {
  if (master_ >= 0) return true;
  auto fail = [&](const char* what) {
    // errno is read first, as the close() below may change it.
    error_ = std::string(what) + ": " + std::strerror(errno);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    slave_path_.clear();
    return false;
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0) return fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname_r");
  termios t{};
  // Raw mode keeps the terminal layer from echoing bytes or translating line ends, which would
  // spoil a binary protocol.
  if (::tcgetattr(master_, &t) != 0) return fail("tcgetattr");
  ::cfmakeraw(&t);
  if (::tcsetattr(master_, TCSANOW, &t) != 0) return fail("tcsetattr");
  slave_path_ = name;
  // A link left from an earlier run would make symlink fail, so it is removed first.
  if (!link_.empty()) {
    ::unlink(link_.c_str());
    if (::symlink(name, link_.c_str()) != 0) return fail("symlink");
  }
  error_.clear();
  return true;
}

void PtyLine::close() {
  if (master_ < 0) return;
  if (!link_.empty()) ::unlink(link_.c_str());
  ::close(master_);
  master_ = -1;
  slave_path_.clear();
}

bool PtyLine::write_all(const void* data, size_t len, int give_up_ms) {
  const char* p = static_cast<const char*>(data);
  size_t off = 0;
  // The limit covers the whole call and is looked at only when a write makes no progress. False
  // may follow a partly written buffer.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(give_up_ms);
  while (off < len) {
    if (master_ < 0) return false;
    ssize_t n = ::write(master_, p + off, len - off);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() > give_up) return false;
    pollfd pf{master_, POLLOUT, 0};
    ::poll(&pf, 1, 20);
  }
  return true;
}

}  // namespace zjsim

// ---- PtyDevice

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace zjsim {

struct PtyDevice::Impl {
  PtyLine line;
  Handlers h;
  int tick_ms = 20;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;  // under mu
  std::string path, error;                 // under mu
  std::thread th;
  std::atomic<bool> stopping{false};
  int wake[2] = {-1, -1};

  explicit Impl(std::string link) : line(std::move(link)) {}

  void poke() {
    char c = 1;
    if (wake[1] >= 0 && ::write(wake[1], &c, 1) < 0) {
    }
  }

  // Copies the line's state for other threads; call it without mu held. An earlier error stays
  // after a successful open.
  void publish() {
    std::lock_guard<std::mutex> lk(mu);
    path = line.is_open() ? line.path() : "";
    if (!line.is_open() && !line.last_error().empty()) error = line.last_error();
  }

  void run() {
    auto next_tick = std::chrono::steady_clock::now();
    while (!stopping.load()) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard<std::mutex> lk(mu);
        // Swapped out so that the work runs without mu, which publish() and the closure in
        // run_and_wait lock themselves.
        todo.swap(work);
      }
      for (auto& fn : todo) fn();
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_tick) {
        if (h.on_tick) h.on_tick();
        // Counted from now, so ticks missed during a long handler are not made up.
        next_tick = now + std::chrono::milliseconds(tick_ms);
      }
      const int wait_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count());
      pollfd fds[2] = {{line.master(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int pr = ::poll(fds, 2, std::max(0, std::min(wait_ms, tick_ms)));
      if (pr <= 0) continue;
      // Emptied before the loop returns to the queue: work is queued before its byte is written,
      // so none is missed.
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      if (!line.is_open()) continue;
      // Tested before the hang-up, so bytes sent just before the last holder closed the line are
      // still read.
      if (fds[0].revents & POLLIN) {
        uint8_t buf[256];
        const ssize_t n = ::read(line.master(), buf, sizeof buf);
        if (n > 0 && h.on_bytes) h.on_bytes(buf, size_t(n));
      } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        // Nobody holds the line open: wait instead of spinning.
        pollfd w{wake[0], POLLIN, 0};
        ::poll(&w, 1, std::max(1, wait_ms));
      }
    }
  }

  // Runs fn on the device thread and waits for it (at once when not running).
  void run_and_wait(std::function<void()> fn) {
    // Must not be called from the device thread, which would be waiting for itself, nor with mu
    // held.
    if (!th.joinable()) {
      fn();
      return;
    }
    // Shared, because the wait below gives up after 5 seconds and the queued function may still
    // run and set the flag later.
    auto done = std::make_shared<bool>(false);
    std::unique_lock<std::mutex> lk(mu);
    work.push_back([this, fn, done] {
      // Runs before mu is taken, since the functions passed in call publish(), which locks it.
      fn();
      std::lock_guard<std::mutex> l2(mu);
      *done = true;
      cv.notify_all();
    });
    lk.unlock();
    poke();
    lk.lock();
    cv.wait_for(lk, std::chrono::seconds(5), [&] { return *done; });
  }
};

PtyDevice::PtyDevice(std::string link_path) : impl_(std::make_unique<Impl>(std::move(link_path))) {}
PtyDevice::~PtyDevice() { stop(); }

bool PtyDevice::start(Handlers h, int tick_ms) {
  Impl& m = *impl_;
  if (m.th.joinable()) return true;
  m.h = std::move(h);
  m.tick_ms = std::max(1, tick_ms);
  if (!m.line.open()) {
    // Hands the line's error on to last_error().
    m.publish();
    return false;
  }
  if (::pipe2(m.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    m.line.close();
    return false;
  }
  m.publish();
  m.stopping = false;
  m.th = std::thread([&m] { m.run(); });
  return true;
}

void PtyDevice::stop() {
  Impl& m = *impl_;
  if (!m.th.joinable()) return;
  m.stopping = true;
  m.poke();
  // The line and the pipe are closed only once the thread that polls them is gone.
  m.th.join();
  m.line.close();
  m.publish();
  for (int& fd : m.wake) {
    ::close(fd);
    fd = -1;
  }
}

bool PtyDevice::running() const { return impl_->th.joinable(); }

std::string PtyDevice::path() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->path;
}

std::string PtyDevice::last_error() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->error;
}

void PtyDevice::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // Functions run in the order they were queued, on the device thread; post() does not wait for
    // them.
    impl_->work.push_back(std::move(fn));
  }
  impl_->poke();
}

void PtyDevice::unplug() {
  Impl& m = *impl_;
  m.run_and_wait([&m] {
    m.line.close();
    m.publish();
  });
}

bool PtyDevice::plug() {
  Impl& m = *impl_;
  m.run_and_wait([&m] {
    m.line.open();
    m.publish();
  });
  // The published path is empty when the open failed, so it serves as the result.
  return !path().empty();
}

// Takes no lock: while the thread runs, call it from a handler or posted work, as that thread also
// opens and closes the line.
bool PtyDevice::write(const void* data, size_t len) { return impl_->line.write_all(data, len); }

}  // namespace zjsim
