// The sandbox root of the simulated station: the table files the unit reads
// under /opt/set, its network settings, fonts and the file framebuffer.
// Files that already exist (a kept root that someone edited) are left alone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "station.h"

namespace zjsim {

namespace {

// One band configuration segment: its start and the tuner starting points.
struct ConfigRow {
  unsigned start_hz;
  unsigned end_hz;
  int tune_l;  // first tuner starting point (the others are spread from it)
  int tune_c;
};

// Calibration pairs and limits of one amplifier variant: what the emulated
// controller's sensors report at these powers (watts = k x raw^2).
struct Calibration {
  double fwd_w, fwd_raw;
  double refl_w, refl_raw;
  double in_w, in_raw;
  double refl_corr;
  double lim_in_w, lim_a, lim_refl_w, lim_fwd_w;
};

// The 60 W variant reads the built-in coefficients of the system (60 W at
// raw 3411, 10 W reflected at 1734, 5 W drive at 953); the 120 W variant
// puts its full scale at the same raw reading, so no sensor saturates.
constexpr Calibration kCal60 = {60, 3411, 10, 1734, 5, 953, -0.007, 8, 12, 15, 75};
constexpr Calibration kCal120 = {120, 3411, 20, 1734, 5, 953, -0.007, 8, 14, 30, 150};

// Segments over the amateur bands; the last row only closes the one before.
constexpr ConfigRow kConfigRows[] = {
    {1000000, 2499999, 120, 300},    {2500000, 4499999, 90, 200},
    {4500000, 5999999, 70, 150},     {6000000, 8499999, 60, 120},
    {8500000, 11999999, 45, 90},     {12000000, 15999999, 35, 70},
    {16000000, 19499999, 28, 55},    {19500000, 22499999, 24, 45},
    {22500000, 25999999, 20, 38},    {26000000, 34999999, 17, 32},
    {35000000, 55999999, 8, 15},     {56000000, 60000000, 0, 0},
};

std::string config_text(int variant_w) {
  const Calibration& c = variant_w == 120 ? kCal120 : kCal60;
  std::ostringstream o;
  o << ";Band configuration of the simulated station (" << variant_w << " W amplifier).\n"
    << ";start end  fwdW fwdRaw  reflW reflRaw  inW inRaw  reflCorr"
       "  limInW limA limReflW limFwdW  L0 C0 L1 C1 L2 C2 L3 C3 L4 C4  step\n";
  char line[256];
  for (const ConfigRow& r : kConfigRows) {
    std::snprintf(line, sizeof line,
                  "%u %u  %.0f %.0f  %.0f %.0f  %.0f %.0f  %.3f  %.0f %.0f %.0f %.0f"
                  "  %d %d %d %d %d %d %d %d %d %d  %d\n",
                  r.start_hz, r.end_hz, c.fwd_w, c.fwd_raw, c.refl_w, c.refl_raw, c.in_w,
                  c.in_raw, c.refl_corr, c.lim_in_w, c.lim_a, c.lim_refl_w, c.lim_fwd_w,
                  r.tune_l, r.tune_c, r.tune_l * 2, r.tune_c / 2, r.tune_l / 2, r.tune_c * 2,
                  r.tune_l * 3 / 2, r.tune_c, r.tune_l, r.tune_c * 3 / 2, 4);
    o << line;
  }
  return o.str();
}

// The fan table: 20 % when cool, full speed from 65 degrees.
const char kVentola[] =
    ";temp speed\n"
    "0 20\n"
    "45 40\n"
    "55 70\n"
    "65 100\n";

// The eight filter paths, in the header and row form the unit itself writes;
// the last row is the by-pass path for everything else.
std::string filter_text() {
  static const unsigned rows[8][3] = {
      {1800000, 2000000, 1},   {3500000, 4000000, 1},   {5330500, 7300000, 1},
      {10100000, 14350000, 1}, {18068000, 21450000, 1}, {24890000, 29700000, 1},
      {50000000, 54000000, 1}, {0, 54000000, 1},
  };
  std::string t =
      ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al "
      "filtro di attivazione   j23 ultimo by pass (0 ,54000000)  verso esterno\n";
  char line[96];
  for (const auto& r : rows) {
    std::snprintf(line, sizeof line, "%u\t\t%u\t\t%u \n", r[0], r[1], r[2]);
    t += line;
  }
  return t;
}

// The band table of a bank: the interface (0 generic: the frequency comes
// from the controller's counter; 1 the maker's transceiver; 2 FT-817), the
// amplifier in line with no pad on every band, antenna 1 through the tuner on
// HF, antenna 2 with the tuner by-passed on 6 m.
std::string band_table_text(int iface) {
  static const struct {
    const char* name;
    unsigned start, end;
    int enable, antenna, bypass, att;
    double pwr;
  } rows[] = {
      {"160m", 1800000, 2000000, 1, 1, 0, 0, 60.0},  {"80m", 3500000, 4000000, 1, 1, 0, 0, 60.0},
      {"60m", 5330500, 5450000, 1, 1, 0, 0, 15.0},   {"40m", 7000000, 7300000, 1, 1, 0, 0, 60.0},
      {"30m", 10100000, 10150000, 1, 1, 0, 0, 60.0}, {"20m", 14000000, 14350000, 1, 1, 0, 0, 60.0},
      {"17m", 18068000, 18168000, 1, 1, 0, 0, 60.0}, {"15m", 21000000, 21450000, 1, 1, 0, 0, 60.0},
      {"12m", 24890000, 24990000, 1, 1, 0, 0, 60.0}, {"10m", 28000000, 29700000, 1, 1, 0, 0, 60.0},
      {"6m", 50000000, 54000000, 1, 2, 1, 0, 40.0},
  };
  std::string t = iface == 1 ? "!Zor\n" : iface == 2 ? "!817\n" : "!Gen\n";
  char line[96];
  for (const auto& r : rows) {
    std::snprintf(line, sizeof line, "%s %u %u %i %i %i %i %2.1f\n", r.name, r.start, r.end,
                  r.enable, r.antenna, r.bypass, r.att, r.pwr);
    t += line;
  }
  return t;
}

// Setup lines the station changes from a fresh unit: no WebSocket server (a
// station must not open a TCP port, and parallel runs would share one).
const char kSetup[] =
    "WebSocket: 0\n"
    "EnableGPIO: 1\n"
    "EnableLinear: 1\n"
    "EnableTime: 1\n"
    "EnableKeyb: 1\n"
    "EnableLOGTemp: 1\n"
    "LinPort: /dev/ttyAMA0\n"
    "SerPort: /dev/ttyUSB1\n"
    "CatSerialPort: /dev/ttyUSB2\n"
    "NumBanco: 1\n";

// With the maker's transceiver the automatic tuning is on, so keying up
// tunes, and it ends below SWR 2.
// With --remote the server listens on the chosen port and bridges its CAT
// port; the client connects to it on the loopback; each has an emulated
// sound card of its own (S and C, see station_main). With the IQ stream the
// spectrum thread runs and takes its lines from it.
std::string setup_text(const StationOptions& o) {
  std::string t = kSetup;
  if (station_radio_number(o.radio) == 1) t += "AutoTuneMode: 1\nSWRescAutoTune: 200\n";
  // The spectrum thread starts the other remote threads with it: they get
  // the server's sound card and the transceiver's CAT port (station_main,
  // station_unit), so no audio or CAT warning comes from missing devices.
  if (o.iq) t += "EnableFFT: 1\nDivide: 1\n";
  if (o.iq && o.remote_role == 0) t += "AudioIn: zjcapS\nAudioOut: zjplayS\n";
  t += o.setup_extra;  // after the defaults, so they win
  const std::string port = std::to_string(o.remote_port);
  if (o.remote_role == 1)
    t += "WebSocket: 1\nTcpPort: " + port + "\nEnableCAT: 1\nAudioIn: zjcapS\nAudioOut: zjplayS\n";
  if (o.remote_role == 2)
    t += "WebSocket: 2\nTcpPort: " + port + "\nServer: 127.0.0.1\nAudioIn: zjcapC\nAudioOut: zjplayC\n";
  return t;
}

const char kInterfaces[] =
    "# interfaces(5) file of the simulated station\n"
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "address 192.168.1.50\n"
    "netmask 255.255.255.0\n"
    "gateway 192.168.1.1\n"
    "nameserver 192.168.1.1\n";

bool exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Writes a file under the root unless it is already there.
bool put_default(const Station& s, const char* sys_path, const std::string& text, std::string* why) {
  std::string p = s.root + sys_path;
  if (exists(p)) return true;
  if (!write_text_file(p, text)) {
    *why = "cannot write " + p + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The value of one setup key in the sandbox setup file ("" when absent).
std::string setup_value(const Station& s, const std::string& key) {
  std::istringstream in(read_text_file(s.root + "/opt/set/setup.txt", kStationTableMaxBytes));
  std::string line, want = key + ": ", value;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, want.size(), want) == 0) value = line.substr(want.size());
  }
  return value;
}

// Links the fonts of the slot table under the root: the project's script,
// or the same links made here when it is missing or fails.
void install_fonts(const Station& s) {
  std::string script = s.opt.source_dir + "/scripts/install-fonts.sh";
  if (exists(script)) {
    std::string cmd = "sh '" + script + "' '" + s.root + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    if (p) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      if (::pclose(p) == 0) return;
    }
    std::fprintf(stderr, "station: %s", out.empty() ? "install-fonts.sh failed\n" : out.c_str());
  }
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  const std::string paratype = "/usr/share/fonts/truetype/paratype/";
  const struct {
    std::string src, dst;
  } links[] = {
      {dejavu + "DejaVuSans.ttf", dejavu + "DejaVuSans.ttf"},
      {dejavu + "DejaVuSans-Bold.ttf", dejavu + "DejaVuSans-Bold.ttf"},
      {dejavu + "DejaVuSans-Oblique.ttf", dejavu + "DejaVuSans-Oblique.ttf"},
      {paratype + "PTS55F.ttf", "/opt/fonts/PTS55F_W.ttf"},
      {paratype + "PTS75F.ttf", "/opt/fonts/PTS75F_W.ttf"},
  };
  for (const auto& l : links) {
    std::string dst = s.root + l.dst;
    if (exists(dst)) continue;
    if (!exists(l.src)) {
      std::fprintf(stderr, "station: no %s: its font slots stay empty\n", l.src.c_str());
      continue;
    }
    make_dirs(dst.substr(0, dst.rfind('/')));
    if (::symlink(l.src.c_str(), dst.c_str()) != 0)
      std::fprintf(stderr, "station: cannot link %s\n", dst.c_str());
  }
}

}  // namespace

