// Every text the menu layer draws, in every menu state, menu, page and error,
// with the longest values its fields hold, on the 60 W and 120 W units in
// degrees C and F: it stays inside its box and clear of the texts beside it,
// every glyph but a space leaves ink, no two letters overlap, and a space
// keeps a gap.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "core/save_warning.h"
#include "setup/setup.h"
#include "platform/clock.h"
#include "screen_fixture.h"
#include "tables/band_table.h"
#include "tables/lan_settings.h"
#include "ui/keys.h"

namespace {

// Ink of a text drawn alone: coverage per pixel of the rows around its baseline.
struct Ink {
  int x0 = INT_MAX, x1 = INT_MIN;  // first and last inked column (none: x0 > x1)
  std::vector<uint8_t> cov;        // 800 x kBand rows from the baseline - kAbove
  bool empty() const { return x0 > x1; }
};
constexpr int kAbove = 40, kBand = 56;  // the largest face's ascent and descent fit

Ink Draw(FrameBuffer* scratch, int slot, int x, int y, const std::string& text) {
  const int r0 = std::max(0, y - kAbove), r1 = std::min(scratch->height, y - kAbove + kBand);
  for (int r = r0; r < r1; ++r) std::memset(scratch->back + size_t(r) * scratch->lineBytes, 0, scratch->lineBytes);
  putString(slot, x, y, text.c_str(), 255, 255, 255, scratch);
  Ink ink;
  ink.cov.assign(size_t(scratch->width) * kBand, 0);
  for (int r = r0; r < r1; ++r)
    for (int c = 0; c < scratch->width; ++c) {
      const uint8_t a = scratch->back[size_t(r) * scratch->lineBytes + size_t(c) * 4 + 2];
      ink.cov[size_t(r - (y - kAbove)) * scratch->width + c] = a;
      if (a) ink.x0 = std::min(ink.x0, c), ink.x1 = std::max(ink.x1, c);
    }
  return ink;
}

// The framed boxes of the panel (inclusive frame lines) and the grey of
// their right frame: while a box is shown, a text whose baseline starts
// inside it must keep its ink inside it, off the frame.
struct Box {
  int x0, y0, x1, y1;
  uint8_t frame;
};
const std::vector<Box>& Boxes() {
  static const std::vector<Box> boxes = {
      // Key boxes, up to their frame lines.
      {0, 420, 130, 479, 120}, {133, 420, 263, 479, 120}, {266, 420, 396, 479, 120},
      {399, 420, 529, 479, 120}, {532, 420, 662, 479, 120}, {665, 420, 799, 479, 120},
      // Status strip.
      {1, 278, 110, 303, 200}, {115, 278, 260, 303, 200}, {265, 278, 400, 303, 200}, {405, 278, 520, 303, 200},
      {525, 278, 600, 303, 200}, {605, 278, 710, 303, 200}, {715, 278, 799, 303, 200},
      {1, 307, 400, 332, 100}, {405, 307, 799, 332, 100},
      // Error buttons.
      {5, 370, 130, 415, 255}, {133, 370, 263, 415, 255}, {266, 370, 396, 415, 255},
      {399, 370, 529, 415, 255}, {532, 370, 662, 415, 255}, {665, 370, 795, 415, 255},
      // The stand-by mark where "TX" stands.
      {375, 175, 429, 209, 80},
  };
  return boxes;
}

struct TextFit : ScreenFixture {
  FrameBuffer* scratch = fbCreateMemory(800, 480, 4);
  std::set<std::pair<int, std::string>> checkedGlyphs;
  std::vector<std::string> faults;

  void TearDown() override {
    fbFree(scratch);
    ScreenFixture::TearDown();
  }

