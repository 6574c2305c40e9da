#include "ui/screens.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/decode.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "display/framebuffer.h"
#include "display/text.h"
#include "display/text_memo.h"
#include "amp/readings.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/remote_tls.h"
#include "tables/band_table.h"
#include "tables/filter_table.h"
#include "tables/lan_settings.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "tuner/tune_word.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kOrange{250, 150, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kLight{250, 250, 250};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kAlarmRed{255, 30, 0};
constexpr Rgb kBlue{0, 200, 255};
constexpr Rgb kGreen{0, 200, 0};
constexpr Rgb kYellow{250, 250, 0};
constexpr Rgb kRemoteRed{250, 0, 0};
constexpr Rgb kBarGrey{40, 40, 40};
constexpr Rgb kBandGrey{80, 80, 80};
constexpr Rgb kFrameGrey{120, 120, 120};
constexpr Rgb kBoxGrey1{200, 200, 200};
constexpr Rgb kBoxGrey2{100, 100, 100};
constexpr Rgb kTxRed{250, 0, 0};

// Key boxes: fill range, frame top row range (inclusive), label x of both lines.
struct KeyBox {
  int fill0, fill1, top0, top1, x1, x2;
};
constexpr KeyBox kKeys[6] = {
    {0, 129, 1, 129, 20, 30},       {133, 262, 134, 262, 143, 153}, {266, 395, 267, 395, 276, 286},
    {399, 528, 400, 529, 409, 419}, {532, 661, 533, 662, 542, 552}, {665, 798, 666, 798, 675, 695},
};
constexpr int kFrameX[6] = {130, 263, 396, 529, 662, 799};
constexpr int kBarTop = 420, kBarBottom = 479;
constexpr int kLabelY1 = 445, kLabelY2 = 472;

// Error key x ranges (from, to).
constexpr int kErrKeys[6][2] = {{5, 130}, {133, 263}, {266, 396}, {399, 529}, {532, 662}, {665, 795}};

// Draws a text and records it in the layer being built.
void Put(works* w, int slot, int x, int y, const char* text, Rgb c) {
  putString(slot, x, y, text, c.r, c.g, c.b, w->fb);
  // An entry of an earlier layer is written over in place: its text keeps its buffer.
  ScreenTextRecord& t = w->screen.texts;
  if (t.count >= t.building.size()) t.building.emplace_back();
  DrawnText& d = t.building[t.count++];
  d.slot = slot, d.x = x, d.y = y, d.r = c.r, d.g = c.g, d.b = c.b;
  d.text.assign(text);
}

// The same, right-aligned so that the text ends at x_end.
void PutRight(works* w, int slot, int x_end, int y, const char* text, Rgb c) {
  Put(w, slot, x_end - getStringSpace(slot, text), y, text, c);
}

// A text in its field, which ends before x_end: a text too long for it is
// drawn in a smaller size of its face.
// One that does not fit even the smallest size is cut, and ends in "\u2026".
void PutFit(works* w, int slot, int x, int y, int x_end, const char* text, Rgb c) {
  const int fit = TTFFitSlot(slot, text, x_end - x);
  if (getStringSpace(fit, text) <= x_end - x) return Put(w, fit, x, y, text, c);
  std::string cut(text);
  while (!cut.empty()) {
    // A whole character: its continuation bytes, then its lead byte.
    while (!cut.empty()) {
      const uint8_t last = uint8_t(cut.back());
      cut.pop_back();
      if ((last & 0xC0) != 0x80) break;
    }
    if (cut.empty() || getStringSpace(fit, (cut + "\u2026").c_str()) <= x_end - x) break;
  }
  Put(w, fit, x, y, (cut + "\u2026").c_str(), c);
}

// A key label line in its box: from its x to two pixels before the frame.
void PutKeyLine(works* w, int slot, int x, int y, const char* text, Rgb c) {
  int end = 797;
  for (int f : kFrameX)
    if (f > x) {
      end = f - 2;
      break;
    }
  PutFit(w, slot, x, y, end, text, c);
}

// printf-style text into a fixed buffer, always terminated.
struct Fmt {
  char s[160];
  Fmt(const char* f, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(s, sizeof s, f, ap);
    va_end(ap);
  }
};

// Row y from x0 to x1_incl, both included.
void HLine(works* w, int x0, int y, int x1_incl, Rgb c) {
  DrawHorizontalLine(x0, y, x1_incl + 1, c.r, c.g, c.b, w->fb, 0);
}

// Column x from y0 to y1_incl, both included.
void VLine(works* w, int x, int y0, int y1_incl, Rgb c) {
  DrawLine(x, y0, x, y1_incl, c.r, c.g, c.b, w->fb, 0);
}

