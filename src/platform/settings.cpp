/*
 * Holds the platform settings in one shared object and fills it from the command line and the
 * settings file. plat_settings_init gathers the options, fixes the root, reads the file under that
 * root, then applies the options on top. File rows and options both go through
 * plat_settings_apply, which checks the value and records the key as explicit. That record decides
 * which defaults may still be adapted to the board or to a root other than "/". plat_settings_save
 * writes the values back in a form the same parsers accept.
 */
#include "platform/settings.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <set>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/table_file.h"

namespace {
constexpr const char* kSettingsFile = "/opt/set/platform.conf";
constexpr size_t kMaxPassPhrase = 12;
std::set<std::string> g_explicit;  // keys given in the file or on the command line

// A TCP port, 0 to 65535 ("0": off).
bool parse_port(const std::string& value, uint16_t* out) {
  // The end pointer must reach the terminator, so "80x" is refused. An empty string would also end
  // there with the value 0, hence the separate test for it. On failure *out keeps its old value.
  char* end = nullptr;
  const unsigned long v = std::strtoul(value.c_str(), &end, 10);
  if (!end || *end != 0 || value.empty() || v > 65535) return false;
  *out = uint16_t(v);
  return true;
}

// A dotted IPv4 address to listen on.
bool parse_ipv4(const std::string& value, std::string* out) {
  // The binary form serves only as a check; the text itself is stored. inet_pton wants all four
  // parts, so "10.1" is refused.
  in_addr a{};
  if (inet_pton(AF_INET, value.c_str(), &a) != 1) return false;
  *out = value;
  return true;
}

bool parse_bool(const std::string& v, bool* out) {
  // The comma operator stores the result and returns true in one statement. The match is
  // case-sensitive, and any other word leaves *out untouched.
  if (v == "1" || v == "on" || v == "yes" || v == "true") return *out = true, true;
  if (v == "0" || v == "off" || v == "no" || v == "false") return *out = false, true;
  return false;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

void usage() {
  std::fputs(
      "usage: zorjib [--root DIR] [--set KEY=VALUE]... [--fb /dev/fb0|file:PATH] [--gpio /dev/mem|gpiochip:NAME|sim:PATH]\n"
      "settings keys: root remount machine_commands passphrase framebuffer gpio keyboard radio_vendor_id log_echo screen_text frame_areas\n"
      "              iq_source usb_sound ampctl_port ampctl_bind ampctl_control remote_tls remote_tls_pin tune_search\n"
      "              web_port web_bind web_tls web_dir\n",
      stderr);
}

// Reads the settings file under the current root (a regular file only, its
// first kTableRowsUnsized lines); unknown keys are reported.
void read_file() {
  TableReader r;
  if (!table_open(&r, kSettingsFile)) return;
  // Any permission bit for group or others triggers the message: 0640 & 077 leaves 040. Reading
  // goes on regardless.
  if (r.mode & 077)
    zlog_err("%s is readable by others: it holds the pass phrase", kSettingsFile);
  char line[512];
  long leftOut = 0;
  // A line longer than 511 characters arrives in several pieces, each counted and parsed as a row
  // of its own.
  while (table_next_line(&r, line, sizeof line)) {
    int n = r.lineNo;
    // Blank and comment lines count towards this limit too. The loop runs on past it only to count
    // what table_finish reports as left out.
    if (n > kTableRowsUnsized) {
      ++leftOut;
      continue;
    }
    std::string l = trim(line);
    if (l.empty() || l[0] == '#' || l[0] == ';') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) {
      table_bad_row(&r, "no '='");
      continue;
    }
    std::string k = trim(l.substr(0, eq)), v = trim(l.substr(eq + 1));
    if (k == "root") continue;  // the root is where this file was found
    // A bad row is reported and skipped, so the remaining rows still take effect; a bad
    // command-line setting ends plat_settings_init with -1 instead.
    if (!plat_settings_apply(k, v)) table_bad_row(&r, ("bad setting " + k).c_str());
  }
  table_finish(&r, kTableRowsUnsized, leftOut);
}
}  // namespace

bool plat_tls_pin_well_formed(const std::string& v) {
  if (v.empty()) return true;
  int digits = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (std::isxdigit(static_cast<unsigned char>(c))) ++digits;
    else if (c != ':') return false;
  }
  // Colons are not counted and may stand anywhere. A fingerprint written as 32 colon-separated
  // pairs has 95 characters, of which 64 are digits, and passes.
  return digits == 64;
}

PlatSettings& plat_settings() {
  // Built on the first call and shared by every caller, so a change made through the reference is
  // seen everywhere.
  static PlatSettings s;
  return s;
}

