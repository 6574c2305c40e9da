// Scenarios: plain text, one step a line, run against the simulated station.
// The language is described in sim/SCENARIOS.md.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "station.h"

namespace zjsim {

namespace {

// kPos: >= 0; kLoad: kPos or "dipole"; kCmdText: a command word (quoted when it has blanks), then a text;
// kKbd: a keyboard key or plug/unplug; kNums: three or four numbers; kPath: a path, then an optional text.
enum ArgKind { kNone, kNum, kPos, kKey, kErrNo, kText, kFile, kFault, kLoad, kRadio, kOnOff, kCmdText, kKbd, kNums, kPath, kUnit };

// parse_line checks a step against its row here, and scenario_run looks the row up again for the
// command window and the default wait. The kinds kCmdText, kPath, kNums, kText and kFile have a
// parse of their own that returns early, so for them min_args is not read.
struct VerbSpec {
  const char* name;
  ArgKind a1, a2;      // kinds of the first and second argument
  int min_args;        // arguments required (kText counts as one)
  bool expectation;    // an expectation (shares the command window, see SCENARIOS.md)
  // With 0, WITHIN is accepted but the step does not wait on its own; with -1, parse_line refuses
  // the line when it finds WITHIN.
  double def_within;   // wait allowed without WITHIN (-1: WITHIN not accepted)
};

constexpr double kStateGraceS = 1.0;  // a frame or a status poll must pass
constexpr double kTxDriveW = 5.0;     // "tx on" with a radio that does not drive the amplifier itself

// A new verb needs a row here and a branch in run_step; with the row alone it parses and then
// fails as an unknown step when it runs. "unit" is the exception: scenario_run handles it itself,
// because it changes which station the later steps act on.
const VerbSpec kVerbs[] = {
    {"wait", kPos, kNone, 1, false, -1},
    {"ready", kNone, kNone, 0, false, 30},
    {"restart", kNone, kNone, 0, false, -1},
    {"press", kKey, kNone, 1, false, -1},
    {"hold", kKey, kPos, 2, false, -1},
    {"drive", kPos, kNone, 1, false, -1},
    {"load", kLoad, kNum, 2, false, -1},
    {"freq", kPos, kNone, 1, false, -1},
    {"radio", kRadio, kNone, 1, false, -1},
    {"tx", kOnOff, kNone, 1, false, -1},
    {"ambient", kNum, kNone, 1, false, -1},
    {"heat", kPos, kNone, 1, false, -1},
    {"heat-rate", kPos, kNone, 1, false, -1},
    {"fault", kFault, kPos, 1, false, -1},
    {"shot", kFile, kNone, 1, false, -1},
    {"iq-tone", kNum, kNum, 2, false, -1},
    {"iq-noise", kNum, kNone, 1, false, -1},
    {"say", kText, kNone, 1, false, -1},
    {"setup", kText, kNone, 1, false, -1},
    {"expect-tuner-swr", kPos, kNone, 1, true, kStateGraceS},
    {"kbd", kKbd, kPos, 1, false, -1},
    {"kbd-raw", kNums, kNone, 3, false, -1},
    {"expect-sent", kText, kNone, 1, true, 0},
    {"expect-not-sent", kText, kNone, 1, true, 0},
    {"expect-error", kErrNo, kNone, 1, true, kStateGraceS},
    {"expect-no-error", kErrNo, kNone, 1, true, kStateGraceS},
    {"expect-screen", kText, kNone, 1, true, kStateGraceS},
    {"expect-no-screen", kText, kNone, 1, true, kStateGraceS},
    {"expect-radio", kText, kNone, 1, true, kStateGraceS},
    {"expect-ampctl", kCmdText, kNone, 2, true, kStateGraceS},
    {"expect-ampctl-tracks", kNone, kNone, 0, true, kStateGraceS},
    {"expect-hamlib", kCmdText, kNone, 2, true, kStateGraceS},
    {"ampctl-storm", kPos, kNone, 1, false, -1},
    {"expect-trace", kText, kNone, 1, true, kStateGraceS},
    {"expect-no-trace", kText, kNone, 1, true, 0},
    {"expect-exit", kNum, kNone, 1, true, 10},
    {"expect-file", kPath, kNone, 1, true, kStateGraceS},
    {"expect-file-lines", kPath, kNone, 2, true, kStateGraceS},
    {"expect-png", kPath, kNone, 1, true, kStateGraceS},
    {"unit", kUnit, kNone, 1, false, -1},
    {"ctrl", kText, kNone, 1, false, -1},
};

// Keyboard keys by name (the four service keys and a few others), or a code.
struct KbdKeyName {
  const char* name;
  int code;
};
// The names are compared exactly, capitals included. SYSRQ and PRINT are two names of one code.
const KbdKeyName kKbdKeys[] = {{"F10", 68}, {"F11", 87}, {"F12", 88}, {"SYSRQ", 99}, {"PRINT", 99},
                               {"ENTER", 28}, {"ESC", 1},  {"A", 30}};

// The code of a key word, -1 when it is none.
int kbd_code(const std::string& a) {
  for (const KbdKeyName& k : kKbdKeys)
    if (a == k.name) return k.code;
  // A word that is no name must be a decimal code from its first character to its last, so "68"
  // gives 68 and "68x" gives -1.
  char* end = nullptr;
  long v = std::strtol(a.c_str(), &end, 10);
  // The empty word needs a test of its own: strtol stops at its end at once and would make it code
  // 0. A number too large for long comes back as LONG_MAX and falls to the upper bound.
  if (a.empty() || *end != '\0' || v < 0 || v > 0xFFFF) return -1;
  return int(v);
}

// Fault kinds and whether they take a number.
struct FaultSpec {
  const char* name;
  // parse_line reads this after the general argument check, since the row of "fault" has to let
  // the number be left out. A number given to a fault that needs none is accepted; "restart"
  // passes it on, and 0 when there is none.
  bool needs_number;
};
// A new kind goes in three places: this table, the list spelled out in check_arg's message and the
// fault branch of run_step. Without the last the step would do nothing and still succeed, since
// that branch ends in true.
const FaultSpec kFaults[] = {{"drop", true},    {"crc", true},     {"silence", true},
                             {"restart", false}, {"garbage", true}, {"refuse", true},
                             {"trip", true},    {"unplug", false}, {"plug", false},
                             {"radio-silence", true}, {"radio-junk", true},
                             {"iq-unplug", false}, {"iq-plug", false}, {"iq-silence", true},
                             {"iq-storm", true}, {"iq-short", true}};

// Returns a pointer into the static table, null for an unknown word. scenario_run uses the result
// without testing it, which holds as long as its steps come from scenario_parse_text, where an
// unknown verb ends the parse.
const VerbSpec* find_verb(const std::string& v) {
  for (const VerbSpec& s : kVerbs)
    if (v == s.name) return &s;
  return nullptr;
}

bool parse_num(const std::string& t, double* out) {
  if (t.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole word must be used up, so "5s" is refused. strtod also reads "inf" and "nan" and
  // turns "1e999" into infinity; the finite test keeps these out of times, powers and loads. On
  // failure *out keeps its old value.
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

struct Word {
  std::string text;
  // Lets parse_line tell the keyword WITHIN from the same word in quotes, which is part of a text.
  bool quoted = false;
};

// Splits a line into words; "..." keeps blanks and '#' (with \" and \\),
// a '#' that begins a word starts a comment.
bool split_words(const std::string& line, std::vector<Word>* words, size_t* end,
                 std::string* why) {
  size_t i = 0;
  *end = line.size();
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    // Records where the comment begins, so that the step's source can be cut there. A '#' inside a
    // word, as in a#b, does not get here and stays in the word.
    if (i < line.size() && line[i] == '#') *end = i;
    if (i >= line.size() || line[i] == '#') break;
    Word w;
    // A quote opens a text at the start of a word; further in, it is an ordinary character. The
    // closing quote ends the word even when no blank follows, so "ab"cd gives the two words ab and
    // cd.
    if (line[i] == '"') {
      w.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        // The character after a backslash is taken as it stands, so \n gives the letter n and not
        // a line end. A backslash that ends the line has nothing to take, is kept itself, and the
        // quote is then reported as unclosed.
        if (c == '\\' && i < line.size()) {
          w.text += line[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          w.text += c;
        }
      }
      if (!closed) {
        *why = "unclosed quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        w.text += line[i++];
    }
    words->push_back(w);
  }
  return true;
}

// Checks one argument against its kind.
bool check_arg(ArgKind k, const std::string& a, std::string* why) {
  double v = 0;
  switch (k) {
    case kNum:
      // The comma operator binds last: the message is stored first and the value returned is
      // false. The refusals below use the same form.
      if (!parse_num(a, &v)) return *why = "not a number: " + a, false;
      return true;
    case kPos:
      if (!parse_num(a, &v) || v < 0) return *why = "not a number of at least 0: " + a, false;
      return true;
    case kLoad:
      if (a == "dipole") return true;
      if (!parse_num(a, &v) || v < 0) return *why = "a resistance of at least 0 or \"dipole\": " + a, false;
      return true;
    case kKey:
      // Numbers are parsed as double, so the floor test is what refuses 2.5; "2" and "2.0" both
      // pass as key 2.
      if (!parse_num(a, &v) || v != std::floor(v) || v < 1 || v > 6)
        return *why = "a key is 1 to 6: " + a, false;
      return true;
    case kErrNo:
      if (!parse_num(a, &v) || v != std::floor(v) || v < 0 || v > 24)
        return *why = "an error number is 0 to 24: " + a, false;
      return true;
    case kFault:
      for (const FaultSpec& f : kFaults)
        if (a == f.name) return true;
      return *why = "unknown fault " + a +
                    " (drop, crc, silence, restart, garbage, refuse, trip, unplug, plug, radio-silence,"
                    " radio-junk, iq-unplug, iq-plug, iq-silence, iq-storm, iq-short)",
             false;
    case kRadio:
      if (station_radio_number(a) < 0) return *why = "a radio is ft817, zor or generic: " + a, false;
      return true;
    case kOnOff:
      if (a != "on" && a != "off") return *why = "tx is on or off: " + a, false;
      return true;
    case kUnit:
      if (a != "server" && a != "client") return *why = "a unit is server or client: " + a, false;
      return true;
    case kKbd:
      if (a == "plug" || a == "unplug" || kbd_code(a) >= 0) return true;
      return *why = "a key is F10, F11, F12, SYSRQ, PRINT, ENTER, ESC, A or a code 0 to 65535, or plug or unplug: " + a, false;
    // Kinds with a parse of their own have already returned from parse_line, so their arguments
    // are not checked here.
    default:
      return true;
  }
}

// Works in a fixed order: split, find the verb, take WITHIN off the end, then check what is left
// by the kind of the first argument. WITHIN has to go first because the text kinds join all
// remaining words into one argument. A blank or comment line returns true with *empty set and
// leaves *st untouched.
bool parse_line(const std::string& line, int n, ScenarioStep* st, bool* empty, std::string* why) {
  std::vector<Word> words;
  size_t end = 0;
  if (!split_words(line, &words, &end, why)) return false;
  *empty = words.empty();
  if (words.empty()) return true;
  st->line = n;
  // The step as written, without its comment and trailing blanks; scenario_run prints it in its
  // progress and failure lines.
  st->source = line.substr(0, end);
  while (!st->source.empty() &&
         (st->source.back() == '\r' || st->source.back() == ' ' || st->source.back() == '\t'))
    st->source.pop_back();
  st->verb = words[0].text;
  const VerbSpec* vspec = find_verb(st->verb);
  if (!vspec) return *why = "unknown step " + st->verb, false;
  words.erase(words.begin());
  // WITHIN counts when it is the word before the last and not quoted. For "expect-screen Ready
  // WITHIN 5" the words after the verb are Ready, WITHIN, 5: within_s becomes 5 and Ready is left
  // as the text. A text that really ends this way needs quotes.
  if (words.size() >= 2 && !words[words.size() - 2].quoted &&
      words[words.size() - 2].text == "WITHIN") {
    if (vspec->def_within < 0) return *why = st->verb + " takes no WITHIN", false;
    double w = 0;
    if (!parse_num(words.back().text, &w) || w < 0)
      return *why = "WITHIN needs seconds: " + words.back().text, false;
    st->within_s = w;
    words.resize(words.size() - 2);
  }
  if (vspec->a1 == kCmdText) {
    if (words.size() < 2 || words[0].text.empty()) return *why = st->verb + " needs a command and a text", false;
    std::string t;
    // Unquoted words are joined with one blank, whatever stood between them in the line. A text in
    // which several blanks matter has to be quoted.
    for (size_t i = 1; i < words.size(); ++i) t += (i > 1 ? " " : "") + words[i].text;
    st->args = {words[0].text, t};
    return true;
  }
  if (vspec->a1 == kPath) {
    // A system path under the root, then the rest of the line as one text.
    if (words.empty() || words[0].text.empty() || words[0].text[0] != '/')
      return *why = st->verb + " needs a path under the root (/...)", false;
    st->args = {words[0].text};
    std::string t;
    for (size_t i = 1; i < words.size(); ++i) t += (i > 1 ? " " : "") + words[i].text;
    if (!t.empty()) st->args.push_back(t);
    double n = 0;
    // The path kinds skip the min_args check, so the missing line count is caught here, along with
    // a negative or broken one.
    if (st->verb == "expect-file-lines" && (st->args.size() < 2 || !parse_num(t, &n) || n < 0 || n != std::floor(n)))
      return *why = "expect-file-lines needs a path and a number of lines", false;
    if (st->verb == "expect-png" && st->args.size() > 1) return *why = "expect-png takes a path only", false;
    return true;
  }
  if (vspec->a1 == kNums) {
    // TYPE CODE VALUE [SPLIT]
    for (const Word& w : words) st->args.push_back(w.text);
    if (st->args.size() < 3 || st->args.size() > 4)
      return *why = st->verb + " takes TYPE CODE VALUE [SPLIT]", false;
    for (size_t i = 0; i < st->args.size(); ++i) {
      double v = 0;
      // Index 2 is VALUE and may be negative. TYPE, CODE and SPLIT must lie in 0 to 65535;
      // run_step casts TYPE and CODE to 16 bits and relies on this.
      if (!parse_num(st->args[i], &v) || v != std::floor(v) || (i != 2 && (v < 0 || v > 0xFFFF)))
        return *why = "not a whole number in range: " + st->args[i], false;
    }
    return true;
  }
  if (vspec->a1 == kText || vspec->a1 == kFile) {
    if (words.empty()) return *why = st->verb + " needs a text", false;
    std::string t;
    if (words.size() == 1) {
      t = words[0].text;
    } else {
      for (size_t i = 0; i < words.size(); ++i) t += (i ? " " : "") + words[i].text;
    }
    // A quoted empty text is one word and passes the test for no words, so it is refused here. The
    // expect-sent branch of run_step takes the last character of its text and depends on this.
    if (t.empty()) return *why = st->verb + " needs a text", false;
    st->args = {t};
    return true;
  }
  for (const Word& w : words) st->args.push_back(w.text);
  // The upper limit follows from the kinds in the row: "load" has two and takes 2 arguments,
  // "press" has one and takes 1, "ready" has none and takes 0. min_args is lower than this where
  // the second may be left out, as for "fault" and "kbd".
  int max_args = vspec->a2 != kNone ? 2 : vspec->a1 != kNone ? 1 : 0;
  if (int(st->args.size()) < vspec->min_args || int(st->args.size()) > max_args)
    return *why = st->verb + " takes " + std::to_string(vspec->min_args) +
                  (max_args != vspec->min_args ? " or " + std::to_string(max_args) : "") +
                  " argument(s)",
           false;
  if (!st->args.empty() && !check_arg(vspec->a1, st->args[0], why)) return false;
  if (st->args.size() > 1 && !check_arg(vspec->a2, st->args[1], why)) return false;
  if (st->verb == "fault") {
    for (const FaultSpec& f : kFaults)
      if (st->args[0] == f.name && f.needs_number && st->args.size() < 2)
        return *why = "fault " + st->args[0] + " needs a number", false;
  }
  return true;
}

// ---- running ----

double num(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

// %g drops zeros at the end, so 2.0 reads "2 s" and 0.5 reads "0.5 s".
std::string secs(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%g s", s);
  return b;
}

// Sleeps in slices, ending early when the station is asked to quit or the
// unit has ended; false in those cases.
bool wait_running(Station& s, double seconds) {
  // With 0 seconds the loop is not entered and the result is true, even if the unit has ended.
  double end = mono_s() + seconds;
  while (mono_s() < end) {
    if (s.quit.load() || !station_unit_running(s)) return false;
    // The last slice is cut to the time left: with 0.02 s to go it sleeps 0.02 s and not 0.05 s.
    sleep_s(std::min(0.05, end - mono_s()));
  }
  return true;
}

// Commands received from a log index on, status polls and frequency queries
// left out, the most recent last (at most 24).
std::string commands_since(const Station& s, size_t from) {
  std::vector<CtrlCmdRecord> recs = s.ctrl->records();
  // The records are the end of a longer log, and base is the log index of the first one kept. With
  // 1200 logged and 1000 kept, base is 200, so a window from index 1150 begins at record 950.
  size_t base = s.ctrl->log_size() - recs.size();
  std::vector<std::string> seen;
  for (size_t i = 0; i < recs.size(); ++i) {
    // Commands that arrived with a bad check sum are left out as well.
    if (base + i < from || !recs[i].crc_ok) continue;
    const std::string& t = recs[i].text;
    if (t == "ST;" || t == "FM;") continue;
    seen.push_back(t);
  }
  if (seen.size() > 24) seen.erase(seen.begin(), seen.end() - 24);
  std::string out;
  for (const std::string& t : seen) out += (out.empty() ? "" : " ") + t;
  return out.empty() ? "(only status polls)" : out;
}

std::string errors_text(Station& s) {
  std::string out;
  for (int n : station_errors(s)) out += (out.empty() ? "" : " ") + std::to_string(n);
  return out.empty() ? "none" : out;
}

std::string screen_text(const Station& s) {
  std::string out;
  for (const std::string& l : station_screen_texts(s)) {
    // Steps over the first three blank-separated fields to show the text alone: "10 20 3 Hello"
    // moves p to 3, 6 and 8 and leaves Hello. A line with fewer than three blanks is shown whole.
    size_t p = 0;
    for (int i = 0; i < 3 && p != std::string::npos; ++i)
      if ((p = l.find(' ', p)) != std::string::npos) ++p;
    out += (out.empty() ? "\"" : " | \"") + (p == std::string::npos ? l : l.substr(p)) + "\"";
  }
  return out.empty() ? "(no texts)" : out;
}


// Runs one step. Returns true when it succeeded; *detail says why not.
bool run_step(Station& s, const ScenarioStep& st, double within, size_t mark, std::string* detail) {
  const std::string& v = st.verb;
  const std::vector<std::string>& a = st.args;
  CtrlEmu& c = *s.ctrl;
  if (v == "wait") return wait_running(s, num(a[0])) || (*detail = "stopped", false);
  if (v == "ready") {
    if (station_wait_ready(s, within)) return true;
    *detail = "the start-up countdown did not end within " + secs(within);
    return false;
  }
  if (v == "restart") return station_restart(s, detail);
  if (v == "press" || v == "hold") {
    double hold = v == "press" ? 0.15 : num(a[1]);
    if (station_press(s, int(num(a[0])), hold)) return true;
    *detail = "the panel keys are not available (no simulated GPIO block)";
    return false;
  }
  if (v == "drive") return c.set_drive_w(num(a[0])), true;
  if (v == "load") {
    // The load of the band the RF frequency is in now.
    zjsim::CtrlLoad l;
    if (a[0] == "dipole") {
      // The parser cannot refuse this: the second argument of "load" is a reactance in the other
      // form and may be negative, so the dipole's length is checked when the step runs.
      if (!(num(a[1]) > 0)) return *detail = "a dipole needs a length above 0 m", false;
      l.dipole = true;
      l.length_m = num(a[1]);
    } else {
      l.r_ohm = num(a[0]);
      l.x_ohm = num(a[1]);
    }
    // Because -1 takes the present band, a "load" step belongs after the "freq" step that chooses
    // the band it is meant for.
    c.set_band_load(-1, l);
    return true;
  }
  if (v == "freq") {
    // The amplifier's RF is the radio's frequency; the radio reports it.
    const uint64_t hz = uint64_t(std::llround(std::min(std::max(num(a[0]), 0.0), 4e9)));
    c.set_frequency_hz(hz);
    // The frequency was limited to 4e9 above, which is below 2^32 (4294967296), so the casts to 32
    // bits lose nothing. With the generic radio neither transceiver is told.
    if (s.radio == 1) s.zor->set_frequency_hz(uint32_t(hz));
    if (s.radio == 2) s.ft817->set_frequency_hz(uint32_t(hz));
    return true;
  }
  // Changes just the number that later freq, tx, fault and expect-radio steps go by. The radio
  // chosen is not given the present frequency; that takes another "freq" step.
  if (v == "radio") return s.radio = station_radio_number(a[0]), true;
  if (v == "tx") {
    const bool on = a[0] == "on";
    // The maker's transceiver drives the amplifier itself; another radio's
    // carrier is the full drive.
    s.radio_mark = s.zor->commands().size();
    // The mark above is taken before keying, so the commands that keying brings about fall into
    // the window of expect-radio.
    if (s.radio == 1) s.zor->set_tx(on);
    else c.set_drive_w(on ? kTxDriveW : 0.0);
    return true;
  }
  if (v == "iq-tone") return s.iq->set_tones({{num(a[0]), num(a[1])}}, s.iq_noise_dbfs), true;
  if (v == "iq-noise") {
    // Stored for the next "iq-tone", which hands the noise level over together with its tone. An
    // "iq-noise" step after the tone has no effect until another tone is set.
    s.iq_noise_dbfs = num(a[0]);
    return true;
  }
  if (v == "ambient") return c.set_ambient_c(num(a[0])), true;
  if (v == "heat") return c.advance_thermal_s(num(a[0])), true;
  if (v == "heat-rate") return s.heat_rate = std::max(num(a[0]), 0.0), true;
  if (v == "say") return true;  // the step line itself is the message
  if (v == "setup") return true;  // taken into the sandbox's setup before the start
  if (v == "expect-tuner-swr") {
    // The relays have held one setting for 2 s and the SWR the controller's
    // model gives there (no reading noise) is at most the bound.
    const double max = num(a[0]), end = mono_s() + within;
    uint32_t word = s.ctrl->state().relay_word;
    // The hold is counted from the start of this step, however long the relays were still before
    // it, so success takes at least 2 s.
    double since = mono_s();
    for (;;) {
      const CtrlEmuState st = s.ctrl->state();
      // A change of relays starts the 2 s again: one seen 1.4 s into the step moves the earliest
      // success to 3.4 s.
      if (st.relay_word != word) word = st.relay_word, since = mono_s();
      if (st.swr <= max && mono_s() - since >= 2.0) return true;
      char b[96];
      std::snprintf(b, sizeof b, "SWR %.2f at relays %08X", st.swr, unsigned(st.relay_word));
      *detail = b;
      // The text in *detail was renewed just before, so a failure reports the last reading and not
      // the first.
      if (mono_s() >= end || !wait_running(s, 0.2)) return false;
    }
  }
  if (v == "fault") {
    const std::string& k = a[0];
    double n = a.size() > 1 ? num(a[1]) : 0;
    if (k == "drop") c.inject_drop(int(n));
    if (k == "crc") c.inject_bad_crc(int(n));
    if (k == "silence") c.inject_silence_s(n);
    if (k == "restart") c.inject_restart(n);
    if (k == "garbage") c.inject_garbage(int(n));
    if (k == "refuse") c.inject_errmark(int(n));
    // Only the low seven bits are passed on: 200 (0xC8) becomes 72 (0x48).
    if (k == "trip") c.inject_status_c(uint8_t(int(n) & 0x7F));
    if (k == "unplug" || k == "plug") {
      // Which radio is chosen is known only at run time, after earlier "radio" steps, so the
      // parser cannot check this.
      if (s.radio == 0) return *detail = "no radio chosen to " + k, false;
      if (k == "unplug") {
        if (s.radio == 1) s.zor->unplug();
        else s.ft817->unplug();
      } else if (!(s.radio == 1 ? s.zor->plug() : s.ft817->plug())) {
        return *detail = "the radio's line could not be made again", false;
      }
    }
    if (k == "iq-unplug") s.iq->unplug();
    if (k == "iq-plug") s.iq->plug();
    // Any number above 0 starts the silence and 0 ends it; "radio-silence" works the same way.
    if (k == "iq-silence") s.iq->set_silent(n > 0);
    if (k == "iq-storm") s.iq->send_failures(int(n), 1);
    if (k == "iq-short") s.iq->set_short_words(int(n));
    if (k == "radio-silence") {
      if (s.radio == 1) s.zor->set_silent(n > 0);
      if (s.radio == 2) s.ft817->set_silent(n > 0);
    }
    // With the generic radio there is no transceiver to act on, so this and "radio-silence" do
    // nothing and the step passes.
    if (k == "radio-junk") {
      if (s.radio == 1) s.zor->inject_raw(std::vector<uint8_t>(size_t(n), 0xFF));
      if (s.radio == 2) s.ft817->inject_junk(int(n));
    }
    return true;
  }
  if (v == "ctrl") {
    // The controller is replaced: its line hangs up, a new one answers on a
    // new pty, and the setup's LinPort path is linked to it.
    if (a[0] != "replug") return *detail = "ctrl takes replug", false;
    if (!c.replug()) return *detail = "the new controller's pty: " + c.last_error(), false;
    // The link is made after the replug because the new pty's path is not known before it.
    return station_link_port(s, c.slave_path(), detail);
  }
  if (v == "shot") {
    const std::string p = scenario_shot_path(s.opt.shots_dir, a[0]);
    // A relative file name without a folder for shots counts as done, so one scenario runs the
    // same with and without pictures.
    if (p.empty()) return true;
    size_t slash = p.rfind('/');
    // A file directly under "/" has its slash at 0 and needs no folder made.
    if (slash != std::string::npos && slash > 0) make_dirs(p.substr(0, slash));
    if (station_save_png(s, p) == 0) return true;
    *detail = "cannot save " + p;
    return false;
  }
  if (v == "expect-sent" || v == "expect-not-sent") {
    const std::string& t = a[0];
    // A text that ends in ';' must equal a whole command; without it the text is compared with the
    // start of commands. The parser has made sure that the text is not empty.
    bool whole = t.back() == ';';
    int ms = int(std::lround(within * 1000));
    long at = whole ? c.wait_command(t, ms, mark) : c.wait_prefix(t, ms, mark);
    bool want = v == "expect-sent";
    // An index of 0 or more means the command was found from the mark on, so one search serves
    // both verbs and only the wanted answer differs.
    if ((at >= 0) == want) return true;
    *detail = std::string(want ? "not received" : "received") +
              (within > 0 ? " within " + secs(within) : "") +
              "; since the window opened: " + commands_since(s, mark);
    return false;
  }
  if (v == "expect-error" || v == "expect-no-error") {
    int n = int(num(a[0]));
    bool want = v == "expect-error";
    if (station_wait_error(s, n, want, within)) return true;
    *detail = "active errors: " + errors_text(s);
    return false;
  }
  if (v == "expect-screen" || v == "expect-no-screen") {
    bool want = v == "expect-screen";
    if (station_wait_screen(s, a[0], want, within)) return true;
    *detail = "the screen shows: " + screen_text(s);
    return false;
  }
  if (v == "expect-radio") {
    // Commands reach only the maker's transceiver; counted from the last tx step.
    if (s.zor->wait_command(a[0], int(std::lround(within * 1000)), s.radio_mark) >= 0) return true;
    std::string seen;
    const std::vector<std::string> cmds = s.zor->commands();
    // Lists the same window the wait above searched, from the last "tx" step on.
    for (size_t i = s.radio_mark; i < cmds.size(); ++i) seen += (seen.empty() ? "" : " ") + cmds[i];
    *detail = "the transceiver received: " + (seen.empty() ? std::string("nothing") : seen);
    return false;
  }
  if (v == "expect-ampctl" || v == "expect-hamlib") {
    const bool hamlib = v == "expect-hamlib";
    const double end = mono_s() + within;
    std::string got;
    for (;;) {
      std::string why;
      bool ok = hamlib ? station_hamlib_run(s, a[0], &got, &why) : station_ampctl_ask(s, a[0], &got, &why);
      // A failed request does not end the step: its reason takes the place of the answer, the
      // request is repeated until the time is up, and the last reason is what the failure shows.
      if (!ok) got = why;
      else if (station_text_matches(got, a[1])) return true;
      // The time is tested after the request, so there is at least one even with WITHIN 0. The
      // pause also ends the step early when the unit is gone or the station is quitting.
      if (mono_s() >= end || !wait_running(s, 0.2)) break;
    }
    *detail = (hamlib ? "ampctl printed: " : "the port answered: ") + got;
    return false;
  }
  if (v == "expect-ampctl-tracks") {
    const double end = mono_s() + within;
    for (;;) {
      if (station_ampctl_tracks(s, detail)) return true;
      if (mono_s() >= end || !wait_running(s, 0.2)) return false;
    }
  }
  if (v == "ampctl-storm") return station_ampctl_storm(s, int(num(a[0])), detail);
  if (v == "kbd") {
    KbdEmu& k = *s.kbd;
    if (a[0] == "unplug") return k.unplug(), true;
    // The parser let through just plug, unplug and words with a code, so kbd_code does not give -1
    // here.
    bool ok = a[0] == "plug" ? k.plug() : k.key(kbd_code(a[0]), a.size() > 1 ? int(num(a[1])) : 0);
    if (!ok) *detail = k.last_error();
    return ok;
  }
  if (v == "kbd-raw") {
    const size_t split = a.size() > 3 ? size_t(num(a[3])) : SIZE_MAX;
    if (s.kbd->event(uint16_t(num(a[0])), uint16_t(num(a[1])), int32_t(num(a[2])), split)) return true;
    *detail = s.kbd->last_error();
    return false;
  }
  if (v == "expect-trace" || v == "expect-no-trace") {
    // From where the previous expect-trace matched; a match moves past its line.
    const bool want = v == "expect-trace";
    const double end = mono_s() + within;
    for (;;) {
      const std::string log = read_text_file(s.log_file);
      const size_t at = s.trace_mark <= log.size() ? log.find(a[0], s.trace_mark) : std::string::npos;
      if (at != std::string::npos) {
        if (!want) {
          const size_t from = log.rfind('\n', at);
          // When the match is on the first line, from is npos and the length nl - from - 1 wraps
          // round to nl, which is right: with nl at 12 the 12 characters before it are shown.
          const size_t nl = log.find('\n', at);
          *detail = "the unit wrote: " + log.substr(from == std::string::npos ? 0 : from + 1,
                                                    nl == std::string::npos ? std::string::npos : nl - from - 1);
          return false;
        }
        const size_t nl = log.find('\n', at);
        // The next search starts on the following line. So expect-trace steps must follow the
        // order of the log, and two of them cannot match texts on the same line. expect-no-trace
        // looks from this mark too but does not move it.
        s.trace_mark = nl == std::string::npos ? log.size() : nl + 1;
        return true;
      }
      if (mono_s() >= end) break;
      // A plain sleep and not wait_running: what the unit wrote before it ended can still be found
      // in the log.
      sleep_s(0.05);
    }
    // The absence is proved by the time running out; with the default of 0 this is a single look
    // at the log as it stands.
    if (!want) return true;
    *detail = "not in the unit's error stream (" + s.log_file + ")";
    return false;
  }
  if (v == "expect-exit") {
    const int rc = station_wait_exit(s, within);
    if (rc == -2) return *detail = "the unit still runs", false;
    // Set before the exit code is compared. Even after a wrong code a run with keep_going can go
    // on to steps that need no unit, instead of stopping because the unit has ended.
    s.exit_expected = true;
    if (rc == int(num(a[0]))) return true;
    *detail = "the unit ended with exit " + std::to_string(rc);
    return false;
  }
  if (v == "expect-file" || v == "expect-file-lines" || v == "expect-png") {
    const std::string real = s.root + a[0];
    const double end = mono_s() + within;
    std::string seen;
    for (;;) {
      const bool there = ::access(real.c_str(), F_OK) == 0;
      const std::string text = there ? read_text_file(real) : "";
      if (v == "expect-file") {
        // Without a text it is enough that the file exists, even empty.
        if (there && (a.size() < 2 || text.find(a[1]) != std::string::npos)) return true;
        seen = there ? "the file holds: " + text.substr(0, 2000) : "no such file";
      } else if (v == "expect-file-lines") {
        const long lines = long(std::count(text.begin(), text.end(), '\n'));
        // Line ends are counted, so a last line without one is not: "a", a line end and "b" make
        // 1. When 0 lines are expected, a missing file passes as well.
        if ((there || std::lround(num(a[1])) == 0) && lines == std::lround(num(a[1]))) return true;
        seen = there ? "the file has " + std::to_string(lines) + " lines: " + text.substr(0, 2000) : "no such file";
      } else {
        // A PNG as large as the screen: signature, then width and height of IHDR.
        auto be32 = [&](size_t at) {
          uint32_t x = 0;
          // The cast keeps bytes above 0x7F from being widened as negative numbers. The bytes 00
          // 00 03 20 give 800.
          for (size_t i = 0; i < 4; ++i) x = (x << 8) | uint8_t(text[at + i]);
          return x;
        };
        struct stat fbst {};
        // The 24 bytes asked for here cover the height at 20 to 23, so be32 must not be called
        // before this test has passed. The messages below ask png first for that reason.
        const bool png = text.size() >= 24 && text.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
        const uint64_t px = png ? uint64_t(be32(16)) * be32(20) : 0;
        // The framebuffer file holds 4 bytes a pixel: 800 x 480 needs 1536000 bytes. The areas are
        // compared and not the sides, so 480 x 800 passes too.
        if (png && ::stat(s.fb_file.c_str(), &fbst) == 0 && px * 4 == uint64_t(fbst.st_size)) return true;
        seen = !there ? "no such file"
                      : png ? "a PNG of " + std::to_string(be32(16)) + " x " + std::to_string(be32(20))
                            : "not a PNG";
      }
      if (mono_s() >= end) break;
      sleep_s(0.05);
    }
    *detail = seen;
    return false;
  }
  *detail = "unknown step";
  return false;
}

}  // namespace

// Splits the text into lines and parses them one by one, counting from 1 with blank and comment
// lines included, so the numbers match an editor's. The first bad line ends the parse with
// name:line: reason in *why; *steps then still holds the steps before it.
bool scenario_parse_text(const std::string& name, const std::string& text,
                         std::vector<ScenarioStep>* steps, std::string* why) {
  steps->clear();
  size_t pos = 0;
  int n = 0;
  // pos may equal the size after a final line end; substr then gives an empty line, which adds no
  // step, and the loop ends at the break.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    ++n;
    ScenarioStep st;
    bool empty = true;
    std::string r;
    if (!parse_line(line, n, &st, &empty, &r)) {
      *why = name + ":" + std::to_string(n) + ": " + r;
      return false;
    }
    if (!empty) steps->push_back(st);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return true;
}

bool scenario_parse(const std::string& path, std::vector<ScenarioStep>* steps, std::string* why) {
  // Opened just to find out whether it can be. read_text_file hands back nothing but a text, and
  // an empty text would parse as a scenario without steps and pass.
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    *why = "cannot open " + path;
    return false;
  }
  std::fclose(f);
  return scenario_parse_text(path, read_text_file(path), steps, why);
}

// An absolute name is used as it is, and a relative one goes under shots_dir: "out" and "a/b.png"
// give "out/a/b.png". An empty result tells run_step to take no picture.
std::string scenario_shot_path(const std::string& shots_dir, const std::string& file) {
  if (!file.empty() && file[0] == '/') return file;
  // A picture for the one who asked for pictures: without --shots a relative
  // shot is not taken (a run must leave nothing in the folder it runs in).
  if (shots_dir.empty() || file.empty()) return "";
  return shots_dir + "/" + file;
}

// Returns the number of failed steps, 0 when all passed. A failed step ends the run unless
// keep_going is set; a missing client unit, a request to quit or a unit that ended unexpectedly
// ends it in either case and counts as one more failure.
int scenario_run(Station& s, const std::vector<ScenarioStep>& steps, const std::string& name) {
  int failed = 0;
  size_t mark = 0;         // the command window of the expectations
  bool in_expect = false;  // the previous step was an expectation
  const double t0 = mono_s();
  std::printf("station: scenario %s, %zu steps\n", name.c_str(), steps.size());
  Station* cur = &s;  // the unit the steps act on ("unit server|client")
  for (const ScenarioStep& st : steps) {
    const VerbSpec* vspec = find_verb(st.verb);
    if (st.verb == "unit") {
      Station* next = st.args[0] == "client" ? s.client : &s;
      if (!next) {
        std::printf("FAIL %s:%d: %s: no client unit (run with --remote)\n", name.c_str(), st.line, st.source.c_str());
        return failed + 1;
      }
      // The mark is an index into one controller's log and means nothing in another's, so a real
      // change of unit opens a new window. Naming the unit already in use keeps the old one.
      if (next != cur) mark = next->ctrl->log_size();
      cur = next;
      std::printf("  [%6.1f s] %3d: %s\n", mono_s() - t0, st.line, st.source.c_str());
      continue;
    }
    // The first action after a group of expectations opens a new window, before it runs, so that
    // the commands it causes are inside. In press, press, expect-sent, expect-sent, press the mark
    // moves at the third press: both expectations see what either earlier press brought about.
    if (!vspec->expectation && in_expect) mark = cur->ctrl->log_size();
    in_expect = vspec->expectation;
    if (s.quit.load()) {
      std::printf("station: scenario stopped at line %d\n", st.line);
      return failed + 1;
    }
    // After an awaited end only the steps that need no unit can pass.
    if (!cur->exit_expected.load() && !station_unit_running(*cur)) {
      std::printf("FAIL %s:%d: %s: the unit has ended\n", name.c_str(), st.line, st.source.c_str());
      return failed + 1;
    }
    // A negative within_s means that the line had no WITHIN, so an explicit WITHIN 0 still
    // replaces the default.
    double within = st.within_s >= 0 ? st.within_s : vspec->def_within;
    double t = mono_s();
    std::string detail;
    bool ok = run_step(*cur, st, within, mark, &detail);
    double took = mono_s() - t;
    if (ok) {
      if (st.verb == "restart") {
        mark = 0;  // the new run's emulated controller has a log of its own
        s.exit_expected = false;
      }
      // The time taken is shown for the steps that wait for something, where it tells how close
      // they came to their limit.
      if (vspec->expectation || st.verb == "ready")
        std::printf("  [%6.1f s] %3d: %s  ok (%.1f s)\n", t - t0, st.line, st.source.c_str(), took);
      else
        std::printf("  [%6.1f s] %3d: %s\n", t - t0, st.line, st.source.c_str());
      std::fflush(stdout);
      continue;
    }
    ++failed;
    std::printf("FAIL %s:%d: %s: %s\n", name.c_str(), st.line, st.source.c_str(), detail.c_str());
    std::fflush(stdout);
    // With keep_going the next step runs on whatever state the failed one left.
    if (!s.opt.keep_going) break;
  }
  std::printf("station: scenario %s: %s\n", name.c_str(),
              failed ? (std::to_string(failed) + " failed").c_str() : "all passed");
  return failed;
}

}  // namespace zjsim
