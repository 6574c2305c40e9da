/*
 * Holds the start-up texts of the soft keys and setup menus, loads them into the shared screen
 * state, and turns current settings into display text. InitMenuKelo fills the label sets, then the
 * menu rows, and finally rebuilds the error table; the accessors below work on what it left there.
 * Key labels are read and written under labelMut, and a change counter tells the drawing side that
 * something differs. Menu rows are found by position, and LoadParameterMenu formats the value
 * belonging to a position from the live settings. The plot reference values have a mutex of their
 * own.
 */
#include "ui/menu.h"

#include <cstdio>
#include <cstring>

#include "alarms/errors.h"
#include "state/works.h"
#include "tables/lan_settings.h"

// Indexed by AutoTuneMaxCicli, and the times fall as the index rises: 0 gives "25sec", 4 gives
// "5sec".
const char SWRTimeout[5][8] = {"25sec", "20sec", "15sec", "10sec", "5sec"};
// Runs parallel to SaveScreen below, so both must keep the same order and length: index 2 is
// "20min" here and 20 there.
const char SaveScreenVal[5][8] = {"5min", "10min", "20min", "30min", "60min"};
const int SaveScreen[5] = {5, 10, 20, 30, 60};
// The first four entries are attenuator steps without their unit; the fifth is the stand-by
// position, which takes no "dB".
const char AttVectStr[5][8] = {"0", "2", "3", "5", "StBy"};
const char MODEwork[3][8] = {"Generic", "ZIVOVE", " FT-817"};

