// zorjib-station: the whole unit on any Linux machine. Lays out a sandbox,
// starts the emulated amplifier controller and board monitor, runs zorjib
// against them, shows its screen as a PNG that is refreshed while it runs,
// and takes the six panel keys from the terminal or from a scenario.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sound_card.h"
#include "station.h"

#ifndef ZJ_ZORJIB_BIN
#define ZJ_ZORJIB_BIN ""
#endif
#ifndef ZJ_PICTURES_DIR
#define ZJ_PICTURES_DIR ""
#endif
#ifndef ZJ_SOURCE_DIR
#define ZJ_SOURCE_DIR ""
#endif

namespace {

using namespace zjsim;

// The handler cannot reach the Station, which is a local of main, so the request is parked here.
// run_for and the sig_watch thread in main copy it into the station's own quit flag, which the
// rest of the run looks at.
std::atomic<bool> g_quit{false};  // set by SIGINT / SIGTERM / SIGHUP

// A signal can interrupt the program at nearly any point, so the handler does nothing but store to
// an atomic. Printing, locking or stopping the unit from here could deadlock on something the
// interrupted code holds; the orderly stop is left to main.
void on_signal(int) { g_quit = true; }

void usage() {
  std::fputs(
      "usage: zorjib-station [options] [-- zorjib arguments...]\n"
      "  --seconds N      run N seconds, then stop the unit in order and exit\n"
      "  --shots DIR      save the screen to DIR once a second (shot-NNNN.png) and at the end (final.png)\n"
      "  --scenario FILE  run a scenario (sim/SCENARIOS.md); exit 1 when an expectation fails\n"
      "  --keep-going     with --scenario: go on after a failed expectation\n"
      "  --soak FILE      run the scenario FILE round after round (the demonstration drive on)\n"
      "                   for --seconds N (default $ZJ_SOAK_STATION_SECONDS, else 3600), recording\n"
      "                   the unit's memory, descriptors and threads; exit 1 on a failed\n"
      "                   expectation, growth after the warm-up or a lost thread\n"
      "  --root DIR       keep the sandbox in DIR (default: a temporary folder, removed at the end)\n"
      "  --live FILE      the live view PNG (default ROOT/screen.png)\n"
      "  --measure N      measure the unit's processor use and memory for N s on the work screen\n"
      "  --count N        count the unit N s a phase: wake-ups and framebuffer bytes as it runs,\n"
      "                   then instructions per thread under callgrind (scripts/count.sh)\n"
      "  --variant 60|120 power class of the emulated amplifier (default 60)\n"
      "  --gpio lines|block  the unit's panel keys and monitor bus as the lines of a GPIO chip\n"
      "                   (default, as on a board with the character device) or as the\n"
      "                   register block (as /dev/mem)\n"
      "  --radio R        bank interface: generic (default), zor or ft817 (else the\n"
      "                   scenario's first radio step)\n"
      "  --iq             the spectrum from the emulated IQ stream (EnableFFT 1; also when the\n"
      "                   scenario has an iq- step)\n"
      "  --zorjib PATH    the program to run (default: the one built with the station)\n"
      "  --pictures DIR   the unit's working folder with its pictures\n"
      "  --no-keys        do not read keys from the terminal\n"
      "  --no-web         leave the unit's web panel off\n"
      "  --no-demo        keep the drive at 0 W (else, without a scenario, a transmission\n"
      "                   pattern of 0 to 4 W repeats until the drive is set with d / D)\n"
      "  --verbose        copy the unit's error stream to this terminal\n"
      "  --remote         two units joined over the loopback: this station as the server and a\n"
      "                   client unit with a screen of its own (ROOT/client, live view *-client.png)\n"
      "  --tls            with --remote: the link over TLS (remote_tls=1 on both units; the client\n"
      "                   pinned to the fingerprint of the key the server makes at its start)\n"
      "keys while it runs (terminal): 1-6 press a panel key, ! @ # $ % ^ (or l then 1-6) hold it 1 s,\n"
      "  d / D drive -1 / +1 W, s screenshot, q quit\n",
      stderr);
}

// Accepts a string only when the whole of it is one finite number: "2.5" passes, while "", "12x",
// "inf" and "nan" fail. On failure *out keeps its old value, so a caller's default survives.
bool parse_num(const char* s, double* out) {
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The built program next to this one, when the compiled-in path is gone.
std::string sibling(const std::string& compiled, const char* rel) {
  // A path that is set and still exists wins. Otherwise the search goes by the place of the
  // running program, so a build tree that was moved as a whole still finds its parts.
  if (!compiled.empty() && ::access(compiled.c_str(), F_OK) == 0) return compiled;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return compiled;
  // readlink does not end its result with a zero, so one byte of the buffer was held back for it
  // above.
  self[n] = 0;
  std::string dir(self);
  // Two cuts take off the program's name and then its folder: /w/build/X/sim/zorjib-station
  // becomes /w/build/X/sim, then /w/build/X, and with rel "/src/zorjib" the result is
  // /w/build/X/src/zorjib. Whether that file exists is not tested here; main does so for the
  // program.
  dir = dir.substr(0, dir.rfind('/'));        // build/X/sim
  dir = dir.substr(0, dir.rfind('/'));        // build/X
  return dir + rel;
}

// 0 ok, 1 bad option (usage printed), 2 --help.
int parse_options(int argc, char** argv, StationOptions* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it; false when the option is
    // the last argument. The conditions below call it only after the name has matched, so && order
    // matters: calling it first would swallow arguments of other options.
    auto value = [&](const char** v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    double d = 0;
    // Everything after -- goes to the unit unread, even words that look like station options. The
    // inner loop runs i up to argc, which ends the outer loop as well.
    if (a == "--") {
      for (++i; i < argc; ++i) o->unit_args.push_back(argv[i]);
    } else if (a == "--seconds" && value(&v) && parse_num(v, &d) && d >= 0) {
      o->seconds = d;
    } else if (a == "--shots" && value(&v)) {
      o->shots_dir = v;
    } else if (a == "--scenario" && value(&v)) {
      o->scenario = v;
    } else if (a == "--soak" && value(&v)) {
      // A soak is a scenario with a flag on top, so --soak and --scenario share one file name and
      // the later of the two on the command line sets it. The soak flag stays on in either order.
      o->scenario = v;
      o->soak = true;
    } else if (a == "--keep-going") {
      o->keep_going = true;
    } else if (a == "--root" && value(&v)) {
      o->root = v;
    } else if (a == "--live" && value(&v)) {
      o->live_png = v;
    } else if (a == "--measure" && value(&v) && parse_num(v, &d) && d > 0) {
      o->measure_s = d;
    } else if (a == "--count" && value(&v) && parse_num(v, &d) && d > 0) {
      o->count_s = d;
    } else if (a == "--variant" && value(&v) && parse_num(v, &d) && (d == 60 || d == 120)) {
      o->variant_w = int(d);
    } else if (a == "--gpio" && value(&v) && (std::string(v) == "lines" || std::string(v) == "block")) {
      o->gpio_block = std::string(v) == "block";
    } else if (a == "--iq") {
      o->iq = true;
    } else if (a == "--radio" && value(&v) && station_radio_number(v) >= 0) {
      o->radio = v;
    } else if (a == "--zorjib" && value(&v)) {
      o->zorjib_bin = v;
    } else if (a == "--pictures" && value(&v)) {
      o->pictures_dir = v;
    } else if (a == "--no-keys") {
      o->tty_keys = false;
    } else if (a == "--no-demo") {
      o->demo_drive = false;
    } else if (a == "--no-web") {
      o->web = false;
    } else if (a == "--verbose") {
      o->verbose = true;
    } else if (a == "--remote") {
      o->remote = true;
    } else if (a == "--tls") {
      o->tls = true;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 2;
    } else {
      // A known option with a missing or unacceptable value lands here too. With "--variant 90"
      // the number parses but is neither 60 nor 120, no later name matches, and the message names
      // --variant, not the 90.
      std::fprintf(stderr, "zorjib-station: bad option %s\n", a.c_str());
      usage();
      return 1;
    }
  }
  return 0;
}

// The live view: the screen as a PNG twice a second, numbered shots once a
// second when asked for.
void run_viewer(Station* s, std::string live, std::atomic<bool>* done) {
  // Starting next_shot at the present time makes the first pass take shot-0000.png at once instead
  // of after a second.
  double t0 = mono_s(), next_shot = t0;
  int shot = 0;
  while (!done->load()) {
    station_save_png(*s, live);
    if (!s->opt.shots_dir.empty() && mono_s() >= next_shot) {
      char name[32];
      std::snprintf(name, sizeof name, "/shot-%04d.png", shot++);
      station_save_png(*s, s->opt.shots_dir + name);
      // Adding to the planned time, not to the present one, keeps the shots from drifting: a pass
      // that comes 0.3 s late does not shift the ones after it. After a long hold-up, successive
      // passes each take a shot until the plan is caught up.
      next_shot += 1.0;
    }
    // Half a second in slices of 0.05 s, so that main's join at the end waits for a slice and not
    // for the whole pause.
    for (int i = 0; i < 10 && !done->load(); ++i) sleep_s(0.05);
  }
}

// Keys from the terminal: raw input (no line buffering, no echo; Ctrl-C
// still interrupts), restored at the end.
struct TtyKeys {
  bool active = false;
  termios saved{};
};

bool tty_begin(TtyKeys* t) {
  if (!::isatty(0) || ::tcgetattr(0, &t->saved) != 0) return false;
  termios raw = t->saved;
  // Only line buffering and echo are switched off. ISIG stays as it was, which is why Ctrl-C still
  // arrives as SIGINT and not as a character.
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  // With both at zero a read returns at once even when nothing was typed; the waiting is done by
  // the poll in run_keys, which has a time limit.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &raw) != 0) return false;
  // Set only once the terminal has really been changed. tty_end relies on it, so main can call
  // that without asking whether keys were in use, and settings that were never saved are not
  // written back.
  t->active = true;
  return true;
}

void tty_end(TtyKeys* t) {
  if (t->active) ::tcsetattr(0, TCSANOW, &t->saved);
  t->active = false;
}

// Runs in its own thread and handles one character at a time. station_press blocks for the hold
// and the debounce waits, so characters typed meanwhile stay in the terminal's queue and are acted
// on afterwards, in order. Setting quit does not end this loop; only main's done flag does.
void run_keys(Station* s, std::atomic<bool>* done) {
  static const char kShifted[] = "!@#$%^";
  bool long_next = false;
  bool kbd_next = false;  // 'k': the next key goes to the service keyboard
  double drive = 0;
  while (!done->load()) {
    pollfd p{0, POLLIN, 0};
    // The 100 ms limit bounds how long done can go unnoticed. A poll cut short by a signal returns
    // -1 and takes the same way back to the loop test.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(0, &c, 1) != 1) {
      // At end of input, poll reports the descriptor readable again and again while read yields
      // nothing; without this pause the loop would spin.
      sleep_s(0.1);
      continue;
    }
    // strchr also matches the string's closing zero, so a zero byte gives a non-null pointer here.
    // The test "sh && c" further down keeps it from counting as key 7.
    const char* sh = std::strchr(kShifted, c);
    if (kbd_next) {
      // p Print Screen, w F11 (save the setup), x F10 (service shell), e F12 (end).
      static const struct {
        char key;
        int code;
        const char* name;
      } kService[] = {{'p', 99, "Print Screen"}, {'w', 87, "F11"}, {'x', 68, "F10"}, {'e', 88, "F12"}};
      // The prefix covers one character, whatever it is: one that is not in the table is dropped
      // without a message and is not taken as a panel key either.
      kbd_next = false;
      for (const auto& k : kService) {
        if (c != k.key) continue;
        // Raised before the key is typed, because the unit may be gone soon after it. Main reads
        // the flag when it decides whether the unit ended unasked; raised later, a wanted end
        // could be reported as a failure.
        if (k.code == 88) s->exit_expected = true;  // the unit ends by itself, in order
        std::printf("\r[keyboard %s%s]\n", k.name, s->kbd && s->kbd->key(k.code) ? "" : ": not typed");
        std::fflush(stdout);
      }
    } else if (c == 'k' || c == 'K') {
      kbd_next = true;
    } else if (c >= '1' && c <= '6') {
      int k = c - '0';
      std::printf("\r[key %d%s]\n", k, long_next ? " long" : "");
      std::fflush(stdout);
      station_press(*s, k, long_next ? 1.0 : 0.15);
      // Only a digit uses up the long mark. After l, other keys leave it standing, so l, D, 3
      // still holds key 3 for 1 s.
      long_next = false;
    } else if (sh && c) {
      // The position in kShifted gives the key number: @ is at index 1 and so means key 2.
      int k = int(sh - kShifted) + 1;
      std::printf("\r[key %d long]\n", k);
      std::fflush(stdout);
      station_press(*s, k, 1.0);
    } else if (c == 'l' || c == 'L') {
      long_next = true;
    } else if (c == 'd' || c == 'D') {
      // exchange tells whether the drive was already in manual hands while claiming it in the same
      // step. The first press starts from a known value, 1 W for D and 0 W for d, since the local
      // drive does not follow the demo pattern. After that D, D, d, d, d gives steps from there
      // that stop at 0 W and do not go below.
      if (s->manual_drive.exchange(true)) {
        drive = std::max(0.0, drive + (c == 'D' ? 1.0 : -1.0));
      } else {
        drive = c == 'D' ? 1.0 : 0.0;  // the demo pattern ends here
      }
      s->ctrl->set_drive_w(drive);
      std::printf("\r[drive %.0f W]\n", drive);
      std::fflush(stdout);
    } else if (c == 's') {
      // Numbered, so that each press keeps its own picture.
      std::string p = next_numbered_png(s->opt.shots_dir.empty() ? s->root : s->opt.shots_dir, "key-shot");
      if (station_save_png(*s, p) == 0) std::printf("\r[screenshot %s]\n", p.c_str());
      std::fflush(stdout);
    } else if (c == 'q' || c == 'Q') {
      s->quit = true;
    }
  }
}

// Waits while the unit runs, until the time is up or someone quits; the
// signal flag is carried into the station's own.
void run_for(Station& s, double seconds) {
  // A negative time means no limit, and 1e300 s is a moment the clock does not reach. The loop
  // then ends only by a quit or by the unit ending.
  double end = seconds >= 0 ? mono_s() + seconds : 1e300;
  while (mono_s() < end && !s.quit.load() && station_unit_running(s)) {
    if (g_quit.load()) s.quit = true;
    sleep_s(0.05);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Station s;
  int po = parse_options(argc, argv, &s.opt);
  // Help counts as success and exits 0; a bad option exits 2, which keeps it apart from the 1 of a
  // failed run.
  if (po) return po == 2 ? 0 : 2;
  s.opt.zorjib_bin = s.opt.zorjib_bin.empty() ? sibling(ZJ_ZORJIB_BIN, "/src/zorjib") : s.opt.zorjib_bin;
  if (s.opt.pictures_dir.empty()) s.opt.pictures_dir = sibling(ZJ_PICTURES_DIR, "/pictures");
  s.opt.source_dir = ZJ_SOURCE_DIR;
  if (::access(s.opt.zorjib_bin.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "zorjib-station: no program at %s (build it, or give --zorjib)\n",
                 s.opt.zorjib_bin.c_str());
    return 2;
  }
  // The unit starts in its pictures folder: its program path must not be relative.
  if (char* real = ::realpath(s.opt.zorjib_bin.c_str(), nullptr)) {
    s.opt.zorjib_bin = real;
    std::free(real);
  }
  if (::access((s.opt.pictures_dir + "/start.png").c_str(), R_OK) != 0)
    std::fprintf(stderr, "station: no pictures in %s (the screens draw without backgrounds)\n",
                 s.opt.pictures_dir.c_str());

  std::vector<ScenarioStep> steps;
  std::string why;
  // The scenario is parsed before the sandbox is laid out, because its steps still change the
  // options below: IQ mode, extra setup lines and the radio.
  if (!s.opt.scenario.empty() && !scenario_parse(s.opt.scenario, &steps, &why)) {
    std::fprintf(stderr, "zorjib-station: %s\n", why.c_str());
    return 2;
  }
  // A scenario that acts on the IQ stream takes its spectrum from it.
  for (const ScenarioStep& st : steps)
    if (st.verb.rfind("iq-", 0) == 0 || (st.verb == "fault" && st.args[0].rfind("iq-", 0) == 0)) s.opt.iq = true;
  // The scenario's setup lines go into a fresh sandbox's setup file.
  for (const ScenarioStep& st : steps)
    if (st.verb == "setup") s.opt.setup_extra += st.args[0] + "\n";
  // The scenario's first radio is the bank's interface, unless chosen here.
  for (const ScenarioStep& st : steps)
    if (st.verb == "radio" && s.opt.radio.empty()) {
      s.opt.radio = st.args[0];
      break;
    }

  // In place before the sandbox is made and the unit started, so an interrupt from here on sets
  // the flag instead of killing the station with its unit still running. SIGPIPE is ignored so
  // that writing to a closed pipe or socket fails with an error instead of ending the program.
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (s.opt.tls && !s.opt.remote) {
    std::fprintf(stderr, "zorjib-station: --tls needs --remote\n");
    return 1;
  }
  if (s.opt.tls) {
    s.opt.unit_args.push_back("--set");
    s.opt.unit_args.push_back("remote_tls=1");
  }
  // Both units share it (a later --set after -- overrides it).
  s.opt.unit_args.insert(s.opt.unit_args.begin(), {"--set", std::string("passphrase=") + kStationPassPhrase});
  if (s.opt.measure_s > 0 || s.opt.count_s > 0) {
    // Measured as on the board: without the record of the panel's texts that
    // the station keeps for scenarios (a file replaced at every change).
    s.opt.unit_args.push_back("--set");
    s.opt.unit_args.push_back("screen_text=");
  }
  if (s.opt.remote) {
    s.opt.remote_role = 1;
    // The port is chosen before the options are copied for the client, so both units get the same
    // number. Zero means none was found.
    s.opt.remote_port = station_free_port();
    if (!s.opt.remote_port) {
      std::fprintf(stderr, "zorjib-station: no free TCP port on the loopback\n");
      return 1;
    }
  }
  if (!station_layout(s, &why)) {
    std::fprintf(stderr, "zorjib-station: %s\n", why.c_str());
    return 1;
  }
  // The client unit: a root and a screen of its own, started after the server.
  Station c;
  if (s.opt.remote) {
    // The copy carries over what has been settled so far, among it the pass phrase, the TLS switch
    // and the port. What must differ is changed after it, and an option added to s later does not
    // reach the client.
    c.opt = s.opt;
    c.opt.remote_role = 2;
    c.opt.root = s.root + "/client";
    c.opt.scenario.clear();
    c.opt.tty_keys = false;
    c.opt.live_png.clear();
    if (!s.opt.shots_dir.empty()) c.opt.shots_dir = s.opt.shots_dir + "/client";
    if (!station_layout(c, &why)) {
      std::fprintf(stderr, "zorjib-station: client: %s\n", why.c_str());
      return 1;
    }
    s.client = &c;
    // Each unit's audio bridge gets an emulated sound card (S server, C
    // client) rather than a missing one; their captures play a tone or
    // silence.
    const std::string snd = s.root + "/sound";
    sound_card_setup(snd, "SC");
    std::string tone;
    // One second of 700 Hz at 48000 samples a second, with a peak of 8000. It holds 700 whole
    // cycles, so its end meets its start without a jump. Each sample is written as 16 bits, low
    // byte first: -8000 becomes the bytes c0 e0.
    for (int i = 0; i < 48000; ++i) {
      const int v = int(8000 * std::sin(2 * M_PI * 700 * i / 48000.0));
      tone += char(v & 0xff);
      tone += char((v >> 8) & 0xff);
    }
    if (!write_text_file(snd + "/inS.raw", tone) || !write_text_file(snd + "/inC.raw", std::string(9600, '\0'))) {
      std::fprintf(stderr, "zorjib-station: cannot write the sound cards' input under %s\n", snd.c_str());
      return 1;
    }
  }
  if (s.opt.iq && !s.opt.remote) {
    // The IQ stream's spectrum thread starts the audio bridge with it: the
    // unit gets the server's emulated sound card, its capture silent.
    const std::string snd = s.root + "/sound";
    sound_card_setup(snd, "S");
    if (!write_text_file(snd + "/inS.raw", std::string(9600, '\0'))) {
      std::fprintf(stderr, "zorjib-station: cannot write the sound card's input under %s\n", snd.c_str());
      return 1;
    }
  }
  if (!s.opt.shots_dir.empty() && !make_dirs(s.opt.shots_dir)) {
    std::fprintf(stderr, "zorjib-station: cannot make %s\n", s.opt.shots_dir.c_str());
    return 1;
  }
  std::string live = s.opt.live_png.empty() ? s.root + "/screen.png" : s.opt.live_png;
  // With TLS the order is fixed: the server must be running before its fingerprint can be read,
  // and the pin must be among the client's arguments before the client starts. A missing
  // fingerprint clears started, so the client is not started at all.
  bool started = station_start(s, &why);
  if (started && s.client && s.opt.tls) {
    // The client accepts only the server's own certificate, made at its start.
    const std::string fp = station_wait_tls_fingerprint(s, 30);
    if (fp.empty()) {
      why = "the server logged no TLS fingerprint";
      started = false;
    } else {
      c.opt.unit_args.push_back("--set");
      c.opt.unit_args.push_back("remote_tls_pin=" + fp);
    }
  }
  if (!started || (s.client && !station_start(c, &why))) {
    std::fprintf(stderr, "zorjib-station: %s\n", why.c_str());
    if (s.client) station_stop(c);
    station_stop(s);
    station_remove_root(s);
    return 1;
  }
  // Drops the last four characters, taken to be ".png", and puts the new ending on: /r/screen.png
  // gives /r/screen-client.png. A name shorter than four characters is kept whole, which keeps the
  // subtraction from wrapping round.
  const std::string live_client = live.substr(0, live.size() - (live.size() >= 4 ? 4 : 0)) + "-client.png";

  TtyKeys tty;
  // tty_begin comes last so that the terminal is changed only when keys are wanted and can work:
  // without s.gpio, station_press would refuse each of them.
  bool keys = s.opt.tty_keys && s.gpio && tty_begin(&tty);
  std::printf("ZorJib simulated station\n");
  std::printf("  sandbox root  %s%s\n", s.root.c_str(),
              s.temp_root ? " (removed at the end; --root DIR keeps it)" : "");
  std::printf("  screen        %s (refreshed twice a second: open it in a viewer that reloads, e.g. eog)\n",
              live.c_str());
  if (!s.opt.shots_dir.empty()) std::printf("  screenshots   %s, one a second\n", s.opt.shots_dir.c_str());
  if (s.client)
    std::printf("  client unit   root %s, screen %s, joined on port %d\n", c.root.c_str(), live_client.c_str(),
                s.opt.remote_port);
  std::printf("  unit log      %s\n", s.log_file.c_str());
  if (s.ampctl_port)
    std::printf("  control port  127.0.0.1:%u (Hamlib NET ampctl: ampctl -m 2 -r 127.0.0.1:%u)\n",
                unsigned(s.ampctl_port), unsigned(s.ampctl_port));
  if (s.web_port)
    std::printf("  web panel: https://127.0.0.1:%u/ (pass phrase %s)\n", unsigned(s.web_port), kStationPassPhrase);
  std::printf("  controller    emulated on %s (%d W), drive 0 W\n", s.ctrl->slave_path().c_str(),
              s.opt.variant_w);
  if (keys)
    std::printf("  keys          1-6 press, !@#$%%^ or l+digit hold 1 s, d/D drive -/+1 W, s shot, q quit\n"
                "                service keyboard: k then p Print Screen, w F11, x F10, e F12\n");
  else if (!s.gpio)
    std::printf("  keys          none: the simulated GPIO block is not available\n");
  std::printf("  the start-up countdown takes about 8 s\n");
  std::fflush(stdout);

  // Shared by the helper threads as their sign to end. They also hold pointers or references to
  // locals of main, so each must be joined before main returns.
  std::atomic<bool> done{false};
  std::thread viewer(run_viewer, &s, live, &done);
  std::thread viewer_client;
  if (s.client) viewer_client = std::thread(run_viewer, &c, live_client, &done);
  std::thread keyer;
  if (keys) keyer = std::thread(run_keys, &s, &done);
  // Carries a Ctrl-C into the station's quit flag while a scenario runs.
  std::thread sig_watch([&] {
    while (!done.load()) {
      if (g_quit.load()) s.quit = true;
      sleep_s(0.05);
    }
  });

  // Exactly one mode runs, and the order of the tests settles a mix of options: soak, then
  // scenario, measure, count, and otherwise a free run. With --scenario and --measure together,
  // for example, a scenario that has steps wins and nothing is measured.
  int rc = 0;
  if (s.opt.soak) {
    double seconds = s.opt.seconds;
    const char* env = std::getenv("ZJ_SOAK_STATION_SECONDS");
    // A time given with --seconds is used as it is, zero included. Otherwise the environment
    // variable counts if it is a number above zero; unset, "abc" or "0" all end in 3600.
    if (seconds < 0 && !(env && parse_num(env, &seconds) && seconds > 0)) seconds = 3600;
    rc = station_soak(s, steps, s.opt.scenario, soak_options_for(seconds)) ? 1 : 0;
  } else if (!steps.empty()) {
    int failed = scenario_run(s, steps, s.opt.scenario);
    rc = failed ? 1 : 0;
  } else if (s.opt.measure_s > 0) {
    if (!station_wait_ready(s, 30)) {
      std::fprintf(stderr, "station: the unit did not finish its start-up\n");
      rc = 1;
    } else {
      rc = station_measure(s, s.opt.measure_s) == 0 ? 0 : 1;
    }
  } else if (s.opt.count_s > 0) {
    if (!station_wait_ready(s, 30)) {
      std::fprintf(stderr, "station: the unit did not finish its start-up\n");
      rc = 1;
    } else {
      rc = station_count(s, s.opt.count_s) == 0 ? 0 : 1;
    }
  } else {
    std::thread demo;
    if (s.opt.demo_drive) {
      std::printf("station: after the countdown the drive repeats 0 to 4 W (d / D take over)\n");
      std::fflush(stdout);
      demo = std::thread([&] { station_demo_drive(s, done); });
    }
    // Learns the end of the countdown for the demo while it waits.
    std::thread ready_watch([&] {
      // Asks in spans of 0.2 s instead of one long wait, so the thread notices done soon when the
      // run ends during the countdown.
      while (!done.load() && !station_wait_ready(s, 0.2)) {
      }
    });
    run_for(s, s.opt.seconds);
    // Must come before the two joins: ready_watch loops until it sees done or a ready unit, and
    // the demo is handed the same flag. The viewers stop on it as well, so in a free run the final
    // picture is taken by main alone.
    done = true;
    ready_watch.join();
    if (demo.joinable()) demo.join();
  }
  // Has to be worked out before station_stop, after which the unit is no longer running in any
  // case. A quit from the user or an announced end by F12 does not count as ending alone.
  bool ended_alone = !station_unit_running(s) && !s.quit.load() && !s.exit_expected.load();

  if (!s.opt.shots_dir.empty()) station_save_png(s, s.opt.shots_dir + "/final.png");
  done = true;
  // The helpers are joined before the station is taken down because they use its parts:
  // station_gpio_stop, for one, deletes the object that station_press holds a lock in. The join
  // can take a while if a key is being held or waited for.
  viewer.join();
  if (viewer_client.joinable()) viewer_client.join();
  if (keyer.joinable()) keyer.join();
  sig_watch.join();
  // After the key thread has ended, so that nothing reads the terminal once it is back to normal.
  tty_end(&tty);

  std::printf("station: stopping the unit\n");
  std::fflush(stdout);
  // The client goes first, while the server it is joined to is still up.
  if (s.client) station_stop(c);
  int unit_rc = station_stop(s);
  if (!s.opt.shots_dir.empty()) {
    // The unit's last frame: its closing message.
    station_save_png(s, s.opt.shots_dir + "/closed.png");
    std::printf("station: screenshots in %s (final.png at the end of the run, closed.png after it)\n",
                s.opt.shots_dir.c_str());
  }
  if (ended_alone) {
    std::printf("station: the unit ended by itself (exit %d); see %s\n", unit_rc, s.log_file.c_str());
    // An unexpected end turns a passed run into a failure, even when the unit itself exited with
    // 0.
    if (rc == 0) rc = 1;
  } else if (unit_rc != 0) {
    std::printf("station: the unit's shutdown was not orderly (exit %d); see %s\n", unit_rc,
                s.log_file.c_str());
    if (rc == 0) rc = 1;
  } else {
    std::printf("station: the unit stopped in order\n");
  }
  // Only a temporary sandbox is dealt with here; a folder given with --root stays either way.
  // After a failure the temporary one is kept too, since the log named above lies with the run's
  // evidence.
  if (s.temp_root) {
    if (rc != 0) {
      std::printf("station: keeping the sandbox %s for a look\n", s.root.c_str());
    } else {
      station_remove_root(s);
    }
  }
  return rc;
}