bool station_layout(Station& s, std::string* why) {
  if (s.opt.root.empty()) {
    char tmpl[] = "/tmp/zorjib-station.XXXXXX";
    if (!::mkdtemp(tmpl)) {
      *why = std::string("mkdtemp: ") + std::strerror(errno);
      return false;
    }
    s.root = tmpl;
    s.temp_root = true;
  } else {
    if (!make_dirs(s.opt.root)) {
      *why = "cannot make " + s.opt.root + ": " + std::strerror(errno);
      return false;
    }
    char* real = ::realpath(s.opt.root.c_str(), nullptr);
    s.root = real ? real : s.opt.root;
    std::free(real);
  }
  s.fb_file = s.root + "/fb.raw";
  s.screen_file = s.root + "/screen.txt";
  s.log_file = s.root + "/zorjib.log";
  for (const char* d : {"/opt/set", "/dev", "/etc/network"})
    if (!make_dirs(s.root + d)) {
      *why = std::string("cannot make ") + s.root + d;
      return false;
    }
  if (!put_default(s, "/opt/set/config.txt", config_text(s.opt.variant_w), why) ||
      !put_default(s, "/opt/set/ventola.txt", kVentola, why) ||
      !put_default(s, "/opt/set/filter.txt", filter_text(), why) ||
      !put_default(s, "/opt/set/antenna.txt", band_table_text(0), why) ||
      !put_default(s, "/opt/set/antenna_b1.txt", band_table_text(std::max(0, station_radio_number(s.opt.radio))), why) ||
      !put_default(s, "/opt/set/setup.txt", setup_text(s.opt), why) ||
      !put_default(s, "/etc/network/interfaces", kInterfaces, why) ||
      !put_default(s, "/opt/good", "", why))
    return false;
  install_fonts(s);
  // The framebuffer file exists from the start, so the live view can map it
  // before the unit has opened it.
  if (!exists(s.fb_file) &&
      !write_text_file(s.fb_file, std::string(size_t(800) * 480 * 4, '\0'))) {
    *why = "cannot write " + s.fb_file;
    return false;
  }
  ::unlink(s.screen_file.c_str());  // texts of an earlier run are not this run's
  return true;
}

