/*
 * Opens a terminal device under the platform root, sets its line mode and moves bytes, retrying
 * writes after signals and a full output queue. Settings travel in a SerialConfig, which
 * serial_raw_config fills and serial_configure applies to an open descriptor.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

int serial_open(const char* sys_path, int extra_flags) {
  return plat_open(sys_path, O_RDWR | O_NOCTTY | extra_flags);
}

SerialConfig serial_raw_config(speed_t speed, tcflag_t extra_cflag, cc_t vtime) {
  SerialConfig c;
  c.speed = speed;
  c.iflag = IGNPAR;
  c.oflag = 0;
  c.cflag = CS8 | CREAD | CLOCAL | extra_cflag;
  c.lflag = 0;
  c.vmin = 1;
  c.vtime = vtime;
  return c;
}

int serial_configure(int fd, const SerialConfig& cfg) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return -1;
  t.c_iflag = cfg.iflag;
  t.c_oflag = cfg.oflag;
  t.c_cflag = cfg.cflag;
  t.c_lflag = cfg.lflag;
  // VMIN and VTIME live in this same array, so they must be set after the clearing.
  for (cc_t& c : t.c_cc) c = 0;
  t.c_cc[VMIN] = cfg.vmin;
  t.c_cc[VTIME] = cfg.vtime;
  cfsetispeed(&t, cfg.speed);
  cfsetospeed(&t, cfg.speed);
  tcflush(fd, TCIFLUSH);
  return tcsetattr(fd, TCSANOW, &t);
}

int serial_set_read_timer(int fd, cc_t vmin, cc_t vtime) {
  termios t{};
  // Starts from the current settings so that speed and flags stay as they are.
  if (tcgetattr(fd, &t) != 0) return -1;
  t.c_cc[VMIN] = vmin;
  t.c_cc[VTIME] = vtime;
  return tcsetattr(fd, TCSANOW, &t);
}

int serial_discard_input(int fd) { return tcflush(fd, TCIFLUSH); }

int serial_pending(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

long serial_write_all(int fd, const void* buf, long len) {
  const char* p = static_cast<const char*>(buf);
  long done = 0;
  long r = 0;
  while (done < len) {
    r = ::write(fd, p + done, size_t(len - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The line's output queue is full: wait until it drains.
        pollfd pf{fd, POLLOUT, 0};
        // The 100 ms bounds one wait only; a timeout leads to another write attempt, not to
        // failure.
        if (::poll(&pf, 1, 100) < 0 && errno != EINTR) return -1;
        continue;
      }
      return r;
    }
    done += r;
  }
  return r;
}

int serial_wait_input(int fd, int timeout_ms) {
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  // Tested before the error bits, so data still buffered at a hang-up is reported as readable
  // first.
  if (p.revents & POLLIN) return 1;
  return -1;  // POLLHUP, POLLERR or POLLNVAL without data
}

void fd_close(int& fd) {
  if (fd != -1) ::close(fd);
  // With -1 stored, a second call does nothing.
  fd = -1;
}