bool plat_settings_apply(const std::string& key, const std::string& value) {
  PlatSettings& s = plat_settings();
  bool ok = true;
  if (key == "root") {
    // This only stores the text; the root that paths resolve against is set by plat_set_root in
    // plat_settings_init.
    s.root = value.empty() ? "/" : value;
  } else if (key == "remount") {
    ok = parse_bool(value, &s.remount);
  } else if (key == "machine_commands") {
    ok = parse_bool(value, &s.machine_commands);
  } else if (key == "passphrase") {
    ok = !value.empty() && value.size() <= kMaxPassPhrase;
    if (ok) s.passphrase = value;
  } else if (key == "log_echo") {
    ok = parse_bool(value, &s.log_echo);
  } else if (key == "usb_sound") {
    ok = parse_bool(value, &s.usb_sound);
  } else if (key == "frame_areas") {
    ok = parse_bool(value, &s.frame_areas);
  } else if (key == "framebuffer") {
    s.framebuffer = value;
  } else if (key == "gpio") {
    s.gpio = value;
  } else if (key == "keyboard") {
    s.keyboard = value;
  } else if (key == "iq_source") {
    // rfind with position 0 is a prefix test. The size check refuses a bare "sim:", which names no
    // path.
    ok = value == "usb" || (value.rfind("sim:", 0) == 0 && value.size() > 4);
    if (ok) s.iq_source = value;
  } else if (key == "screen_text") {
    s.screen_text = value;
  } else if (key == "ampctl_port") {
    ok = parse_port(value, &s.ampctl_port);
  } else if (key == "ampctl_bind") {
    ok = parse_ipv4(value, &s.ampctl_bind);
  } else if (key == "tune_search") {
    ok = value == "described" || value == "sequence" || value == "fast";
    // plat_settings_save holds the reverse of this mapping and leaves out 1, the default; a new
    // mode has to be added in both places.
    if (ok) s.tune_search = value == "described" ? 0 : value == "sequence" ? 1 : 2;
  } else if (key == "ampctl_control") {
    ok = parse_bool(value, &s.ampctl_control);
  } else if (key == "remote_tls") {
    ok = parse_bool(value, &s.remote_tls);
  } else if (key == "web_port") {
    ok = parse_port(value, &s.web_port);
  } else if (key == "web_bind") {
    ok = parse_ipv4(value, &s.web_bind);
  } else if (key == "web_tls") {
    ok = parse_bool(value, &s.web_tls);
  } else if (key == "web_dir") {
    ok = !value.empty() && value[0] == '/';
    if (ok) s.web_dir = value;
  } else if (key == "remote_tls_pin") {
    ok = plat_tls_pin_well_formed(value);
    if (ok) s.remote_tls_pin = value;
  } else if (key == "radio_vendor_id") {
    char* end = nullptr;
    // Base 16 with or without a prefix: "0483" and "0x0483" both give 1155, while "10000" is 65536
    // and is refused.
    unsigned long v = std::strtoul(value.c_str(), &end, 16);
    ok = end && *end == 0 && !value.empty() && v <= 0xFFFF;
    if (ok) s.radio_vendor_id = uint16_t(v);
  } else {
    ok = false;
  }
  // Only accepted keys are recorded, so a refused value does not stop plat_settings_init from
  // choosing a default for that key.
  if (ok) g_explicit.insert(key);
  return ok;
}

int plat_settings_init(int argc, char** argv) {
  PlatSettings& s = plat_settings();
  std::vector<std::pair<std::string, std::string>> cli;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference and advances it, so the value is consumed here and the loop does not
    // take it for an option.
    auto need = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zorjib: %s needs a value\n", what);
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "--root") {
      if (!(v = need("--root"))) return -1;
      cli.emplace_back("root", v);
    } else if (a == "--fb") {
      if (!(v = need("--fb"))) return -1;
      cli.emplace_back("framebuffer", v);
    } else if (a == "--gpio") {
      if (!(v = need("--gpio"))) return -1;
      cli.emplace_back("gpio", v);
    } else if (a == "--set") {
      if (!(v = need("--set"))) return -1;
      std::string kv = v;
      // Splits at the first '=', so the value may itself contain one. Unlike rows of the file,
      // neither part is trimmed.
      size_t eq = kv.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "zorjib: --set needs KEY=VALUE\n");
        return -1;
      }
      cli.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--help" || a == "-h") {
      usage();
      return -1;
    } else {
      std::fprintf(stderr, "zorjib: unknown option %s\n", a.c_str());
      usage();
      return -1;
    }
  }
  // The root must be known before the file can be found, so it is picked out ahead of the other
  // options; the last one given wins.
  for (auto& [k, v] : cli)
    if (k == "root") s.root = v;
  plat_set_root(s.root);
  read_file();
  // Applied after the file so that the command line overrides it.
  for (auto& [k, v] : cli) {
    if (!plat_settings_apply(k, v)) {
      std::fprintf(stderr, "zorjib: bad setting %s\n", k.c_str());
      return -1;
    }
  }
  // The board is probed only on the real root and only when neither the file nor the command line
  // named a back-end. If uname fails, the built-in default stays.
  if (plat_root() == "/" && !g_explicit.count("gpio")) {
    struct utsname u {};
    if (uname(&u) == 0) s.gpio = plat_board_gpio("/dev/gpiochip0", u.release);
  }
  // Off the unit nothing may remount or restart the machine it runs on.
  if (plat_root() != "/") {
    // These defaults are assigned directly rather than through plat_settings_apply, so the keys do
    // not become explicit.
    if (!g_explicit.count("remount")) s.remount = false;
    if (!g_explicit.count("machine_commands")) s.machine_commands = false;
    if (!g_explicit.count("log_echo")) s.log_echo = true;
    // The panel and keys of a sandbox are files under it, not the machine's devices.
    if (!g_explicit.count("framebuffer")) s.framebuffer = "file:/run/zorjib-fb.raw";
    if (!g_explicit.count("gpio")) s.gpio = "sim:/run/zorjib-gpio.sim";
    // Both default files above live in /run, which a new root may not have yet.
    plat_mkdirs(plat_path("/run"));
  }
  return 0;
}

