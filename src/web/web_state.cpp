/*
 * Turns the shared context into the panel's JSON by appending fields to one string. The state text
 * and its key read the same values, the key rounding them to the printed precision, so a field
 * added to one needs its counterpart in the other. Each value is loaded on its own, so one text
 * can mix readings from slightly different moments. The history text is built from a private copy
 * of the samples.
 */
#include "web/web_state.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "alarms/errors.h"
#include "state/works.h"
#include "meter/history.h"
#include "amp/readings.h"
#include "platform/clock.h"
#include "tables/band_table.h"
#include "state/tables_state.h"
#include "ui/keys.h"

namespace {

constexpr int64_t kStale_ms = 1000;  // readings older than this are stale, as the panel shows them

// JSON has no NaN or infinity, so those become null. The text ends with a comma, so a caller has
// to finish the object with a field that has none; 12.34 with one decimal gives 12.3 and the
// comma.
void num(std::string* o, const char* name, double v, int decimals) {
  char b[64];
  if (!std::isfinite(v)) std::snprintf(b, sizeof b, "\"%s\":null,", name);
  else std::snprintf(b, sizeof b, "\"%s\":%.*f,", name, decimals, v);
  *o += b;
}

void integer(std::string* o, const char* name, long long v) {
  char b[64];
  std::snprintf(b, sizeof b, "\"%s\":%lld,", name, v);
  *o += b;
}

// Length of a space-padded field without its padding. The search stops at max, so the field needs
// no terminator, and one of spaces only gives 0.
int trimmed(const char* s, int max) {
  int n = int(strnlen(s, size_t(max)));
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

const char* interface_name(int mode) {
  switch (mode) {
    case kBankInterfaceGeneric: return "Generic";
    case kBankInterfaceZor: return "ZIVOVE";
    case kBankInterface817: return "FT-817";
    default: return "none";
  }
}

}  // namespace

void WebJsonString(std::string* o, const char* s, size_t n) {
  o->push_back('"');
  for (size_t i = 0; i < n && s[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      o->push_back('\\');
      o->push_back(char(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      *o += b;
    } else {
      o->push_back(char(c));
    }
  }
  o->push_back('"');
}

std::string WebStateJson(works* w) {
  std::string o = "{";
  const uint32_t f = w->amp.freq_hz.load();
  integer(&o, "freq_hz", f);
  char band[8]{};
  o += "\"band\":";
  if (BandNameFor(w, f, band)) WebJsonString(&o, band, sizeof band);
  else o += "null";
  o += ",";
  const double fwd = w->amp.pFwd_w.load();
  num(&o, "fwd_w", fwd, 1);
  num(&o, "refl_w", w->amp.pRefl_w.load(), 1);
  // Without forward power the ratio has no meaning, so NAN is passed to make num print null.
  num(&o, "swr", fwd > 0.0 ? w->amp.swr.load() : NAN, 2);
  num(&o, "input_w", w->amp.pIn_w.load(), 2);
  num(&o, "temp1_c", w->amp.temp1_c.load(), 1);
  num(&o, "temp2_c", w->amp.temp2_c.load(), 1);
  num(&o, "supply_v", CalvTensVadcAmp(w, w->monitor.reply[3].load()), 1);
  num(&o, "current_a", CurrentAmps(w), 2);
  integer(&o, "antenna", w->amp.selAntenna.load() + 1);
  const uint8_t a = w->amp.statusA.load();
  // The two bits add up: 0x04 alone gives 2, 0x08 alone 3, and both together 5.
  integer(&o, "attenuator_db", ((a & 0x04) ? 2 : 0) + ((a & 0x08) ? 3 : 0));
  o += std::string("\"operate\":") + (w->amp.bypassFlag.load() == 0 ? "true," : "false,");
  o += std::string("\"tuning\":") + (w->tuner.tuneStatus.load() == 1 ? "true," : "false,");
  o += std::string("\"transmitting\":") + ((w->amp.statusB.load() & 0x01) ? "true," : "false,");
  integer(&o, "bank", w->tables.bank.load());
  o += "\"interface\":";
  const char* itf = interface_name(w->tables.modeWorkIdx.load());
  WebJsonString(&o, itf, std::strlen(itf));
  o += ",";
  const int state = w->screen.menuState.load();
  // The field is a number on the work screen and the string "menu" elsewhere, so a reader has to
  // accept both types.
  if (state == kStWork) integer(&o, "screen", w->screen.workScreen.load());
  else o += "\"screen\":\"menu\",";
  integer(&o, "menu_state", state);
  const int64_t last = w->link.lastReply_ms.load();
  // A negative time counts as no reply yet; a reply exactly kStale_ms old still passes.
  const bool ok = w->link.replying.load() != 0 && last >= 0 && clock_ms() - last <= kStale_ms;
  o += std::string("\"link_ok\":") + (ok ? "true," : "false,");
  o += "\"errors\":[";
  int active[kNumErrors];
  const int n = ErrorSnapshot(w, active, kNumErrors);
  bool first = true;
  for (int i = 0; i < n; ++i) {
    ErrorDescr d;
    if (GetErrorDescr(w, active[i], &d) != 0) continue;
    // Room for both fields at full length, the space between them and the terminator.
    char text[2 * kErrTextLen + 2];
    std::snprintf(text, sizeof text, "%.*s %.*s", trimmed(d.label, kErrTextLen), d.label,
                  trimmed(d.text, kErrTextLen), d.text);
    // The comma depends on first and not on i, because a skipped descriptor at the start would
    // otherwise leave a leading comma.
    o += first ? "{\"code\":" : ",{\"code\":";
    first = false;
    o += std::to_string(active[i]);
    o += ",\"text\":";
    WebJsonString(&o, text, std::strlen(text));
    o += "}";
  }
  o += "]}";
  return o;
}

WebStateKeyRow WebStateKey(works* w) {
  // Scales to the last printed digit, so 12.34 at scale 10 becomes 123 and smaller changes do not
  // move the key. INT64_MIN stands for the values printed as null.
  const auto tenths = [](double v, double scale) { return std::isfinite(v) ? int64_t(std::llround(v * scale)) : INT64_MIN; };
  const double fwd = w->amp.pFwd_w.load();
  const int64_t last = w->link.lastReply_ms.load();
  // Link state depends on the clock too, so the key can move when replies merely stop.
  const bool ok = w->link.replying.load() != 0 && last >= 0 && clock_ms() - last <= kStale_ms;
  // Some entries stand in for what is printed: the raw reply for the supply voltage, the masked
  // status bits for the attenuator, and the alarm change counter for the error list.
  return {int64_t(w->amp.freq_hz.load()), tenths(fwd, 10), tenths(w->amp.pRefl_w.load(), 10),
          fwd > 0.0 ? tenths(w->amp.swr.load(), 100) : INT64_MIN, tenths(w->amp.pIn_w.load(), 100),
          tenths(w->amp.temp1_c.load(), 10), tenths(w->amp.temp2_c.load(), 10),
          int64_t(w->monitor.reply[3].load()), tenths(CurrentAmps(w), 100), int64_t(w->amp.selAntenna.load()),
          int64_t(w->amp.statusA.load() & 0x0C), int64_t(w->amp.bypassFlag.load() == 0),
          int64_t(w->tuner.tuneStatus.load() == 1), int64_t(w->amp.statusB.load() & 0x01),
          int64_t(w->tables.bank.load()), int64_t(w->tables.modeWorkIdx.load()), int64_t(w->screen.menuState.load()),
          int64_t(w->screen.workScreen.load()), int64_t(ok), int64_t(w->alarms.changes.load())};
}

std::string WebHistoryJson(works* w, int seconds) {
  // A zero or negative request still allocates one element, so data() points at real storage.
  std::vector<HistorySample> s(size_t(seconds > 0 ? seconds : 1));
  const int n = HistoryCopy(w, seconds, s.data());
  const int64_t now = clock_ms();
  // Reports the number of samples copied, which is also the length of every array below.
  std::string o = "{\"seconds\":" + std::to_string(n) + ",\"age_s\":[";
  char b[32];
  struct Col {
    const char* name;
    float HistorySample::*v;
  } const cols[] = {{"fwd_w", &HistorySample::fwd_w},
                    {"swr", &HistorySample::swr},
                    {"temp1_c", &HistorySample::temp1_c},
                    {"temp2_c", &HistorySample::temp2_c},
                    {"supply_v", &HistorySample::supply_v}};
  for (int i = 0; i < n; ++i) {
    // Ages are taken from one clock reading, so they stay consistent with each other; a sample
    // 2500 ms old prints 2.5.
    std::snprintf(b, sizeof b, "%s%.1f", i ? "," : "", double(now - s[size_t(i)].t_ms) / 1000.0);
    o += b;
  }
  o += "]";
  for (const Col& c : cols) {
    o += ",\"";
    o += c.name;
    o += "\":[";
    for (int i = 0; i < n; ++i) {
      const float v = s[size_t(i)].*c.v;
      // A negative ratio prints as null, keeping its place so that index i means the same sample
      // in every array.
      if (c.v == &HistorySample::swr && v < 0) std::snprintf(b, sizeof b, "%snull", i ? "," : "");
      else std::snprintf(b, sizeof b, "%s%.2f", i ? "," : "", double(v));
      o += b;
    }
    o += "]";
  }
  o += "}";
  return o;
}
