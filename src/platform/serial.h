// Serial lines: termios on a device path under the root (ptys in tests).
#pragma once
#include <termios.h>

struct SerialConfig {
  speed_t speed = B115200;
  tcflag_t iflag = IGNPAR;
  tcflag_t oflag = 0;
  tcflag_t cflag = CS8 | CREAD | CLOCAL;
  tcflag_t lflag = 0;
  cc_t vmin = 1;
  cc_t vtime = 5;
};

// Raw 8-bit line settings at a speed, receiver on, modem lines ignored,
// parity errors ignored, one byte at a time; extra control flags added.
SerialConfig serial_raw_config(speed_t speed, tcflag_t extra_cflag = 0, cc_t vtime = 0);
// Opens a system path for reading and writing (no controlling tty); -1 on failure.
int serial_open(const char* sys_path, int extra_flags = 0);
// Applies the settings (all others cleared), discarding pending input; 0 ok.
int serial_configure(int fd, const SerialConfig& cfg);
// Changes only the read minimum and timer, keeping what was received; 0 ok.
int serial_set_read_timer(int fd, cc_t vmin, cc_t vtime);
// Drops what the kernel holds received and not yet read; 0 ok.
int serial_discard_input(int fd);
// Bytes waiting to be read, or -1.
int serial_pending(int fd);
// Writes all bytes (retrying short writes); returns the last write's result.
long serial_write_all(int fd, const void* buf, long len);
// Waits up to timeout_ms for input: 1 readable, 0 nothing came, -1 the line
// has hung up or failed (a device unplugged).
int serial_wait_input(int fd, int timeout_ms);
// Closes a descriptor that is not -1 and sets it to -1.
void fd_close(int& fd);