// Filled box, both corners included.
void Fill(works* w, int x0, int y0, int x1_incl, int y1_incl, Rgb c) {
  fbFillRect(w->fb, x0, y0, x1_incl + 1, y1_incl + 1, c.r, c.g, c.b, 0);
}

// Attenuator step text of a setting or table byte; out-of-range steps read as 0.
const char* AttText(int step) { return AttVectStr[(step >= 0 && step <= 3) ? step : 0]; }

// The attenuator step the controller is on: the last one it answered (an
// alarm's or a tuning's step as well as the operator's), the setting until
// it has answered one.
int AttShown(works* w) {
  const int c = w->amp.attConfirmed.load();
  return c >= 0 ? c : w->set.Attenuator.load();
}

// Stand-by as the amplifier reports it; temperature unit; tuner presence.
bool StandBy(works* w) { return w->amp.bypassFlag.load() != 0; }
bool Fahrenheit(works* w) { return w->set.TempMode.load() != 0; }
bool NoTuner(works* w) { return (w->tuner.enabled.load() & kTunerNone) != 0; }

// Interface name of the current bank ("" before a bank is loaded).
void InterfaceName(works* w, char out[12]) {
  out[0] = '\0';
  GetLblInterface(w->tables.modeWorkIdx.load(), out, 12);
}

// Menus in the catalogue, never more than the table holds.
int MenuCountNow(works* w) {
  const int count = w->screen.menuCount.load();
  return count < 0 ? 0 : count > kMenuCount ? kMenuCount : count;
}

// The selected setup menu, 0 when the cursor is out of range.
int MenuIndexNow(works* w) {
  const int count = MenuCountNow(w);
  const int m = w->screen.menuCursor[0].load();
  return (count > 0 && m >= 0 && m < count) ? m : 0;
}

// Both label lines of a key, orange.
void DrawKeyLabel(works* w, const char* l1, const char* l2, int x1, int x2) {
  PutKeyLine(w, 0, x1, kLabelY1, l1, kOrange);
  PutKeyLine(w, 1, x2, kLabelY2, l2, kOrange);
}

// One line of the menu band: number, title and item label, each in its own
// field; the item label ends before the value's start.
void MenuLineHead(works* w, const MenuParEntry* m, int item, int y, int slot, Rgb c, int valueX) {
  if (!m) return;
  PutFit(w, slot, 20, y, 66, Fmt("%d -", m->number).s, c);
  PutFit(w, slot, 70, y, 342, m->title, c);
  int it = (item >= 0 && item < m->itemCount && item < kMenuItems) ? item : 0;
  PutFit(w, slot, 350, y, valueX - 12, m->items[it].label, c);
}

// Where a value right-aligned at 790 starts.
int ValueStart(int slot, const char* val) { return 790 - getStringSpace(slot, val); }

// The three menu lines of the list and editing states.
void DrawMenuBand(works* w) {
  const int st = w->screen.menuState.load();
  const int off = (w->screen.screenFlags.load() & kScrInfoPage) ? 50 : 0;
  const int count = MenuCountNow(w);
  if (count <= 0) return;
  for (int y = 285 + off; y <= 364 + off; ++y)
    HLine(w, 1, y, 798, (y > 310 + off && y < 340 + off) ? kBandGrey : kBarGrey);

  const int cur = MenuIndexNow(w);
  const int prev = cur == 0 ? count - 1 : cur - 1;
  const int next = cur + 1 >= count ? 0 : cur + 1;
  char val[kParamTextLen];

  // Neighbour lines first, so the network display is left on the current menu.
  const MenuParEntry* mp = GetMenuPar(w, prev);
  LoadParameterMenu(w, val, sizeof val, prev, 0);
  MenuLineHead(w, mp, 0, 305 + off, 1, kOrange, ValueStart(11, val));
  PutRight(w, 11, 790, 305 + off, val, kOrange);
  const MenuParEntry* mn = GetMenuPar(w, next);
  LoadParameterMenu(w, val, sizeof val, next, 0);
  MenuLineHead(w, mn, 0, 360 + off, 1, kOrange, ValueStart(11, val));
  PutRight(w, 11, 790, 360 + off, val, kOrange);

  const MenuParEntry* mc = GetMenuPar(w, cur);
  const int item = w->screen.menuCursor[1].load();
  LoadParameterMenu(w, val, sizeof val, cur, item);
  // The network value is drawn in three pieces as wide as the whole text.
  MenuLineHead(w, mc, item, 335 + off, 7, kWhite, ValueStart(st == 1 ? 0 : 7, val));
  if (st == 1) {
    PutRight(w, 0, 790, 335 + off, val, kWhite);
  } else if (cur >= kMenuLanIp && cur <= kMenuLanDns) {
    // The address in three pieces: octets before the cursor, the cursor octet, the rest.
    const int which = cur - kMenuLanIp;
    const int c = LanCursor(which);
    uint8_t a[4];
    LanGetAddress(w, which, a);
    char before[24] = "", mid[8], after[24] = "";
    for (int i = 0; i < c; ++i) {
      size_t n = std::strlen(before);
      std::snprintf(before + n, sizeof before - n, "%i.", a[i]);
    }
    std::snprintf(mid, sizeof mid, "%i", a[c]);
    for (int i = c + 1; i < 4; ++i) {
      size_t n = std::strlen(after);
      std::snprintf(after + n, sizeof after - n, ".%i", a[i]);
    }
    const int wb = getStringSpace(7, before), wm = getStringSpace(7, mid), wa = getStringSpace(7, after);
    const int x = 790 - (wb + wm + wa);
    const int y = 335 + off;
    if (before[0]) Put(w, 7, x, y, before, kOrange);
    Put(w, 7, x + wb, y, mid, kLight);
    if (after[0]) Put(w, 7, x + wb + wm, y, after, kOrange);
  } else {
    PutRight(w, 7, 790, 335 + off, val, kLight);
  }
}