  // The longest values the fields hold, on a unit of a power class and unit.
  void Extremes(bool big, bool fahrenheit) {
    // The longest version the field holds (7 characters and its end).
    std::snprintf(w->version, sizeof w->version, "%s", "9.99.99");
    {
      std::lock_guard<std::mutex> lk(w->amp.textMut);
      std::strcpy(w->amp.fwVersion, "FW9.99Z");
      // A long serial number and revision as the controller may report them.
      std::strcpy(reinterpret_cast<char*>(w->amp.identity[0]), "ZJ120-2026-00471100-A2B3");
      std::strcpy(reinterpret_cast<char*>(w->amp.identity[1]), "REV C2-10");
    }
    w->amp.variantRegion = '1';
    w->amp.variantPower = big ? '1' : '0';
    w->set.TempMode = fahrenheit ? 1 : 0;
    w->amp.temp1_c = 149.9;
    w->amp.temp2_c = 149.9;
    w->set.MaxTemperature = 149.9;
    w->set.MaxTemperature2 = 149.9;
    w->amp.current_raw = 4095.0;
    w->monitor.reply[0] = 0xFF;
    w->monitor.reply[1] = 255;
    w->monitor.reply[2] = 255;
    w->monitor.reply[3] = 255;
    w->amp.pFwd_w = 199.9;
    w->amp.pRefl_w = 99.9;
    w->amp.pIn_w = 99.9;
    w->amp.swr = 99.9;
    w->amp.statusB = 0xFF;
    w->amp.statusC = 0xFF;
    w->amp.measFreq_hz = 54000000;
    w->amp.freq_hz = 54000000;
    ctx.params.activeFreq = 54000000;
    w->link.retryTotal = 99999;
    w->link.abandonedTotal = 99999;
    w->meter.cpuTemp_c = 99.9;
    w->meter.gpuTemp_c = 99.9;
    w->meter.cpuTempKnown = 3;
    w->tables.maxBank = 20;
    w->tables.bank = 20;
    w->set.Attenuator = 3;
    w->amp.selAntenna = 2;
    w->tuner.tuneBypass = 1;
    w->tuner.indL = 511;
    w->tuner.capC = 511;
    InitTabAntenna(w, 0);
    for (int i = 0; i < 4; ++i) LanSetText(w, i, "255.255.255.255");
    SetSetupFlag(w, SP_XcvrLinkRun, '1');
  }

