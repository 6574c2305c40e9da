// Emulated service keyboard: a FIFO at a path (the name the unit's device
// search finds under the station root) carrying the records of this
// platform's struct input_event, as an event device sends them: a key press
// (value 1), its repeats (value 2) and its release (value 0), each followed
// by a synchronisation report.
//
//   zjsim::KbdEmu kbd(root + "/dev/input/by-id/usb-ZorSim_Keyboard-event-kbd");
//   kbd.plug();
//   kbd.key(KEY_F12);
//
// Faults: records cut into pieces written apart, odd records (unknown types
// and codes), raw bytes, unplugging (the path goes, the line closes) and
// plugging back (a new FIFO at the same path). Thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace zjsim {

class KbdEmu {
 public:
  explicit KbdEmu(std::string real_path);
  ~KbdEmu();
  KbdEmu(const KbdEmu&) = delete;
  KbdEmu& operator=(const KbdEmu&) = delete;

  // Makes the FIFO (and its folders) and holds it open; false with last_error().
  bool plug();
  // Removes the path first, then closes the line, as a keyboard pulled out.
  void unplug();
  bool plugged() const;
  const std::string& path() const { return path_; }
  std::string last_error() const;

  // A press, repeats key repeats and a release of a key code.
  bool key(int code, int repeats = 0);
  // One record; with split below its size the first split bytes go now and
  // the rest after pause_s seconds (a short read for the reader).
  bool event(uint16_t type, uint16_t code, int32_t value, size_t split = SIZE_MAX,
             double pause_s = 0.2);
  // Bytes as given (a stream out of step with the records).
  bool raw(const void* data, size_t n);
  // The size of one record on this platform.
  static size_t record_size();

 private:
  bool write_locked(const void* data, size_t n);
  std::string path_;
  mutable std::mutex mut_;
  int fd_ = -1;
  std::string error_;
};

}  // namespace zjsim