// The band table of the bank with its cursor row and cell.
void DrawBankTable(works* w) {
  char iface[12];
  InterfaceName(w, iface);
  PutFit(w, 0, 100, 50, 796, Fmt(" Memory Table Bank %i - Interface: %s", w->tables.bank.load(), iface).s, kOrange);
  Put(w, 8, 50, 100, "N     Band     Pwr    Att(dB)  AmpEnable    Ant       Atu", kLight);
  const int selRow = w->tables.antEditIdx[0].load();
  const int selCol = w->tables.antEditIdx[1].load();
  const int n = BandRowCount(w);
  for (int i = 0; i < n; ++i) {
    BandRow r;
    if (!BandRowGet(w, i, &r)) break;
    const int y = 22 * i + 130;
    const Rgb c = i == selRow ? kOrange : kLight;
    auto cell = [&](int col, int x, const char* text) {
      if (i == selRow && col == selCol)
        Put(w, 7, x, y, text, kRed);
      else
        Put(w, 8, x, y, text, c);
    };
    Put(w, 8, 50, y, Fmt("%i", i + 1).s, c);
    Put(w, 8, 90, y, r.name, c);
    cell(0, 170, Fmt("%2.1f", double(r.power)).s);
    cell(1, 250, AttText(r.attStep));
    cell(2, 350, r.ampEnable == 1 ? "On" : "Off");
    cell(3, 470, Fmt("%x", unsigned(r.antenna)).s);
    cell(4, 540, r.tunerBypass == 1 ? "Off" : "On");
  }
}

// The eight filter rows with the cursor row.
void DrawFilterPage(works* w) {
  Put(w, 0, 250, 50, "FILTER SETTINGS", kOrange);
  Put(w, 8, 50, 100, "N    Start (Hz)                 Stop(Hz)                   Enabled", kLight);
  const int sel = w->screen.filterRow.load();
  for (int i = 0; i < kFilterRows; ++i) {
    FilterRow r{};
    FilterRowGet(w, i, &r);
    const int y = 22 * i + 130;
    const Rgb c = i == sel ? kOrange : kLight;
    Put(w, 8, 50, y, Fmt("%i", i + 1).s, c);
    Put(w, 8, 90, y, Fmt("%d", int32_t(r.start_hz)).s, c);
    Put(w, 8, 290, y, Fmt("%d", int32_t(r.stop_hz)).s, c);
    Put(w, 8, 490, y, r.enabled == 1 ? "On" : "Off", c);
  }
}

// The readings of the manual tuning page: what each L or C step does.
void DrawManualReadings(works* w) {
  const double fwd = w->amp.pFwd_w.load(), swr = w->amp.swr.load();
  const bool stale = ReadingsStale(w);
  char power[24], ratio[16];
  if (stale) std::snprintf(power, sizeof power, "--");
  else FormatPowerValue(w, fwd, power, sizeof power);
  if (stale || !SwrKnown(fwd)) std::snprintf(ratio, sizeof ratio, "--");
  else std::snprintf(ratio, sizeof ratio, "%02.02f", swr);
  Put(w, 8, 5, 350, Fmt("Manual tune:  FWD %s   SWR %s", power, ratio).s, kLight);
}

