// Platform settings: what the system leaves to the installation, read from
// /opt/set/platform.conf (key = value lines) with command-line overrides.
#pragma once
#include <cstdint>
#include <string>

struct PlatSettings {
  std::string root = "/";
  bool remount = true;            // remount /opt/set around writes
  bool machine_commands = true;   // really run commands that act on the machine
  std::string passphrase = "lindaquebrix";  // remote pass phrase, never logged
  std::string framebuffer = "/dev/fb0";     // or file:PATH
  std::string gpio = "/dev/mem";            // or gpiochip:NAME, sim:PATH; on the board
                                            // gpiochip:gpiochip0 where the kernel offers it
  std::string keyboard;                     // input event device or pipe; empty: search
  uint16_t radio_vendor_id = 0x0483;        // USB vendor of the maker's transceiver
  std::string iq_source = "usb";            // transceiver IQ stream: usb, or sim:PATH (emulated source's socket)
  bool log_echo = false;          // also copy system-log lines to the error stream
  bool usb_sound = true;          // the USB sound device is looked for with libusb (0: taken
                                  // as present, for a machine with no such device)
  bool frame_areas = true;        // repaint only what changed on the panel (0: every frame whole)
  std::string screen_text;        // simulated station: file (system path) receiving the
                                  // texts of each flushed frame; empty: off
  uint16_t ampctl_port = 0;       // amplifier control port for station software, 0 off (4531 usual)
  std::string ampctl_bind = "127.0.0.1";  // address that port listens on
  bool ampctl_control = false;    // clients may switch stand-by / operate
  bool remote_tls = false;        // remote link over TLS 1.3 both ways (0: the plain dialect)
  uint8_t tune_search = 1;        // automatic tuning: 0 "described" (the sweeps alone),
                                  // 1 "sequence" (the sweeps, then the wide search), 2 "fast"
  std::string remote_tls_pin;     // client: SHA-256 fingerprint of the server's certificate
                                  // it accepts (hex, colons optional); empty: no TLS connection
  uint16_t web_port = 0;          // web panel port, 0 off
  std::string web_bind = "0.0.0.0";  // IPv4 address the web panel listens on
  bool web_tls = true;            // web panel over TLS 1.2+ (0: plain HTTP, loopback web_bind only)
  std::string web_dir = "/usr/share/zorjib/web";  // real folder of the page's files
};

PlatSettings& plat_settings();
// The GPIO back-end of a board that names none: the kernel's first GPIO
// chip ("gpiochip:gpiochip0", whose key lines the button thread can sleep
// on) when chip_path is a character device and the kernel release can set
// line pulls (5.5 on), else the register window "/dev/mem".
std::string plat_board_gpio(const char* chip_path, const char* kernel_release);
// Reads the command line (--root DIR, --set key=value, --fb, --gpio) and the
// settings file under the root. Returns 0, or -1 with a message on stderr.
int plat_settings_init(int argc, char** argv);
// Applies one "key=value"; returns false for an unknown key or bad value.
bool plat_settings_apply(const std::string& key, const std::string& value);
// A remote_tls_pin value: empty, or 64 hexadecimal digits with any colons.
bool plat_tls_pin_well_formed(const std::string& v);
// Stores the settings file (owner-only permissions: it holds the pass phrase).
int plat_settings_save();
