// zorjib-ctrl-emu: runs the emulated amplifier controller on a pty, prints the
// pty's slave path on the first output line and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ctrl_emu.h"

namespace {

void usage(const char* prog) {
  std::fprintf(stderr,
               "usage: %s [--instant] [--variant 60|120] [--drive W] [--load R X]\n"
               "          [--freq HZ] [--thermal-speed X] [--tolerance FRACTION] [--noise FRACTION] [--seed N]\n",
               prog);
}

// Parses a real argument; false when it is not a whole number text.
bool real_arg(const char* s, double& out) {
  char* end = nullptr;
  out = std::strtod(s, &end);
  return end != s && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  zjsim::CtrlEmuOptions opts;
  double drive = 0, load_r = 50, load_x = 0, freq = 7100000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](int n) { return i + n < argc; };
    bool ok = true;
    if (a == "--instant") {
      opts.instant = true;
    } else if (a == "--variant" && need(1)) {
      double v = 0;
      ok = real_arg(argv[++i], v) && (v == 60 || v == 120);
      opts.variant_w = static_cast<int>(v);
    } else if (a == "--drive" && need(1)) {
      ok = real_arg(argv[++i], drive) && drive >= 0;
    } else if (a == "--load" && need(2)) {
      ok = real_arg(argv[i + 1], load_r) && real_arg(argv[i + 2], load_x) && load_r >= 0;
      i += 2;
    } else if (a == "--freq" && need(1)) {
      ok = real_arg(argv[++i], freq) && freq >= 0 && freq < 1e11;
    } else if (a == "--tolerance" && need(1)) {
      ok = real_arg(argv[++i], opts.relay_tolerance) && opts.relay_tolerance >= 0 && opts.relay_tolerance < 1;
    } else if (a == "--noise" && need(1)) {
      ok = real_arg(argv[++i], opts.reading_noise) && opts.reading_noise >= 0 && opts.reading_noise < 1;
    } else if (a == "--seed" && need(1)) {
      double v = 0;
      ok = real_arg(argv[++i], v) && v >= 0 && v <= 4294967295.0;
      opts.seed = uint32_t(v);
    } else if (a == "--thermal-speed" && need(1)) {
      ok = real_arg(argv[++i], opts.thermal_speed) && opts.thermal_speed >= 0;
    } else {
      ok = false;
    }
    if (!ok) {
      usage(argv[0]);
      return 2;
    }
  }

  // The device thread must not take the stop signals; the main thread waits for them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  zjsim::CtrlEmu emu(opts);
  emu.set_drive_w(drive);
  emu.set_load(load_r, load_x);
  emu.set_frequency_hz(static_cast<uint64_t>(freq));
  if (!emu.start()) {
    std::fprintf(stderr, "zorjib-ctrl-emu: %s\n", emu.last_error().c_str());
    return 1;
  }
  std::printf("%s\n", emu.slave_path().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  emu.stop();
  return 0;
}