std::string plat_board_gpio(const char* chip_path, const char* kernel_release) {
  struct stat st {};
  int major = 0, minor = 0;
  const bool chip = ::stat(chip_path, &st) == 0 && S_ISCHR(st.st_mode);
  // Compares major and minor as numbers: "5.10.17" passes because 10 >= 5, "5.4.83" does not, and
  // 6.1 passes on the major alone. A release that does not parse counts as too old.
  const bool pulls = std::sscanf(kernel_release, "%d.%d", &major, &minor) == 2 && (major > 5 || (major == 5 && minor >= 5));
  return chip && pulls ? "gpiochip:gpiochip0" : "/dev/mem";
}

int plat_settings_save() {
  // Saves the values in force, including those from the command line. The root is not written,
  // since read_file ignores it. Each key written counts as explicit at the next start, so
  // plat_settings_init no longer picks a default for it.
  const PlatSettings s = plat_settings();
  return setdir_write(
      kSettingsFile,
      [&](FILE* f) {
        std::fprintf(f, "# zorjib platform settings\n");
        std::fprintf(f, "remount = %d\n", s.remount ? 1 : 0);
        std::fprintf(f, "machine_commands = %d\n", s.machine_commands ? 1 : 0);
        std::fprintf(f, "passphrase = %s\n", s.passphrase.c_str());
        std::fprintf(f, "framebuffer = %s\n", s.framebuffer.c_str());
        std::fprintf(f, "gpio = %s\n", s.gpio.c_str());
        if (!s.keyboard.empty()) std::fprintf(f, "keyboard = %s\n", s.keyboard.c_str());
        if (!s.screen_text.empty()) std::fprintf(f, "screen_text = %s\n", s.screen_text.c_str());
        // Written in hexadecimal because plat_settings_apply reads this key in base 16.
        std::fprintf(f, "radio_vendor_id = %04x\n", s.radio_vendor_id);
        if (s.iq_source != "usb") std::fprintf(f, "iq_source = %s\n", s.iq_source.c_str());
        std::fprintf(f, "log_echo = %d\n", s.log_echo ? 1 : 0);
        std::fprintf(f, "frame_areas = %d\n", s.frame_areas ? 1 : 0);
        std::fprintf(f, "ampctl_port = %u\n", unsigned(s.ampctl_port));
        std::fprintf(f, "ampctl_bind = %s\n", s.ampctl_bind.c_str());
        std::fprintf(f, "ampctl_control = %d\n", s.ampctl_control ? 1 : 0);
        std::fprintf(f, "usb_sound = %d\n", s.usb_sound ? 1 : 0);
        std::fprintf(f, "remote_tls = %d\n", s.remote_tls ? 1 : 0);
        if (!s.remote_tls_pin.empty()) std::fprintf(f, "remote_tls_pin = %s\n", s.remote_tls_pin.c_str());
        std::fprintf(f, "web_port = %u\n", unsigned(s.web_port));
        std::fprintf(f, "web_bind = %s\n", s.web_bind.c_str());
        std::fprintf(f, "web_tls = %d\n", s.web_tls ? 1 : 0);
        if (s.web_dir != PlatSettings{}.web_dir) std::fprintf(f, "web_dir = %s\n", s.web_dir.c_str());
        if (s.tune_search != 1)
          std::fprintf(f, "tune_search = %s\n", s.tune_search == 0 ? "described" : "fast");
        // The stream's error flag stays set once raised, so one check here covers every write
        // above.
        return !std::ferror(f);
      },
      0600);
}