bool station_link_port(Station& s, const std::string& pty, std::string* why) {
  std::string dev = setup_value(s, "LinPort");
  if (dev.empty()) dev = "/dev/ttyAMA0";
  if (dev[0] != '/' || dev.find("..") != std::string::npos) {
    *why = "LinPort " + dev + " is not an absolute device path";
    return false;
  }
  std::string link = s.root + dev;
  make_dirs(link.substr(0, link.rfind('/')));
  ::unlink(link.c_str());
  if (::symlink(pty.c_str(), link.c_str()) != 0) {
    *why = "cannot link " + link + " -> " + pty + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool station_read_calibration(const std::string& config_path, double k[4]) {
  std::istringstream in(read_text_file(config_path, kStationTableMaxBytes));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    std::istringstream f(line);
    double v[9];
    for (double& x : v)
      if (!(f >> x)) return false;
    // watts / raw^2 of each pair, as the unit computes them
    if (!(v[3] > 0) || !(v[5] > 0) || !(v[7] > 0)) return false;
    k[0] = v[2] / (v[3] * v[3]);
    k[1] = v[4] / (v[5] * v[5]);
    k[2] = v[6] / (v[7] * v[7]);
    k[3] = v[8];
    return std::isfinite(k[0]) && std::isfinite(k[1]) && std::isfinite(k[2]);
  }
  return false;
}

int station_radio_number(const std::string& name) {
  if (name.empty() || name == "generic") return 0;
  if (name == "zor") return 1;
  if (name == "ft817") return 2;
  return -1;
}

void station_remove_root(Station& s) {
  if (!s.temp_root || s.root.size() < 8) return;
  // Links (the fonts, the pty) are removed, never followed.
  std::error_code ec;
  std::filesystem::remove_all(s.root, ec);
  if (ec) std::fprintf(stderr, "station: could not remove %s: %s\n", s.root.c_str(), ec.message().c_str());
}

}  // namespace zjsim

