#include "ampctl/ampctl_proto.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/decode.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "ui/keys.h"

namespace {

constexpr int kMaxArgs = 4;
// Within this time an equal stand-by request is not queued again: the first
// one has not been answered by the controller yet.
constexpr int64_t kPowerReqRepeat_ms = 1500;
// Hamlib's power states.
constexpr int kPowerOff = 0, kPowerOn = 1, kPowerStandby = 2, kPowerOperate = 4;

// One parsed command line.
struct Line {
  bool extended = false;
  char sep = '\n';                                 // record separator of the extended form
  std::string_view cmd;                            // command word without a leading '\'
  std::string_view args[kMaxArgs];
  int argc = 0;
};

// Appends printf text to the reply, never past its buffer.
void put(AmpctlReply* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(AmpctlReply* r, const char* fmt, ...) {
  int room = kAmpctlReplyMax - r->len;
  if (room <= 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(r->text + r->len, size_t(room), fmt, ap);
  va_end(ap);
  if (n > 0) r->len += n < room ? n : room - 1;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\0'; }

// Splits a line into the response form, the command word and its arguments.
bool parse(std::string_view t, Line* l) {
  size_t i = 0;
  auto skip = [&] {
    while (i < t.size() && blank(t[i])) ++i;
  };
  skip();
  if (i == t.size() || t[i] == '#') return false;
  const unsigned char c0 = static_cast<unsigned char>(t[i]);
  if (std::ispunct(c0) && c0 != '\\' && c0 != '?' && c0 != '_') {
    l->extended = true;
    l->sep = c0 == '+' ? '\n' : char(c0);
    ++i;
    skip();
  }
  if (i < t.size() && t[i] == '\\') ++i;
  auto word = [&] {
    size_t b = i;
    while (i < t.size() && !blank(t[i])) ++i;
    return t.substr(b, i - b);
  };
  l->cmd = word();
  for (skip(); i < t.size() && l->argc < kMaxArgs; skip()) l->args[l->argc++] = word();
  return !l->cmd.empty();
}

// A number from the shared record as the whole watts Hamlib's power levels carry.
long whole(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  return v > 1e6 ? 1000000 : std::lround(v);
}

// Trailing blanks of an error text line end where the text ends.
int trimmed_len(const char* s, int max) {
  int n = int(strnlen(s, size_t(max)));
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

enum Cmd { kGetFreq, kSetFreq, kGetLevel, kSetLevel, kGetInfo, kReset, kDumpCaps, kDumpState,
           kGetPowerstat, kSetPowerstat, kQuit, kUnknown };

struct CmdName {
  char shortName;                                  // 0: long form only
  const char* longName;
  Cmd cmd;
  int needArgs;
};

constexpr CmdName kCmds[] = {
    {'f', "get_freq", kGetFreq, 0},          {'F', "set_freq", kSetFreq, 1},
    {'l', "get_level", kGetLevel, 1},        {'L', "set_level", kSetLevel, 2},
    {'_', "get_info", kGetInfo, 0},          {'R', "reset", kReset, 1},
    {'1', "dump_caps", kDumpCaps, 0},        {0, "dump_state", kDumpState, 0},
    {0, "get_powerstat", kGetPowerstat, 0},  {0, "set_powerstat", kSetPowerstat, 1},
    {'q', "quit", kQuit, 0},                 {'Q', "quit", kQuit, 0},
};

const CmdName* lookup(std::string_view w) {
  for (const CmdName& c : kCmds) {
    if (w.size() == 1 ? w[0] == c.shortName : w == c.longName) return &c;
  }
  return nullptr;
}

// How a value record ends in the extended form: with the client's
// separator, or with a line feed whatever the separator (as ampctld ends
// its levels, its power status and the last record of its state).
enum RecordEnd { kEndSep, kEndLine };

// One value record: "Key: value" in the extended form, the bare value else.
void value(AmpctlReply* r, const Line& l, RecordEnd end, const char* key, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void value(AmpctlReply* r, const Line& l, RecordEnd end, const char* key, const char* fmt, ...) {
  char v[kAmpctlReplyMax];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(v, sizeof v, fmt, ap);
  va_end(ap);
  const char e = l.extended && end == kEndSep ? l.sep : '\n';
  if (l.extended && key) put(r, "%s: %s%c", key, v, e);
  else put(r, "%s%c", v, e);
}

// The level a get_level names; false for a level this unit does not report.
bool level(works* w, const Line& l, std::string_view name, AmpctlReply* r) {
  auto is = [&](const char* n) { return name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0; };
  const AmpState& a = w->amp;
  if (is("?")) {
    value(r, l, kEndLine, nullptr, "SWR PWRINPUT PWRFORWARD PWRREFLECTED PWRPEAK FAULT ");
  } else if (is("SWR")) {
    double swr = a.swr.load();
    if (!std::isfinite(swr) || swr < 0) swr = 0;
    value(r, l, kEndLine, nullptr, "%f", swr > 100 ? 100.0 : swr);
  } else if (is("PWRFORWARD")) {
    value(r, l, kEndLine, nullptr, "%ld", whole(a.pFwd_w.load()));
  } else if (is("PWRREFLECTED")) {
    value(r, l, kEndLine, nullptr, "%ld", whole(a.pRefl_w.load()));
  } else if (is("PWRINPUT")) {
    value(r, l, kEndLine, nullptr, "%ld", whole(a.pIn_w.load()));
  } else if (is("PWRPEAK")) {
    // The held peak of the forward meter when peaks are shown, else the forward power.
    double p = w->set.EnablePwrPeak.load() == 1 ? w->meter.peak[0].hold.load() : a.pFwd_w.load();
    value(r, l, kEndLine, nullptr, "%ld", whole(p));
  } else if (is("FAULT")) {
    char text[kAmpctlReplyMax / 2];
    AmpctlFaultText(w, text, sizeof text);
    value(r, l, kEndLine, nullptr, "%s", text);
  } else {
    return false;
  }
  return true;
}

// True for a level read from the controller's replies (power, SWR).
bool is_reading(std::string_view name) {
  for (const char* n : {"SWR", "PWRINPUT", "PWRFORWARD", "PWRREFLECTED", "PWRPEAK"})
    if (name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0) return true;
  return false;
}

// Parses a whole decimal number; false for anything else.
bool number(std::string_view s, long* out) {
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Stand-by or operate through the key's own path, when the port may control.
int set_powerstat(works* w, std::string_view arg, AmpctlSession* s) {
  long st;
  if (!number(arg, &st)) return kRprtInvalid;
  if (st != kPowerOn && st != kPowerStandby && st != kPowerOperate)
    return st == kPowerOff ? kRprtNotAvailable : kRprtInvalid;
  if (!s->control) return kRprtRejected;
  const int standBy = st == kPowerStandby ? 1 : 0;
  const int64_t now = clock_ms();
  if (standBy == s->lastPowerReq && now - s->lastPowerReq_ms < kPowerReqRepeat_ms) return kRprtOk;
  if (KeysSetStandBy(w, standBy != 0) != 0) return kRprtRejected;
  s->lastPowerReq = standBy;
  s->lastPowerReq_ms = now;
  ztrace("ampctl: %s requested\n", standBy ? "stand-by" : "operate");
  return kRprtOk;
}

}  // namespace

void AmpctlFaultText(works* w, char* out, int size) {
  if (size <= 0) return;
  int active[kNumErrors];
  const int n = ErrorSnapshot(w, active, kNumErrors);
  int len = 0;
  out[0] = 0;
  for (int i = 0; i < n; ++i) {
    ErrorDescr d;
    if (GetErrorDescr(w, active[i], &d) != 0) continue;
    int k = std::snprintf(out + len, size_t(size - len), "%s%.*s %.*s", len ? ", " : "",
                          trimmed_len(d.label, kErrTextLen), d.label, trimmed_len(d.text, kErrTextLen), d.text);
    if (k < 0 || k >= size - len) {
      out[len] = 0;  // what does not fit whole is left out
      break;
    }
    len += k;
  }
  if (len == 0) std::snprintf(out, size_t(size), "No Fault");
}

void AmpctlAnswer(works* w, std::string_view text, AmpctlSession* s, AmpctlReply* r) {
  r->len = 0;
  r->close = false;
  r->text[0] = 0;
  Line l;
  if (!parse(text, &l)) return;
  const CmdName* c = lookup(l.cmd);
  if (c && c->cmd == kQuit) {
    r->close = true;
    return;
  }
  if (l.extended) {
    put(r, "%.*s:", int(c ? std::strlen(c->longName) : l.cmd.size()), c ? c->longName : l.cmd.data());
    for (int i = 0; i < l.argc; ++i) put(r, " %.*s", int(l.args[i].size()), l.args[i].data());
    put(r, "%c", l.sep);
  }
  int rc = kRprtOk;
  bool valuesOnly = true;  // a get that succeeded answers with values alone (default form)
  if (!c) {
    rc = kRprtNotImplemented;
  } else if (l.argc < c->needArgs) {
    rc = kRprtInvalid;
  } else {
    switch (c->cmd) {
      case kGetFreq:
        value(r, l, kEndSep, "Frequency(Hz)", "%u", unsigned(w->amp.freq_hz.load()));
        break;
      case kGetLevel:
        if (is_reading(l.args[0]) && ReadingsStale(w)) rc = kRprtTimedOut;  // no old figure as current
        else if (!level(w, l, l.args[0], r)) rc = kRprtInvalid;
        break;
      case kGetInfo: {
        char fw[16];
        AmpCopyFwVersion(w, fw, sizeof fw);
        value(r, l, kEndSep, "Info", "ZorJib HF amplifier, program %s, controller %s", kProgramVersion, fw[0] ? fw : "-");
        break;
      }
      case kDumpState:
        value(r, l, kEndSep, "ampctld Protocol Ver", "0");
        value(r, l, kEndLine, "Amplifier Model", "ZorJib");
        break;
      case kGetPowerstat:
        value(r, l, kEndLine, "Power Status", "%d", w->amp.bypassFlag.load() ? kPowerStandby : kPowerOperate);
        break;
      case kSetPowerstat:
        rc = set_powerstat(w, l.args[0], s);
        valuesOnly = false;
        break;
      default:  // set_freq, set_level, reset, dump_caps: not done from this port
        rc = kRprtNotAvailable;
        break;
    }
  }
  if (l.extended || rc != kRprtOk || !valuesOnly) put(r, "RPRT %d\n", -rc);
}