// Notice line, the seven state boxes, temperatures and supply.
void DrawStatusStrip(works* w) {
  // a. Debug or notice line.
  const std::string notice = NoticeNow(w);
  if (!notice.empty()) {
    Put(w, 8, 5, 350, notice.c_str(), kLight);
  } else if (w->set.EnableDebug.load()) {
    Put(w, 8, 5, 350,
        Fmt("PW %04d FWD %04d REFL %04d SWR %03.02f (%X)", int(w->amp.rawIn.load()), int(w->amp.rawFwd.load()),
            int(w->amp.rawRefl.load()), w->amp.swr.load(), unsigned(w->monitor.reply[3].load()))
            .s,
        kYellow);
    char dbg[8];
    GetTunerDebugLabel(w, dbg);
    Put(w, 8, 500, 350,
        Fmt("freq %lu L%i,C%i,%s", (unsigned long)w->amp.measFreq_hz.load(), w->tuner.indL.load(),
            w->tuner.capC.load(), dbg)
            .s,
        kYellow);
  } else if (w->screen.keyFlags.load() & kKeyLongPending) {
    Put(w, 8, 5, 350, "Entering second function...", kLight);
  } else if (w->screen.keyFlags.load() & kKeyAtuNotSaved) {
    Put(w, 8, 5, 350, "ATU ByPass not saved!", kLight);
  } else if (w->screen.menuState.load() == kStManual) {
    DrawManualReadings(w);
  }

  // b. Seven framed boxes.
  static constexpr int kBoxes[7][2] = {{1, 110}, {115, 260}, {265, 400}, {405, 520},
                                       {525, 600}, {605, 710}, {715, 799}};
  for (const auto& b : kBoxes) DrawRect(w, b[0], 278, b[1], 303, kBoxGrey1.r, kBoxGrey1.g, kBoxGrey1.b);
  // Each text inside its box, clear of the right frame.
  auto boxed = [&](int box, int x, const char* text, Rgb c) { PutFit(w, 8, x, 298, kBoxes[box][1] - 2, text, c); };
  char iface[12];
  InterfaceName(w, iface);
  // A followed FT-817 that does not answer: its name in red.
  const bool silent = w->tables.modeWorkIdx.load() == kBankInterface817 && w->radio.catSilent.load() != 0;
  boxed(0, 10, iface, silent ? kRemoteRed : kBlue);
  boxed(1, 125, (w->amp.statusA.load() & 1) ? "Coax:RX+TX" : "  Coax:RTX", kBlue);
  const uint32_t f = w->amp.freq_hz.load();
  char band[8];
  if (f >= 26000000u && f <= 28000000u)
    boxed(2, 275, "NOPA", kBlue);
  else if (BandNameFor(w, f, band))
    boxed(2, 275, Fmt("Band:%s", band).s, kBlue);
  else
    boxed(2, 275, "Band:---", kBlue);
  if (StandBy(w))
    boxed(3, 415, "Att StBy", kBlue);
  else
    boxed(3, 415, Fmt("Att %sdB", AttText(AttShown(w))).s, kBlue);
  boxed(4, 535, Fmt("Ant %d", w->amp.selAntenna.load() + 1).s, kBlue);
  boxed(5, 615, w->tuner.tuneBypass.load() ? "Atu: Bpy" : "Atu: On", kBlue);
  if (w->remote.started.load() == 1)
    boxed(6, 725, "Remote", w->remote.error.load() ? kRemoteRed : kBlue);
  else
    boxed(6, 725, "Local", kBlue);

  // c. Temperatures and supply.
  DrawRect(w, 1, 307, 400, 332, kBoxGrey2.r, kBoxGrey2.g, kBoxGrey2.b);
  DrawRect(w, 405, 307, 799, 332, kBoxGrey2.r, kBoxGrey2.g, kBoxGrey2.b);
  // The two lines of the last pass, on the refresh thread: formatted again only when a value changed.
  thread_local TextMemo<96> tempText, supplyText;
  const bool fahr = Fahrenheit(w);
  double t1 = w->amp.temp1_c.load(), t2 = w->amp.temp2_c.load();
  if (fahr) t1 = ConversionCelsius_to_Fahrenheit(t1), t2 = ConversionCelsius_to_Fahrenheit(t2);
  const bool hot1 = w->alarms.tempAlarm[kErrTemp1Alarm].load() != 0;
  const bool hot2 = w->alarms.tempAlarm[kErrTemp2Alarm].load() != 0;
  // Readings the controller has not confirmed for a while are not shown as current.
  const bool stale = ReadingsStale(w);
  if (stale) {
    PutFit(w, 8, 10, 327, 397,
           fahr ? "PA Temp1: --.-\u00b0F      Temp2: --.-\u00b0F" : "PA Temp1: --.-\u00b0C      Temp2: --.-\u00b0C",
           hot1 || hot2 ? kAlarmRed : kGreen);
  } else if (!hot1 && !hot2) {
    PutFit(w, 8, 10, 327, 397,
           fahr ? MemoFormat(tempText, "PA Temp1: %04.01f\u00b0F      Temp2: %04.01f\u00b0F", t1, t2)
                : MemoFormat(tempText, "PA Temp1: %04.01f\u00b0C      Temp2: %04.01f\u00b0C", t1, t2),
           kGreen);
  } else {
    // A sensor in alarm: its half of the line in the alarm colour, each half
    // where it stands in the one-line form, in the size the whole line fits.
    const char* unit = fahr ? "\u00b0F" : "\u00b0C";
    const Fmt first("PA Temp1: %04.01f%s      ", t1, unit);
    const Fmt second("Temp2: %04.01f%s", t2, unit);
    const int slot = TTFFitSlot(8, (std::string(first.s) + second.s).c_str(), 397 - 10);
    Put(w, slot, 10, 327, first.s, hot1 ? kAlarmRed : kGreen);
    Put(w, slot, 10 + getStringSpace(slot, first.s), 327, second.s, hot2 ? kAlarmRed : kGreen);
  }
  const double volts = CalvTensVadcAmp(w, w->monitor.reply[3].load());
  if (stale)
    PutFit(w, 8, 415, 327, 796, "PA Voltage: -----       Current: --.-A", kGreen);
  else if (w->amp.variantPower.load() != '1' && volts > 20.0)
    PutFit(w, 8, 415, 327, 796, MemoFormat(supplyText, "PA Voltage: -----       Current: %04.01fA", CurrentAmps(w)),
           kGreen);
  else
    PutFit(w, 8, 415, 327, 796,
           MemoFormat(supplyText, "PA Voltage: %04.01fV       Current: %04.01fA", volts, CurrentAmps(w)), kGreen);
}

