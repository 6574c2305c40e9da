// The simulated station: the whole unit on any Linux machine. It lays out a
// sandbox root with the default table files, opens the ptys of the emulated
// devices, runs the real zorjib program against them with the file
// framebuffer and the simulated GPIO block, and watches what the unit does:
// the commands that reach the emulated controller, the errors the unit
// registers (from its own trace), the texts of the frame on its screen.
//
// Plain records and functions; the few shared pieces are guarded as noted.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ctrl_emu.h"
#include "ft817_emu.h"
#include "kbd_emu.h"
#include "iq_emu.h"
#include "zor_emu.h"

namespace zjsim {

struct StationGpio;  // keys and board monitor on the simulated GPIO block

struct StationOptions {
  std::string root;          // sandbox root; empty: a temporary folder, removed at the end
  double seconds = -1;       // run this long, then stop (<0: until quit)
  std::string shots_dir;     // screenshots once a second and a final one (empty: none)
  std::string live_png;      // the live view file (empty: ROOT/screen.png)
  std::string scenario;      // scenario file to run (empty: none)
  double measure_s = 0;      // > 0: measure the running unit this long and print it
  double count_s = 0;        // > 0: count the running unit this long a phase (natively, then under callgrind)
  bool keep_going = false;   // scenario: go on after a failed expectation
  bool soak = false;         // scenario rounds again and again (station_soak)
  bool verbose = false;      // copy the unit's error stream to ours
  bool tty_keys = true;      // read keys from the terminal when stdin is one
  bool demo_drive = true;    // without a scenario: a repeating drive pattern
  bool web = true;           // the unit's web panel on (off for a unit built before it)
  int variant_w = 60;        // emulated amplifier: 60 or 120 W
  bool gpio_block = false;   // the unit opens the simulated block as registers ("sim:"), not as chip lines
  std::string radio;         // bank interface of the sandbox: generic, zor or ft817 (empty: generic)
  std::string setup_extra;   // lines added to a fresh sandbox's setup file (scenario "setup" steps)
  bool iq = false;           // the sandbox setup takes the spectrum from the emulated IQ stream
  std::string zorjib_bin;    // the program to run
  std::string pictures_dir;  // the unit's working folder (its PNG pictures)
  std::string source_dir;    // source tree (scripts/install-fonts.sh)
  std::vector<std::string> unit_args;  // extra arguments for zorjib
  bool remote = false;       // --remote: a server unit and a client unit joined over loopback
  int remote_role = 0;       // 0 a unit alone, 1 the server of --remote, 2 its client
  int remote_port = 0;       // the server's TCP port (a free one, chosen at start)
  bool tls = false;          // --remote --tls: both units with remote_tls=1, the client pinned
                             // to the fingerprint the server logs once it has made its key
};

// What the station learns from the unit's error stream. Guarded by mut.
struct UnitWatch {
  std::mutex mut;
  std::condition_variable cv;    // any change
  std::set<int> errors;          // active error numbers, from the registry's trace
  uint64_t lines = 0;            // lines read so far
  int countdown_lines = 0;       // start-up countdown lines ("Time Loading ...")
  double countdown_last_s = 0;   // monotonic time of the last of them
  bool ended = false;            // the stream closed (the unit ended)
  std::string tls_fingerprint;   // the remote link's certificate fingerprint the unit logged
};

struct Station {
  StationOptions opt;
  std::string root;              // real path of the sandbox root
  bool temp_root = false;        // root made here, removed at the end
  std::string fb_file;           // real path of the file framebuffer
  std::string screen_file;       // real path of the published screen texts
  std::string log_file;          // real path of the unit's captured error stream
  std::unique_ptr<CtrlEmu> ctrl;
  std::unique_ptr<Ft817Emu> ft817;  // the FT-817 on ROOT/dev/ttyUSB2 (CatSerialPort)
  std::unique_ptr<ZorEmu> zor;      // the maker's transceiver on ROOT/dev/ttyUSB1 (SerPort); drives ctrl
  std::unique_ptr<IqEmu> iq;        // its IQ stream on ROOT/run/zoriq.sock (the unit's iq_source)
  double iq_noise_dbfs = -120;      // noise under the tones of iq-tone (scenario thread)
  std::atomic<int> radio{0};        // radio the freq and tx steps act through: 0 generic, 1 zor, 2 ft817
  size_t radio_mark = 0;            // the transceiver's command count at the last tx step (scenario thread)
  StationGpio* gpio = nullptr;   // owned; nullptr when the simulated block is not available
  std::mutex proc_mut;           // around waitpid and the signals to the unit
  pid_t unit_pid = -1;
  int unit_status = -1;          // waitpid status once the unit ended
  std::atomic<bool> unit_alive{false};
  int unit_pipe = -1;            // read end of the unit's stdout and stderr
  std::thread reader;            // copies the unit's stream to the log, updates watch
  UnitWatch watch;
  std::atomic<double> heat_rate{0};  // extra thermal model seconds per wall second
  std::thread heater;
  std::atomic<bool> stopping{false};
  std::atomic<bool> saw_countdown{false};  // a frame with the start-up countdown was seen
  std::atomic<bool> ready{false};    // the start-up countdown has ended
  std::atomic<bool> quit{false};     // asked to stop (q, Ctrl-C, SIGTERM)
  std::atomic<bool> manual_drive{false};  // the drive was set from the terminal
  std::string gpio_setting;      // --gpio value of the unit ("" without the simulated block)
  Station* client = nullptr;     // --remote, on the server's record: the client unit (owned by main)
  uint16_t ampctl_port = 0;      // the unit's amplifier control port (chosen once, kept over restarts)
  uint16_t web_port = 0;         // the unit's web panel port (chosen once, kept over restarts)
  std::unique_ptr<KbdEmu> kbd;   // the service keyboard at ROOT/dev/input/by-id/ (scenario thread)
  size_t trace_mark = 0;         // expect-trace looks in the unit's log from here (scenario thread)
  std::atomic<bool> exit_expected{false};  // a scenario waited for the unit to end by itself
};

// ---- sandbox (station_sandbox.cpp) ----
// Makes the root and writes every missing default file (tables, setup,
// network settings, fonts, the framebuffer file). false with a reason.
bool station_layout(Station& s, std::string* why);
// Points the controller's serial device (LinPort of the sandbox setup, as a
// path under the root) at the emulated controller's pty.
bool station_link_port(Station& s, const std::string& pty, std::string* why);
// Reads the calibration of the first band configuration row under the root
// (k_fwd, k_refl, k_in, reflected correction); false when there is none.
bool station_read_calibration(const std::string& config_path, double k[4]);
// The interface number of a radio name (generic 0, zor 1, ft817 2), -1 unknown.
int station_radio_number(const std::string& name);
// Removes a temporary root.
void station_remove_root(Station& s);

// ---- the unit process (station_unit.cpp) ----
// Learns from one line of the unit's error stream (the registry's trace
// lines "Add: N: ...", "Del ERROR: N: ...", "Del temp err: ..." and the
// start-up countdown). The caller holds w.mut.
void station_learn_line(UnitWatch& w, const std::string& line);
// Starts the emulated devices and zorjib; false with a reason.
bool station_start(Station& s, std::string* why);
// Waits up to timeout_s for the unit to log its remote TLS fingerprint;
// the fingerprint, or "" when it did not come.
std::string station_wait_tls_fingerprint(Station& s, double timeout_s);
// Starts zorjib alone, against the emulated devices already running.
bool station_unit_spawn(Station& s, std::string* why);
// Stops zorjib alone through its orderly shutdown; its exit code as below.
int station_unit_end(Station& s);
// Stops the unit through its orderly shutdown (SIGTERM), waits for it, stops
// the emulators. Returns the unit's exit code (128+signal when killed, -1 if
// it never ran).
int station_stop(Station& s);
// Stops the unit in order and starts it again on the same root, the emulated
// devices running on; false with a reason, also when the shutdown was not
// orderly.
bool station_restart(Station& s, std::string* why);
// Waits at most timeout_s for the unit to end by itself; its exit code as
// station_unit_end gives it, or -2 when it still runs.
int station_wait_exit(Station& s, double timeout_s);
// Notices a unit that ended by itself; true while it runs.
bool station_unit_running(Station& s);
// Waits until error n is active (want true) or inactive, at most timeout_s.
bool station_wait_error(Station& s, int n, bool want, double timeout_s);
// The active error numbers as the unit registered them.
std::set<int> station_errors(Station& s);

// ---- the screen (station_screen.cpp) ----
// The texts of the last flushed frame, one entry each ("x y slot text").
std::vector<std::string> station_screen_texts(const Station& s);
// Whether a drawn text matches an expected one: "=TEXT" equal, "~PATTERN"
// a whole-text pattern ('?' one character, '*' any run, "[A-Z]" a class),
// anything else contained in it.
bool station_text_matches(const std::string& drawn, const std::string& want);
// True when some text of the current frame matches the given one.
bool station_screen_has(const Station& s, const std::string& text);
// Waits until the text is shown (want true) or gone, at most timeout_s.
bool station_wait_screen(Station& s, const std::string& text, bool want, double timeout_s);
// Waits until the start-up countdown has been shown and has ended.
bool station_wait_ready(Station& s, double timeout_s);
// Saves the screen (the file framebuffer) as PNG at a real path; 0 or -1.
int station_save_png(const Station& s, const std::string& path);

// ---- keys and board monitor (station_gpio.cpp) ----
// Creates the simulated GPIO block file and the emulated board monitor; the
// unit is then started with --gpio sim:PATH. false when unavailable.
bool station_gpio_start(Station& s, std::string* gpio_setting, std::string* why);
void station_gpio_stop(Station& s);
// Holds key 1..6 down for hold_s seconds, then releases it; false when the
// simulated block is not available.
bool station_press(Station& s, int key, double hold_s);
// Holds key 1..6 down for down_s, then up for up_s, at the operator's own
// pace: it does not wait for the unit to have sampled the key (a unit that
// stops sampling loses the press). false without the simulated block.
bool station_press_timed(Station& s, int key, double down_s, double up_s);

// ---- scenarios (station_scenario.cpp) ----
struct ScenarioStep {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;  // words; TEXT verbs: one argument, the text
  double within_s = -1;           // WITHIN S, <0 when not given
  std::string source;             // the line as written (messages)
};
// Parses a scenario; false with "FILE:LINE: reason" in why.
bool scenario_parse(const std::string& path, std::vector<ScenarioStep>* steps, std::string* why);
bool scenario_parse_text(const std::string& name, const std::string& text,
                         std::vector<ScenarioStep>* steps, std::string* why);
// Where the step "shot FILE" saves: an absolute FILE as it is, a relative one
// under the shots folder; "" (no shot) for a relative one without a folder.
std::string scenario_shot_path(const std::string& shots_dir, const std::string& file);
// Runs the steps against a started station. Prints each step; returns the
// number of failed expectations (a failed action counts as one).
int scenario_run(Station& s, const std::vector<ScenarioStep>& steps, const std::string& name);

// ---- the amplifier control port (station_ampctl.cpp) ----
// A free loopback port for the unit's amplifier control port.
uint16_t station_free_port();
// The pass phrase the station gives its units (the factory one opens no web panel).
constexpr const char* kStationPassPhrase = "zj-station";
// Sends one command line to the unit's port and reads the first line of the
// answer (its line end removed); false with a reason.
bool station_ampctl_ask(const Station& s, const std::string& line, std::string* answer, std::string* why);
// Runs Hamlib's own client, "ampctl -m 2" (NET ampctl) against the port with
// one command; its printed output, line ends as blanks. false with a reason.
bool station_hamlib_run(const Station& s, const std::string& command, std::string* out, std::string* why);
// True when the port's frequency is the frequency the unit told the
// emulated controller, and its SWR and forward power are the controller's
// within the panel's rounding; else false with what differed.
bool station_ampctl_tracks(Station& s, std::string* detail);
// Four clients held open (a fifth refused), then three while n clients
// connect, send junk or a command, and leave; the unit's refresh passes, link exchanges and open descriptors
// are compared before and during the storm. false with what changed.
bool station_ampctl_storm(Station& s, int n, std::string* detail);

// ---- measurement (station_measure.cpp) ----
// Samples the unit's processor use each second for seconds s and prints it
// with its peak memory. Returns 0, or -1 when the unit ended.
int station_measure(Station& s, double seconds);

// ---- counting (station_count.cpp) ----
// Counts the unit through the phases, seconds each: wake-ups per thread and
// framebuffer bytes as it runs, then instructions per thread and of the
// commands it starts under callgrind (valgrind on the PATH). Prints them;
// returns 0, or -1 when the unit ended or would not start.
int station_count(Station& s, double seconds);

// A "Key:   value" number of /proc/PID/status (VmRSS, Threads ...), -1 when absent.
long station_status_value(pid_t pid, const char* key);

// ---- the whole-station soak (station_soak.cpp) ----
struct SoakOptions {
  double seconds = 3600;  // rounds are started until this much time has passed
  double sample_s = 60;   // the unit's figures are recorded this often
  double warmup_s = 600;  // growth counts only from here on
};
// The soak's timing for a run of `seconds`: a minute's samples and ten
// minutes of warm-up, both scaled down for a short try (a third of the run
// to warm up, a dozen samples at least).
SoakOptions soak_options_for(double seconds);
// Runs the scenario round after round with the demonstration drive, records
// the unit's resident memory, descriptors and threads every sample period,
// and prints them and a verdict. Returns the number of failures: failed
// expectations, a lasting growth after the warm-up, a lost thread, a unit
// that ended.
int station_soak(Station& s, const std::vector<ScenarioStep>& steps, const std::string& name,
                 const SoakOptions& o);

// ---- small helpers (station_util.cpp) ----
// The demonstration drive once the work screen is up: a 5 s ramp to 4 W,
// 2 s at 4 W, 3 s of receive, again and again, until done or until the drive
// is set by hand.
void station_demo_drive(Station& s, const std::atomic<bool>& done);
double mono_s();                       // monotonic seconds
void sleep_s(double seconds);
// A regular file's text, at most max_bytes of it ("" for a missing file,
// a device or a FIFO).
std::string read_text_file(const std::string& path, size_t max_bytes = SIZE_MAX);
// The bound the unit itself reads a table with.
constexpr size_t kStationTableMaxBytes = 1u << 20;
bool write_text_file(const std::string& path, const std::string& text);
bool make_dirs(const std::string& path);
// dir/stem-NNNN.png with the first number no file has: each screenshot keeps
// its own file, also over runs into the same folder.
std::string next_numbered_png(const std::string& dir, const std::string& stem);

}  // namespace zjsim