  // Checks the texts of the last composed layer; names the screen in faults.
  void Check(const std::string& screen) {
    const auto texts = ScreensLastTexts(w);
    std::map<int, std::vector<std::pair<const DrawnText*, Ink>>> byLine;
    for (const DrawnText& t : texts) {
      if (t.text.find_first_not_of(' ') == std::string::npos) continue;
      Ink ink = Draw(scratch, t.slot, t.x, t.y, t.text);
      const std::string what = screen + ": \"" + t.text + "\" (slot " + std::to_string(t.slot) + " at " +
                               std::to_string(t.x) + "," + std::to_string(t.y) + ")";
      if (ink.empty()) {
        faults.push_back(what + " leaves no ink");
        continue;
      }
      if (ink.x0 < 0 || ink.x1 > 798) faults.push_back(what + " leaves the screen");
      for (const Box& b : Boxes())
        if (At(b.x1, b.y0 + 2) == Px{b.frame, b.frame, b.frame} && t.x > b.x0 && t.x < b.x1 && t.y > b.y0 && t.y < b.y1 && (ink.x0 <= b.x0 || ink.x1 >= b.x1))
          faults.push_back(what + " leaves its box " + std::to_string(b.x0) + "-" + std::to_string(b.x1) +
                           ": ink " + std::to_string(ink.x0) + "-" + std::to_string(ink.x1));
      CheckGlyphs(what, t);
      byLine[t.y].push_back({&t, std::move(ink)});
    }
    // Texts on one baseline keep apart, unless one is drawn on from where
    // the other's advance ends (the pieces of one value).
    for (auto& [y, line] : byLine) {
      std::sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.first->x < b.first->x; });
      for (size_t i = 1; i < line.size(); ++i) {
        const DrawnText& a = *line[i - 1].first;
        const DrawnText& b = *line[i].first;
        if (a.x + getStringSpace(a.slot, a.text.c_str()) == b.x) continue;
        if (line[i].second.x0 - line[i - 1].second.x1 < 4)
          faults.push_back(screen + ": \"" + a.text + "\" runs into \"" + b.text + "\" at y " + std::to_string(y));
      }
    }
  }

  // Glyph by glyph: ink, no overlap with the letters before, gaps at spaces.
  void CheckGlyphs(const std::string& what, const DrawnText& t) {
    if (!checkedGlyphs.insert({t.slot, t.text}).second) return;
    const int x = 20, y = 200;
    const int space = getStringSpace(t.slot, " ");
    std::vector<size_t> starts;  // byte index of each character
    for (size_t i = 0; i < t.text.size(); ++i)
      if ((uint8_t(t.text[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(t.text.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
      const std::string ch = t.text.substr(starts[k], starts[k + 1] - starts[k]);
      if (ch == " ") continue;
      const std::string before = t.text.substr(0, starts[k]);
      const int pen = x + getStringSpace(t.slot, before.c_str());
      const Ink glyph = Draw(scratch, t.slot, pen, y, ch);
      if (glyph.empty()) {
        faults.push_back(what + ": '" + ch + "' leaves no ink");
        continue;
      }
      if (before.find_first_not_of(' ') == std::string::npos) continue;
      const Ink prior = Draw(scratch, t.slot, x, y, before);
      // Neighbours may share an edge pixel or an overhang's tip, not a stroke.
      int both = 0;
      for (size_t p = 0; p < glyph.cov.size(); ++p) both += glyph.cov[p] >= 128 && prior.cov[p] >= 128;
      if (both > 4) faults.push_back(what + ": '" + ch + "' is drawn over the letters before it");
      // After a space: the gap to the ink before it is at least most of a space.
      if (before.back() == ' ') {
        const std::string word = before.substr(0, before.find_last_not_of(' ') + 1);
        const Ink left = Draw(scratch, t.slot, x, y, word);
        if (glyph.x0 - left.x1 - 1 < space * 3 / 5)
          faults.push_back(what + ": the space before '" + ch + "' leaves a gap of " +
                           std::to_string(glyph.x0 - left.x1 - 1) + " px");
      }
    }
  }

  void ComposeAndCheck(const std::string& screen) {
    Compose();
    Check(screen);
  }
};

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < 40; ++i) s += "  " + v[i] + "\n";
  if (v.size() > 40) s += "  ... and " + std::to_string(v.size() - 40) + " more\n";
  return s;
}

TEST_F(TextFit, EveryTextFitsItsBoxAndEveryGlyphHasInk) {
  struct Variant {
    bool big, fahrenheit;
    const char* name;
  };
  for (const Variant v : {Variant{false, false, "60 W C"}, Variant{true, false, "120 W C"},
                          Variant{false, true, "60 W F"}, Variant{true, true, "120 W F"}}) {
    Extremes(v.big, v.fahrenheit);
    const std::string tag = std::string(" [") + v.name + "]";
    // Work screens, with notices, remote operation and every interface.
    for (int mode = 0; mode <= 2; ++mode) {
      w->tables.modeWorkIdx = mode;
      for (int ws = 1; ws <= 5; ++ws) {
        w->screen.workScreen = ws;
        w->remote.started = ws & 1;
        w->screen.keyFlags = ws == 2 ? kKeyLongPending : ws == 3 ? kKeyAtuNotSaved : 0;
        ComposeAndCheck("work screen " + std::to_string(ws) + " mode " + std::to_string(mode) + tag);
      }
    }
    w->screen.keyFlags = 0;
    // Every menu state's keys, with the bank and filter pages.
    for (int st = 0; st <= 12; ++st) {
      w->screen.menuState = st;
      w->screen.screenFlags = (st >= kStBank && st <= kStResetBank) ? kScrBankMenu : st == kStFilter ? kScrFilterPage : 0;
      w->tuner.tuneStatus = st == kStTune;
      ComposeAndCheck("menu state " + std::to_string(st) + tag);
    }
    // The menu list and the editing of every menu.
    w->screen.screenFlags = 0;
    for (int st = 1; st <= 2; ++st)
      for (int m = 0; m < kMenuCount; ++m) {
        w->screen.menuState = st;
        w->screen.menuCursor[0] = m;
        ComposeAndCheck((st == 1 ? "menu list at " : "editing menu ") + std::to_string(m + 1) + tag);
      }
    // The information page.
    w->screen.menuState = 0;
    w->screen.screenFlags = kScrInfoPage;
    ComposeAndCheck("information page" + tag);
    w->screen.screenFlags = 0;
  }
  // Every error and warning, six to a key bar.
  for (int first = 0; first < kNumErrors; first += 6) {
    VerifyWarningTemporaneiDopoResetBias(w);
    for (int n = 0; n < kNumErrors; ++n) DeleteErrore(w, n);
    for (int n = first; n < std::min(first + 6, kNumErrors); ++n) AddErrore(w, n);
    ComposeAndCheck("errors from " + std::to_string(first));
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " texts do not fit or lack ink:\n" << Join(faults);
}

// The texts of the states the link, the alarms, the keys and the file saves
// bring about, with the longest values, on every variant.
TEST_F(TextFit, TheTextsOfLinkAlarmKeyAndSaveStatesFit) {
  clock_use_manual(true);
  struct Variant {
    bool big, fahrenheit;
    const char* name;
  };
  for (const Variant v : {Variant{false, false, "60 W C"}, Variant{true, false, "120 W C"},
                          Variant{false, true, "60 W F"}, Variant{true, true, "120 W F"}}) {
    Extremes(v.big, v.fahrenheit);
    const std::string tag = std::string(" [") + v.name + "]";
    w->screen.menuState = 0;
    // Stand-by: the mark, the strip's and the attenuator key's texts.
    w->amp.bypassFlag = 1;
    for (int ws = 1; ws <= 3; ++ws) {
      w->screen.workScreen = ws;
      ComposeAndCheck("stand-by on work screen " + std::to_string(ws) + tag);
      EXPECT_TRUE(ScreensHasText(w, "StBy", 381, 200)) << ws << tag;
    }
    w->amp.bypassFlag = 0;
    w->screen.workScreen = 1;
    // Either sensor in alarm: the line in two halves, the step the controller answered.
    w->amp.attConfirmed = 3;
    for (const int alarm : {kErrTemp1Alarm, kErrTemp2Alarm}) {
      w->alarms.tempAlarm[alarm] = 1;
      ComposeAndCheck("temperature alarm " + std::to_string(alarm) + tag);
      w->alarms.tempAlarm[alarm] = 0;
    }
    // No reply for longer than the readings stay current: the dash texts.
    w->link.lastReply_ms = clock_ms();
    clock_advance_us((kReadingsStale_ms + 500) * 1000);
    w->alarms.tempAlarm[kErrTemp1Alarm] = 1;
    ComposeAndCheck("stale readings, an alarm running" + tag);
    w->alarms.tempAlarm[kErrTemp1Alarm] = 0;
    ComposeAndCheck("stale readings" + tag);
    EXPECT_TRUE(ScreensHasText(w, "PA Voltage: -----       Current: --.-A")) << tag;
    w->screen.menuState = kStManual;
    ComposeAndCheck("stale readings, manual tune" + tag);
    w->screen.menuState = 0;
    w->screen.screenFlags = kScrInfoPage;
    ComposeAndCheck("stale readings, information page" + tag);
    EXPECT_TRUE(ScreensHasText(w, "FWD:--, RFL:-- , PW:--, SWR:--")) << tag;
    w->screen.screenFlags = 0;
    w->link.lastReply_ms = -1;
    // The manual tune line with the longest values in dBm (in W with the menu states).
    w->set.PowerUnits = 1;
    w->screen.menuState = kStManual;
    ComposeAndCheck("manual tune in dBm" + tag);
    w->set.PowerUnits = 0;
    w->screen.menuState = 0;
  }
  // Every refused key's notice, on the strip's line and under the menu band.
  for (const char* notice : {"TUNE: no ATU installed", "TUNE: Auto Tune is Off", "TUNE: a tuning sequence runs",
                             "TUNE: ATU by-passed", "TUNE: not started", "OFF HW: switching the hardware off"})
    for (const int st : {int(kStWork), int(kStTune), int(kStEdit)}) {
      w->screen.menuState = st;
      ShowNotice(w, notice);
      ComposeAndCheck(std::string("notice \"") + notice + "\" in menu state " + std::to_string(st));
      EXPECT_TRUE(ScreensHasText(w, notice)) << st;
    }
  clock_advance_us(int64_t(kNotice_ms) * 1000);
  // The failed-save warning over the longest file names it is given.
  w->screen.menuState = 0;
  for (const char* path : {"/opt/set/atu_ant3_b19.txt", "/opt/set/antenna_b19.txt", "/etc/network/interfaces",
                           "/opt/set/a_very_long_table_name_b7.txt"}) {
    SaveWarningReport(w, path, false);
    ComposeAndCheck(std::string("save of ") + path + " failed");
    EXPECT_TRUE(ScreensHasText(w, "Save failed")) << path;
    SaveWarningReport(w, path, true);
  }
  clock_use_manual(false);
  EXPECT_TRUE(faults.empty()) << faults.size() << " texts do not fit or lack ink:\n" << Join(faults);
}

}  // namespace