// "EU"/"USA" and "60W"/"120W" of the variant bytes; "" for any other value.
const char* RegionText(uint8_t v) { return v == '0' ? "EU" : v == '1' ? "USA" : ""; }
const char* PowerClassText(uint8_t v) { return v == '0' ? "60W" : v == '1' ? "120W" : ""; }

// An identity block of the controller as text (up to its first NUL, 32 bytes at most).
void IdentityText(works* w, int block, char out[33]) {
  uint8_t raw[32];
  AmpCopyIdentity(w, block, raw);
  std::memcpy(out, raw, 32);
  out[32] = '\0';
}

}  // namespace

void SetAttenuatorLabel(works* w) {
  if (w->screen.menuState.load() != kStWork) return;
  if (StandBy(w))
    SetKeloLabel(w, 0, 3, "  StBy");
  else
    SetKeloLabel(w, 0, 3, Fmt("  %sdB", AttText(AttShown(w))).s);
}

void SetModeWorkLabel(works* w) {
  if (w->screen.menuState.load() != kStWork) return;
  SetKeloLabel(w, 0, 1, Fmt("BANK%i", w->tables.bank.load()).s);
}

void LabelByPassATU(works* w) {
  if (w->screen.menuState.load() != kStTune) return;
  SetKeloLabel(w, 3, 9, w->tuner.tuneBypass.load() ? "   Byp" : "   On");
}

void LabelSAVEATU(works* w) {
  if (w->screen.menuState.load() != kStSaveTune) return;
  SetKeloLabel(w, 8, 3, Fmt("   %i", w->screen.saveTuneBank.load()).s);
  SetKeloLabel(w, 8, 5, Fmt("     %i", w->screen.saveTuneAnt.load() + 1).s);
}

void LblCOPY(works* w) {
  if (w->screen.menuState.load() != kStCopyBank) return;
  SetKeloLabel(w, 10, 3, Fmt("    %i", w->screen.copyOrigin.load()).s);
  SetKeloLabel(w, 10, 5, Fmt("    %i", w->screen.copyDest.load()).s);
}

void LblRESET(works* w) {
  if (w->screen.menuState.load() != kStResetBank) return;
  const int b = w->screen.resetBank.load();
  if (b == w->tables.maxBank.load())
    SetKeloLabel(w, 11, 3, "  ALL");
  else
    SetKeloLabel(w, 11, 3, Fmt("    %i", b).s);
}

void LblMenuAntenna(works* w) {
  if (w->screen.menuState.load() != kStBank) return;
  char name[kKeloLabelLen];
  GetKeloLabel(w, kStBank, kLblInterface, name);
  GetLblInterface(w->tables.modeWorkIdx.load(), name, sizeof name);
  SetKeloLabel(w, kStBank, kLblInterface, name);
}