namespace {

// Start-up label sets: per state, line 1 and line 2 of keys 1..6, then the marks.
struct KeloInit {
  // Flat list in pairs: the second line of key 3 is index 2*(3-1)+1 = 5, which on the work screen
  // is the antenna number "1".
  const char* labels[kKeloLabels];
  // Copied to longMarks. On the work screen it marks keys 1 and 6, the two whose long press opens
  // a page.
  uint8_t marks;
};

// A row's position is its menu state number, so a new state goes at its own index; a row inserted
// in between would give every later state the wrong keys.
constexpr KeloInit kKeloInit[kKeloStatesUsed] = {
    /* 0 work screen */ {{"  MEM", "BANK 0", " IN-ATT", "0dB", "   ANT", "1", "  TUNE", " ", "   SET", " ",
                          "   VIEW ", " 1 "}, kMarkKey1 | kMarkKey6},
    /* 1 menu list */ {{" BACK ", " ", "  ", " ", "    UP", " ", "  DOWN", " ", " ", " ", "  ENTER", " "}, 0},
    /* 2 editing */ {{" ", " ", " < ", " ", "   > ", " ", "      - ", " ", "     + ", " ", "  ENTER", " "}, 0},
    /* 3 tune menu */ {{" BACK ", " ", " ", " ", " ", " ", "  TUNE", " ", "   ATU", "Off", "MANUAL", "Tune"}, 0},
    /* 4 manual tune */ {{"  SAVE", " ", " down L", " ", "   up L", " ", " down C", " ", "   up C", " ",
                          "STARTTX", " "}, kMarkKey1},
    /* 5 link error */ {{"  ", " ", "  ", " ", "    ", " ", "     ", " ", " Retry", " ", "Cancel", " "}, 0},
    /* 6 bank menu */ {{" BACK", " ", " INTERF", " ", "    UP", " ", "  DOWN", " ", "   UTIL", " ", " ENTER", " "}, 0},
    /* 7 band edit */ {{"BACK", " ", "  <", " ", "    >", " ", "  + ", " ", " - ", " ", "SAVE", " "}, 0},
    /* 8 save tune */ {{"  ESC", " ", "  BANK", "   0", "   ANT", "     1", " ", " ", " ", " ", "   SAVE", " "}, 0},
    /* 9 bank utils */ {{"BACK", " ", "  COPY", " ", "   RESET", " ", "  ", " ", " ", " ", " ", " "}, 0},
    /* 10 copy bank */ {{"BACK", " ", " ORIGIN", " ", "  DEST", " ", "  ", " ", " ", " ", " START", "COPY"}, 0},
    /* 11 reset bank */ {{"BACK", " ", " BANK", " ", "  ", " ", "  ", " ", " ", " ", " START", "RESET"}, 0},
    /* 12 filters */ {{" ESC", " ", "    UP", " ", "  DOWN", " ", " ", " ", "Enable", " ", "Disable", " "}, 0},
};

struct MenuInit {
  // The menu's own number, not its index: the numbering jumps from 18 to 50, so the row at
  // position 18 carries number 50. GetMenuPar takes the position.
  int number;
  const char* title;
  const char* item;
  // Set to 1 just for the four network address rows and passed on unchanged to the menu's item.
  uint8_t cursor;
};

constexpr MenuInit kMenuInit[kMenuCount] = {
    {1, "MAX BANK", " ", 0},
    {2, "FREQ", "Input Sens", 0},
    {3, "FREQ", "Period (ms)", 0},
    {4, "AUTO TUNE", "Enable ZOR Tune", 0},
    {5, "AUTO TUNE", "Force Attenuator", 0},
    {6, "AUTO TUNE", "Target SWR (0=Off)", 0},
    {7, "AUTO TUNE", "AutoTune Timeout", 0},
    {8, "AUTO TUNE", "ATU Installed", 0},
    {9, "ZOR JIB USE MODE", " ", 0},
    {10, "NETWORK LAN", "IP", 1},
    {11, "NETWORK LAN", "SUBNET", 1},
    {12, "NETWORK LAN", "GATEWAY", 1},
    {13, "NETWORK LAN", "DNS", 1},
    {14, "PLOT", "Ref Lev", 0},
    {15, "PLOT", "Ref Pos", 0},
    {16, "PLOT", "Point Div", 0},
    {17, "PLOT", "Offset", 0},
    {18, "FILTER SETTINGS", "View", 0},
    {50, "VIEW SCREEN", "DateTime", 0},
    {51, "TEMPERATURE UNITS", " ", 0},
    {52, "PEAK POWER METER", " ", 0},
    {53, "PEAK POWER METER", "Release Time (ms)", 0},
    {54, "1-TEMPERATURE ALARM", " SET POINT", 0},
    {55, "2-TEMPERATURE ALARM", " SET POINT", 0},
    {56, "SET POWER UNITS", " ", 0},
    {57, "SCREEN SAVER TIMEOUT", " ", 0},
    {58, "FACTORY DEFAULT", " ", 0},
    {59, "BUTTON TIME", "Long Press Time", 0},
    {96, "OFF HW", " ", 0},
    {97, "FW UPDATE", " ", 0},
    {98, "UI UPDATE", " ", 0},
    {99, "REMOTE SERVICE", " ", 0},
};

// Copies text into a field of size bytes, cut to fit, always terminated.
void CopyField(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  // A null source becomes an empty string, so a missing label shows as blank.
  std::snprintf(dst, size, "%s", src ? src : "");
}

// A table index read from a setting: out-of-range values read as 0.
int IndexIn(int v, int count) { return (v >= 0 && v < count) ? v : 0; }

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

// Puts back every start-up text, so labels written earlier through SetKeloLabel are lost and have
// to be written again afterwards.
void InitMenuKelo(works* w) {
  ScreenState& s = w->screen;
  {
    // The labels are filled with CopyField because SetKeloLabel takes this same non-recursive
    // mutex and would deadlock here. The block ends before the error calls, so they run without
    // the lock.
    std::lock_guard<std::mutex> lk(s.labelMut);
    // Besides blanking the states that have no start-up row, this zeroes the bytes behind each
    // terminator, which the full-width comparison in SetKeloLabel relies on.
    std::memset(s.Kelomenu, 0, sizeof(s.Kelomenu));
    for (int st = 0; st < kKeloStatesUsed; ++st) {
      for (int l = 0; l < kKeloLabels; ++l)
        CopyField(s.Kelomenu[st].labels[l], kKeloLabelLen, kKeloInit[st].labels[l]);
      s.Kelomenu[st].longMarks = kKeloInit[st].marks;
    }
    // One step stands for the whole batch of labels.
    s.labelChanges.fetch_add(1);
  }
  std::memset(s.menuPar, 0, sizeof(s.menuPar));
  for (int m = 0; m < kMenuCount; ++m) {
    MenuParEntry& e = s.menuPar[m];
    e.number = kMenuInit[m].number;
    CopyField(e.title, kMenuTitleLen, kMenuInit[m].title);
    CopyField(e.items[0].label, kMenuItemLabelLen, kMenuInit[m].item);
    // Kind 0 is what the menu list's ENTER key requires before it opens the editor.
    e.items[0].kind = 0;
    e.items[0].cursor = kMenuInit[m].cursor;
    // Each menu gets a single item, so GetMenuItem accepts only item index 0.
    e.itemCount = 1;
  }
  // Set after the rows are filled, since GetMenuPar checks its index against this count.
  s.menuCount = kMenuCount;
  // The link thread runs before the menus are built: an error 4 or 15 raised
  // meanwhile keeps the second line it was raised with, a failed save both.
  constexpr int kKept = 3;
  ErrorDescr keep[kKept]{};
  const int rewritten[kKept] = {kErrComm, kErrProtection, kErrSaveFailed};
  bool active[kKept];
  for (int i = 0; i < kKept; ++i) {
    // The tests run in this order, so keep[i] counts only if the error is up, its description was
    // read (result 0) and its second line is not empty.
    active[i] = ExistError(w, rewritten[i]) && GetErrorDescr(w, rewritten[i], &keep[i]) == 0 && keep[i].text[0];
  }
  // Has to stand between the two loops: the lines are read before the table is set up afresh and
  // put back after it.
  InitErrorTable(w);
  for (int i = 0; i < kKept; ++i)
    if (active[i]) SetErrorLines(w, rewritten[i], keep[i].label, keep[i].text);
}

// An index out of range is ignored, a null text blanks the label and a long one is cut.
void SetKeloLabel(works* w, int state, int label, const char* text) {
  if (state < 0 || state >= kKeloEntries || label < 0 || label >= kKeloLabels) return;
  std::lock_guard<std::mutex> lk(w->screen.labelMut);
  char* dst = w->screen.Kelomenu[state].labels[label];
  // Zero-filled so that the bytes after the terminator compare equal too; otherwise an unchanged
  // text could count as a change.
  char next[kKeloLabelLen]{};
  CopyField(next, kKeloLabelLen, text);
  // The screen is composed again only for a label that changed: the refresh
  // loop rewrites the same texts on every frame.
  if (std::memcmp(dst, next, kKeloLabelLen) == 0) return;
  std::memcpy(dst, next, kKeloLabelLen);
  w->screen.labelChanges.fetch_add(1);
}

// out is always left terminated, and empty for a bad index, so the caller can use it without a
// check.
void GetKeloLabel(works* w, int state, int label, char out[kKeloLabelLen]) {
  out[0] = '\0';
  if (state < 0 || state >= kKeloEntries || label < 0 || label >= kKeloLabels) return;
  std::lock_guard<std::mutex> lk(w->screen.labelMut);
  std::memcpy(out, w->screen.Kelomenu[state].labels[label], kKeloLabelLen);
  out[kKeloLabelLen - 1] = '\0';
}

// Copies labels and marks under a single lock, so they belong to the same moment, which separate
// GetKeloLabel calls could not promise. A bad state gives an entry of blanks.
KeloMenuEntry CopyKeloEntry(works* w, int state) {
  KeloMenuEntry e{};
  if (state < 0 || state >= kKeloEntries) return e;
  std::lock_guard<std::mutex> lk(w->screen.labelMut);
  e = w->screen.Kelomenu[state];
  for (auto& l : e.labels) l[kKeloLabelLen - 1] = '\0';
  return e;
}

// The pointer leads into the shared screen state: the caller must not free it, and gets null for a
// position outside the list.
const MenuParEntry* GetMenuPar(works* w, int menuIdx) {
  int count = w->screen.menuCount.load();
  if (count > kMenuCount) count = kMenuCount;
  if (menuIdx < 0 || menuIdx >= count) return nullptr;
  return &w->screen.menuPar[menuIdx];
}

const MenuItem* GetMenuItem(works* w, int menuIdx, int itemIdx) {
  const MenuParEntry* m = GetMenuPar(w, menuIdx);
  // The item count is checked as well as the array size, so slots that were never filled are not
  // handed out.
  if (!m || itemIdx < 0 || itemIdx >= kMenuItems || itemIdx >= m->itemCount) return nullptr;
  return &m->items[itemIdx];
}

void GetLblInterface(int iface, char* dest, size_t size) {
  // An unknown interface leaves dest untouched; write_interface_label depends on this, loading the
  // old label first so that it survives.
  if (iface < 0 || iface > 2 || !dest) return;
  CopyField(dest, size, MODEwork[iface]);
}

// A menu position without a case yields an empty string. The item index is unused, as each menu
// has one item.
void LoadParameterMenu(works* w, char* dest, size_t size, int menuIdx, int /*itemIdx*/) {
  if (!dest || size == 0) return;
  dest[0] = '\0';
  const SetupValues& v = w->set;
  switch (menuIdx) {
    case kMenuMaxBank:
      std::snprintf(dest, size, "%d", w->tables.maxBank.load());
      break;
    case kMenuFreqSens:
      CopyField(dest, size, v.FreqSensIn.load() == 0 ? "FQ1" : "FQ2");
      break;
    case kMenuFreqPeriod:
      std::snprintf(dest, size, "%d", v.FreqPeriodTime.load());
      break;
    case kMenuAutoTune:
      CopyField(dest, size, (w->tuner.modeFlags.load() & kTuneModeAuto) ? "On" : "Off");
      break;
    case kMenuAttTune:
      // The limit is 4, not 5, to keep "StBy" from being shown with a unit: a stored 3 reads
      // "5dB", a stored 4 falls back to "0dB".
      std::snprintf(dest, size, "%sdB", AttVectStr[IndexIn(v.AttenuatorTune.load(), 4)]);
      break;
    case kMenuSwrTarget:
      std::snprintf(dest, size, "%02.02f", w->tuner.swrTarget.load());
      break;
    case kMenuTuneTimeout:
      CopyField(dest, size, SWRTimeout[IndexIn(v.AutoTuneMaxCicli.load(), 5)]);
      break;
    case kMenuAtuInstalled:
      // The tuner-installed byte is signed: bit 7 set means no tuner.
      CopyField(dest, size, (w->tuner.enabled.load() & kTunerNone) ? "No" : "Yes");
      break;
    case kMenuUseMode:
      CopyField(dest, size, w->remote.started.load() == 1 ? "Remote" : "Local");
      break;
    case kMenuLanIp:
    case kMenuLanMask:
    case kMenuLanGateway:
    case kMenuLanDns: {
      // Counts from the IP menu as 0, so the four network positions must stay consecutive and in
      // the order LanGetAddress uses.
      int which = menuIdx - kMenuLanIp;
      uint8_t a[4];
      LanGetAddress(w, which, a);
      SplitAddrInv(dest, size, a);
      // Formatting a network address also records which one is shown and where its cursor stands,
      // so this call changes screen state for these four menus.
      w->screen.lanWhich = which;
      w->screen.lanIdx = LanCursor(which);
      break;
    }
    case kMenuRefLev:
      std::snprintf(dest, size, "%d", PlotRefLevel(w));
      break;
    case kMenuRefPos:
      std::snprintf(dest, size, "%d", PlotRefPos(w));
      break;
    case kMenuPointDiv:
      std::snprintf(dest, size, "%d", PlotPointDiv(w));
      break;
    case kMenuPlotOffset:
      std::snprintf(dest, size, "%3.02f", v.OffsetPlot.load());
      break;
    case kMenuFilterView:
      CopyField(dest, size, OnOff(w->screen.filterView.load() == 1));
      break;
    case kMenuDateTime:
      CopyField(dest, size, OnOff(v.ViewTimeStr.load() != 0));
      break;
    case kMenuTempUnits:
      CopyField(dest, size, v.TempMode.load() == 0 ? "Celsius" : "Fahrenheit");
      break;
    case kMenuPeakMeter:
      CopyField(dest, size, OnOff(v.EnablePwrPeak.load() != 0));
      break;
    case kMenuPeakTime:
      std::snprintf(dest, size, "%i", w->meter.TimerPeakSec.load());
      break;
    case kMenuTempAlarm1:
      std::snprintf(dest, size, "%02.02f", v.MaxTemperature.load());
      break;
    case kMenuTempAlarm2:
      std::snprintf(dest, size, "%02.02f", v.MaxTemperature2.load());
      break;
    case kMenuPowerUnits:
      CopyField(dest, size, v.PowerUnits.load() == 0 ? "Watt" : "dBm");
      break;
    case kMenuSaverTimeout:
      // Index 1 gives "10min"; a stored 9 is out of range and reads as "5min".
      CopyField(dest, size, SaveScreenVal[IndexIn(v.SaveScreenIdx.load(), 5)]);
      break;
    case kMenuFactory:
      CopyField(dest, size, w->screen.factoryDefault.load() == 1 ? "Set Default" : "No Default");
      break;
    case kMenuLongPress:
      std::snprintf(dest, size, "%01.01f sec", w->monitor.TIME_LONG_PRESS.load());
      break;
    case kMenuOffHw:
      CopyField(dest, size, "OFF");
      break;
    case kMenuFwUpdate:
      // The masked bit converts to bool, so any non-zero result reads "ON" whatever the bit's
      // position.
      CopyField(dest, size, OnOff(w->screen.serviceFlags.load() & kSvcFwUpdate));
      break;
    case kMenuUiUpdate:
      CopyField(dest, size, OnOff(w->screen.serviceFlags.load() & kSvcUiUpdate));
      break;
    case kMenuRemoteService:
      CopyField(dest, size, OnOff(w->screen.serviceFlags.load() & kSvcRemote));
      break;
    default:
      break;
  }
}

// Each of the three readers locks separately, so values from successive calls may lie on either
// side of a SetPlotRef.
int PlotRefLevel(works* w) {
  std::lock_guard<std::mutex> lk(w->meter.plotRef.mut);
  return w->meter.plotRef.refLevel;
}

int PlotRefPos(works* w) {
  std::lock_guard<std::mutex> lk(w->meter.plotRef.mut);
  return w->meter.plotRef.refPos;
}

int PlotPointDiv(works* w) {
  std::lock_guard<std::mutex> lk(w->meter.plotRef.mut);
  return w->meter.plotRef.pointDiv;
}

// Replaces all three values under one lock; to change one, pass the current values of the others.
// The readers above must not be called while the lock is held, as it is not recursive.
void SetPlotRef(works* w, int refLevel, int refPos, int pointDiv) {
  PlotRef& p = w->meter.plotRef;
  std::lock_guard<std::mutex> lk(p.mut);
  p.refLevel = refLevel;
  p.refPos = refPos;
  p.pointDiv = pointDiv;
}
