// A tiny test client for the emulated controller: opens the pty slave in raw
// mode, sends framed commands and reads replies up to ';'.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ctrl_emu.h"

class PtyClient {
 public:
  explicit PtyClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    ::tcsetattr(fd_, TCSANOW, &t);
    ::tcflush(fd_, TCIOFLUSH);
  }
  ~PtyClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Writes bytes as they are.
  void send_raw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Sends a message with lower-case check digits, as the system does.
  void send(const std::string& msg) { send_raw(zjsim::ctrl_frame(msg, false)); }

  // Bytes up to and including the next ';' ("" if none within timeout_ms).
  std::string read_frame(int timeout_ms = 2000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      size_t semi = pending_.find(';');
      if (semi != std::string::npos) {
        std::string f = pending_.substr(0, semi + 1);
        pending_.erase(0, semi + 1);
        return f;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return {};
      fill(static_cast<int>(left));
    }
  }
  // Whatever arrives until the line has been quiet for quiet_ms.
  std::string read_quiet(int quiet_ms) {
    while (fill(quiet_ms)) {
    }
    std::string all;
    all.swap(pending_);
    return all;
  }
  // One command and its reply frame.
  std::string ask(const std::string& msg, int timeout_ms = 2000) {
    send(msg);
    return read_frame(timeout_ms);
  }

 private:
  // Reads what arrives within timeout_ms; false when nothing did.
  bool fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[512];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
};