void LoadButtons(works* w, TransceiverParams params) {
  if (!w || !w->fb) return;
  ScreenState& s = w->screen;
  s.texts.count = 0;
  const int st = s.menuState.load();

  // 1. Key bar.
  for (const KeyBox& k : kKeys) Fill(w, k.fill0, kBarTop, k.fill1, kBarBottom, kBarGrey);
  // 2. Long-press marks.
  const KeloMenuEntry marks = CopyKeloEntry(w, st);
  if (marks.longMarks & kMarkKey1) Fill(w, 2, 478, 127, 479, kOrange);
  if (marks.longMarks & kMarkKey6) Fill(w, 667, 478, 796, 479, kOrange);
  // 3. Frames.
  for (const KeyBox& k : kKeys) HLine(w, k.top0, kBarTop, k.top1, kFrameGrey);
  for (int x : kFrameX) VLine(w, x, kBarTop, kBarBottom, kFrameGrey);

  // 4. Tune menu: state of the tuning.
  if (st == 3) {
    const char* t = NoTuner(w) ? "NotInst" : w->tuner.tuneStatus.load() == kTuneIdle ? "   Off" : "    On";
    SetKeloLabel(w, 3, 7, t);
  }
  // 5. Work screen labels.
  if (st == 0) {
    SetKeloLabel(w, kStWork, kLblAntenna, Fmt("     %d", w->amp.selAntenna.load() + 1).s);
    SetAttenuatorLabel(w);
    SetModeWorkLabel(w);
    SetKeloLabel(w, 0, 11, Fmt("    %d", s.workScreen.load()).s);
  }
  // 6. The other label writers.
  LblCOPY(w);
  LblRESET(w);
  LabelSAVEATU(w);
  ImpostaLblManuale(w);
  LabelByPassATU(w);
  LblMenuAntenna(w);

  const KeloMenuEntry e = CopyKeloEntry(w, st);
  // 7. Key 1, or the error reset key (not on a page that key 1 alone leaves).
  if (VerifyError(w) && !KeyOneIsPageExit(w))
    DrawKeyLabel(w, "RESET", " Error ", kKeys[0].x1, kKeys[0].x2);
  else
    DrawKeyLabel(w, e.labels[0], e.labels[1], kKeys[0].x1, kKeys[0].x2);
  // 8. Keys 2 and 3: blank while editing a value without a cursor.
  const MenuItem* edited = GetMenuItem(w, MenuIndexNow(w), s.menuCursor[1].load());
  const bool hideArrows = st == 2 && (!edited || edited->cursor == 0);
  for (int k = 1; k <= 2; ++k) {
    if (hideArrows)
      DrawKeyLabel(w, " ", " ", kKeys[k].x1, kKeys[k].x2);
    else
      DrawKeyLabel(w, e.labels[2 * k], e.labels[2 * k + 1], kKeys[k].x1, kKeys[k].x2);
  }
  // 9. Keys 4 and 5.
  for (int k = 3; k <= 4; ++k)
    DrawKeyLabel(w, e.labels[2 * k], e.labels[2 * k + 1], kKeys[k].x1, kKeys[k].x2);
  // 10. Key 6: blank on a display-only item of the menu list.
  if (st == 1 && edited && edited->kind == 1)
    DrawKeyLabel(w, " ", " ", 685, 715);
  else
    DrawKeyLabel(w, e.labels[10], e.labels[11], kKeys[5].x1, kKeys[5].x2);

  // 11. The rest of the layer.
  DrawParameters(w);
  DrawError(w);
  ViewStatusInfo(w, params);
  ViewStatusTX(w);

  std::lock_guard<std::mutex> lk(s.texts.mut);
  s.texts.building.resize(s.texts.count);
  s.texts.last.swap(s.texts.building);
  s.texts.count = 0;
  ++s.texts.frames;
}

void DrawParameters(works* w) {
  if (w->fatalLinkCode.load() > 0) return;
  const int st = w->screen.menuState.load();
  const uint8_t flags = w->screen.screenFlags.load();
  if (st == 1 || st == 2) {
    DrawMenuBand(w);
    const std::string notice = NoticeNow(w);
    if (!notice.empty()) Put(w, 8, 20, 400, notice.c_str(), kLight);
  }
  else if (w->screen.serviceFlags.load() & kSvcFwRunning)
    Put(w, 8, 100, 400, "FW UPDATE: please update fw with FlashMagic and then Reset HW", kLight);
  else if (flags & kScrBankMenu)
    DrawBankTable(w);
  else if (flags & kScrFilterPage)
    DrawFilterPage(w);
  else if (flags == kScrInfoPage)
    return;
  else
    DrawStatusStrip(w);
}

