// The emulator's end of a serial line: a pty master in raw mode, with the
// slave's path and optionally a link to it at a chosen path (a device path
// under a sandbox root). Unplugging closes the pty and removes the link, so
// the unit sees its line hang up and the device path vanish; plugging makes
// a new pty behind the same link.
//
// Not thread-safe: an emulator calls it from its own device thread, or
// before that thread starts and after it ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zjsim {

class PtyLine {
 public:
  explicit PtyLine(std::string link_path = "");
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // Opens a new pty (non-blocking master) and makes the link; false with a
  // reason in last_error.
  bool open();
  // Hangs the line up and removes the link.
  void close();
  bool is_open() const { return master_ >= 0; }
  int master() const { return master_; }
  // The slave's path ("/dev/pts/N"), empty while closed.
  const std::string& slave_path() const { return slave_path_; }
  // The path a unit should open: the link when there is one, else the slave.
  std::string path() const { return link_.empty() ? slave_path_ : link_; }
  const std::string& last_error() const { return error_; }
  // Writes all bytes, waiting for a slow reader up to give_up_ms; false when
  // the line is closed or stays full.
  bool write_all(const void* data, size_t len, int give_up_ms = 2000);

 private:
  std::string link_;
  std::string slave_path_;
  std::string error_;
  int master_ = -1;
};

}  // namespace zjsim

#include <functional>
#include <memory>

namespace zjsim {

// A device thread on a PtyLine: calls on_bytes with what the unit wrote and
// on_tick every tick_ms, both on the device thread, which alone writes the
// line. Other threads hand work to it with post(); unplug() and plug() are
// carried out there too and waited for. Thread-safe.
class PtyDevice {
 public:
  struct Handlers {
    std::function<void(const uint8_t* data, size_t len)> on_bytes;
    std::function<void()> on_tick;  // may be empty
  };
  explicit PtyDevice(std::string link_path = "");
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  bool start(Handlers h, int tick_ms);
  void stop();
  bool running() const;
  std::string path() const;        // empty while unplugged
  std::string last_error() const;
  // Runs fn on the device thread at its next wake-up.
  void post(std::function<void()> fn);
  void unplug();
  bool plug();
  // Device thread only: writes on the line (false while unplugged or stuck).
  bool write(const void* data, size_t len);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zjsim
