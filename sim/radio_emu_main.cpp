// zorjib-ft817-emu and zorjib-zor-emu: run an emulated transceiver on a pty,
// print the path to open on the first output line and run until SIGINT or
// SIGTERM. The program's name chooses the radio (ZJ_RADIO_ZOR at build time).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ft817_emu.h"
#include "zor_emu.h"

namespace {

void usage(const char* prog) {
  std::fprintf(stderr, "usage: %s [--link PATH] [--freq HZ]\n", prog);
}

}  // namespace

int main(int argc, char** argv) {
  std::string link;
  double freq = 7100000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    char* end = nullptr;
    if (a == "--link" && i + 1 < argc) {
      link = argv[++i];
    } else if (a == "--freq" && i + 1 < argc && (freq = std::strtod(argv[++i], &end), *end == '\0') &&
               freq >= 0 && freq < 4e9) {
    } else {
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

#ifdef ZJ_RADIO_ZOR
  zjsim::ZorEmuOptions opts;
  opts.link_path = link;
  zjsim::ZorEmu radio(opts);
#else
  zjsim::Ft817EmuOptions opts;
  opts.link_path = link;
  zjsim::Ft817Emu radio(opts);
#endif
  radio.set_frequency_hz(uint32_t(freq));
  if (!radio.start()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], radio.last_error().c_str());
    return 1;
  }
  std::printf("%s\n", radio.path().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  radio.stop();
  return 0;
}