void ViewStatusInfo(works* w, const TransceiverParams& params) {
  if (w->screen.screenFlags.load() != kScrInfoPage) return;
  // The page wakes the transceiver link, except for an FT-817 bank whose
  // follower may own the same port.
  if (SetupFlag(w, SP_XcvrLinkRun) == '0' && w->tables.modeWorkIdx.load() != kBankInterface817) {
    SetSetupFlag(w, SP_XcvrLinkRun, '1');
    StartThreadZOR(w);
  }
  const bool fahr = Fahrenheit(w);
  auto line = [&](int y, const char* label, const char* value) {
    if (label) PutFit(w, 8, 5, y, 176, label, kWhite);
    PutFit(w, 8, 180, y, 796, value, kWhite);
  };
  char fw[16] = "";
  AmpCopyFwVersion(w, fw, sizeof fw);
  line(110, "VERSION", Fmt("SW ver. %s, FW ver. %s", w->version, fw).s);
  char id0[33], id1[33];
  IdentityText(w, 0, id0);
  IdentityText(w, 1, id1);
  line(132, "SN",
       Fmt("%s (%s), TYPE: %s, MAXPOWER: %s", id0, id1, RegionText(w->amp.variantRegion.load()),
           PowerClassText(w->amp.variantPower.load()))
           .s);
  if (ReadingsStale(w))
    line(154, "POWER", "FWD:--, RFL:-- , PW:--, SWR:--");
  else
    line(154, "POWER",
         Fmt("FWD:%02.01f, RFL:%02.01f , PW:%02.01f, SWR:%02.01f", w->amp.pFwd_w.load(), w->amp.pRefl_w.load(),
             w->amp.pIn_w.load(), w->amp.swr.load())
             .s);
  const long freq = SetupFlag(w, SP_XcvrLinkRun) == '1' ? long(w->amp.freq_hz.load()) : long(w->amp.measFreq_hz.load());
  line(176, "FREQUENCY", Fmt("%ldHz(%ld)", freq, long(params.activeFreq)).s);
  const double t1 = w->amp.temp1_c.load(), t2 = w->amp.temp2_c.load();
  const double raw = w->amp.current_raw.load();
  if (fahr)
    line(198, "TEMPERATURE",
         Fmt("Current:%05.01fA (%05.01f), Tbrd:%04.02f\u00b0F, Thsk:%04.02f\u00b0F", CurrentAmps(w), raw,
             ConversionCelsius_to_Fahrenheit(t1), ConversionCelsius_to_Fahrenheit(t2))
             .s);
  else
    line(198, "TEMPERATURE",
         Fmt("Current:%05.01fA (%05.01f), Tbrd:%04.02f\u00b0C, Thsk:%04.02f\u00b0C", CurrentAmps(w), raw, t1, t2).s);
  // A processor temperature that my_temp has not given is unknown, not 0.
  const uint8_t known = w->meter.cpuTempKnown.load();
  auto proc = [&](uint8_t bit, double c) {
    if (!(known & bit)) return Fmt("--");
    return fahr ? Fmt("%4.01f", ConversionCelsius_to_Fahrenheit(c)) : Fmt("%2.01f", c);
  };
  const auto cpu = proc(kCpuTempKnown, w->meter.cpuTemp_c.load());
  const auto gpu = proc(kGpuTempKnown, w->meter.gpuTemp_c.load());
  const char* unit = fahr ? "\u00b0F" : "\u00b0C";
  line(220, nullptr, Fmt("CPU:%s%s, GPU:%s%s", cpu.s, unit, gpu.s, unit).s);
  const double sp = w->set.MaxTemperature.load();
  if (fahr)
    line(242, nullptr, Fmt("Set Point Alarm %4.01f\u00b0F", ConversionCelsius_to_Fahrenheit(sp)).s);
  else
    line(242, nullptr, Fmt("Set Point Alarm %04.02f\u00b0C", sp).s);
  char ip[32], mask[32], gw[32], dns[32];
  LanGetText(w, 0, ip);
  LanGetText(w, 1, mask);
  LanGetText(w, 2, gw);
  LanGetText(w, 3, dns);
  line(264, "LAN", Fmt("IP:%s, NetMask:%s ", ip, mask).s);
  line(286, nullptr, Fmt("Gateway:%s, DNS:%s ", gw, dns).s);
  line(308, "STATUS",
       Fmt("State 0x%02x 0x%02x,ES:%d,ER:%d", unsigned(w->amp.statusB.load()), unsigned(w->amp.statusC.load()),
           int(w->link.retryTotal.load()), int(w->link.abandonedTotal.load()))
           .s);
  line(330, nullptr, ExistError(w, kErrExtIo) ? "No EXT IO data" : "EXT IO connected");
  line(352, "AMPL",
       Fmt("ver. %x, V12: %02.01fV, V15: %02.01fV, Vamp: %02.01fV", unsigned(w->monitor.reply[0].load()),
           CalvTensVadcRail(w->monitor.reply[1].load()), CalvTensVadcRail(w->monitor.reply[2].load()),
           CalvTensVadcAmp(w, w->monitor.reply[3].load()))
           .s);
  // The remote link's certificate, for the operator to give the client as
  // its pin (public; the key itself is never shown).
  const std::string fp = TlsShownFingerprint(w);
  if (!fp.empty()) {
    Put(w, 8, 5, 374, "TLS", kWhite);
    PutFit(w, 6, 48, 374, 796, fp.c_str(), kWhite);  // the smaller face: all 32 bytes on one line
  }
  if (w->screen.menuState.load() == kStWork) {
    char clock[kDateTextLen];
    GetDataOra(w, clock, sizeof clock);
    Put(w, 8, 300, 400, clock, kWhite);
  }
}

void ViewStatusTX(works* w) {
  if (w->screen.screenFlags.load() == kScrInfoPage) return;
  // In stand-by the amplifier is out of the line: no TX, the mark says so.
  if (StandBy(w)) {
    const int ws = w->screen.workScreen.load();
    if (w->screen.screenFlags.load() != 0 || w->screen.menuState.load() > kStManual || ws < 1 || ws > 3) return;
    Fill(w, 375, 175, 429, 209, kBandGrey);
    Put(w, 8, 381, 200, "StBy", kWhite);
    return;
  }
  if (!(w->amp.statusB.load() & 0x01)) return;
  Fill(w, 375, 175, 429, 209, kTxRed);
  Put(w, 8, 390, 200, "TX", kWhite);
}

void DrawError(works* w) {
  if (w->screen.screenFlags.load() != 0) return;
  int active[kNumErrors];
  const int n = ErrorSnapshot(w, active, kNumErrors);
  if (n <= 0) return;
  const int first = n > 6 ? n - 6 : 0;
  for (int pos = first, k = 0; pos < n && k < 6; ++pos, ++k)
    DrawTastoErrore(w, kErrKeys[k][0], kErrKeys[k][1], pos);
}

void DrawTastoErrore(works* w, int xFrom, int xTo, int pos) {
  int active[kNumErrors];
  const int n = ErrorSnapshot(w, active, kNumErrors);
  if (pos < 0 || pos >= n) return;
  ErrorDescr d{};
  if (GetErrorDescr(w, active[pos], &d) != 0) return;
  d.label[kErrTextLen - 1] = '\0';
  d.text[kErrTextLen - 1] = '\0';
  Fill(w, xFrom, 370, xTo - 1, 414, (d.flags & kErrFlagRed) ? kAlarmRed : kOrange);
  VLine(w, xFrom, 370, 415, kWhite);
  VLine(w, xTo, 370, 415, kWhite);
  HLine(w, xFrom + 1, 370, xTo, kWhite);
  HLine(w, xFrom + 1, 415, xTo, kWhite);
  PutFit(w, 10, xFrom + 4, 390, xTo - 2, d.label, kLight);
  PutFit(w, 10, xFrom + 4, 410, xTo - 2, d.text, kLight);
}

void ShowNotice(works* w, const char* text) {
  ScreenState& s = w->screen;
  {
    std::lock_guard<std::mutex> lk(s.noticeMut);
    std::snprintf(s.noticeText, sizeof s.noticeText, "%s", text ? text : "");
  }
  s.noticeUntil_ms = clock_ms() + kNotice_ms;
  s.noticeChanges.fetch_add(1);
  ztrace("notice: %s\n", text ? text : "");
}

std::string NoticeNow(works* w) {
  ScreenState& s = w->screen;
  if (clock_ms() >= s.noticeUntil_ms.load()) return {};
  std::lock_guard<std::mutex> lk(s.noticeMut);
  return s.noticeText;
}

std::vector<DrawnText> ScreensLastTexts(works* w) {
  std::lock_guard<std::mutex> lk(w->screen.texts.mut);
  return w->screen.texts.last;
}

uint64_t ScreensFrameCount(works* w) {
  std::lock_guard<std::mutex> lk(w->screen.texts.mut);
  return w->screen.texts.frames;
}

bool ScreensHasText(works* w, const std::string& text, int x, int y) {
  std::lock_guard<std::mutex> lk(w->screen.texts.mut);
  for (const DrawnText& t : w->screen.texts.last)
    if (t.text == text && (x < 0 || t.x == x) && (y < 0 || t.y == y)) return true;
  return false;
}
