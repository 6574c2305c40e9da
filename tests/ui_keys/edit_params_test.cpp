// The setup menus edited through the key dispatch: minus, plus, cursor keys
// and confirm, what confirm stores, and the values read back after a restart.
#include <fstream>
#include <functional>
#include <sstream>

#include "alarms/errors.h"
#include "threads/threads.h"
#include "keys_fixture.h"
#include "platform/command.h"
#include "tables/band_table.h"
#include "radio/interface.h"
#include "tables/lan_settings.h"
#include "ui/edit_params.h"
#include "ui/keys.h"
#include "ui/screens.h"
#include "ui/menu.h"
#include "support/iq_source.h"

namespace {

// Keys of the edit state: 2 "<", 3 ">", 4 "-", 5 "+", 6 ENTER.
enum { L = 2, R = 3, M = 4, P = 5, E = 6 };

// Each test drives the real key dispatch: Edit places the menu cursor and the edit state directly,
// so no test has to walk there through the list, and Shown reads back the text the menu would
// display. Values are therefore checked as the operator sees them, as well as in the fields of w.
struct EditKeys : Keys {
  // One key on the menu in the edit state; its result (repeat asked).
  int Edit(int menu, int key) {
    // Cursor and state are set again on every call because a confirm leaves the edit state. A
    // sequence of Edit calls, on one menu or several, thus needs no navigation between the keys.
    w->screen.menuCursor[0] = menu;
    w->screen.menuCursor[1] = 0;
    w->screen.menuState = kStEdit;
    return Short(key);
  }
  // Takes the context as an argument so that the text of a second, restarted context can be
  // compared with that of the fixture's own w.
  std::string Shown(works* ctx, int menu) {
    char buf[kParamTextLen];
    LoadParameterMenu(ctx, buf, sizeof buf, menu, 0);
    return buf;
  }
  std::string Shown(int menu) { return Shown(w, menu); }
};

// One key press with both of its visible results. The steps of a case build on each other, so a
// wrong value at one step usually fails the later ones too.
struct Step {
  int key;
  const char* shown;  // the value the menu shows after the key
  int repeat;         // what the dispatch returns for it
};

// A menu with its starting condition and key sequence. The before function runs after the common
// defaults are set and may override them, for instance to start just below a limit.
struct MenuCase {
  const char* name;
  int menu;
  std::function<void(works*)> before;
  std::vector<Step> steps;
};

// For cases that start from the common defaults as they are.
void Nothing(works*) {}

// The setup file of a fresh unit.
std::string FreshSetup() {
  // Read from the source tree, not from the sandbox, so no test can alter the reference. A file
  // that can't be opened gives an empty string.
  std::ifstream in(std::string(ZJ_SOURCE_DIR) + "/tests/core/golden/setup_fresh.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fresh file with every value changed: flags flipped, numbers moved by
// one, texts lengthened.
std::string EveryValueChanged() {
  // Builds a setup file that shares no value with the fresh one, so a value that a reset forgets
  // shows up in a comparison of the whole file. Every line has to hold a ": " separator.
  std::stringstream in(FreshSetup()), out;
  std::string line;
  while (std::getline(in, line)) {
    // The value starts two characters after the colon: in "MAXbank: 20" the colon is at 7, k is 9
    // and v is "20", which becomes "19".
    const size_t k = line.find(": ") + 2;
    std::string v = line.substr(k);
    // A lone 0 or 1 is taken as a flag and flipped, so it stays within the two values a flag can
    // have.
    if (v == "0" || v == "1") v = v == "0" ? "1" : "0";
    else if (std::isdigit(static_cast<unsigned char>(v[0]))) v = std::to_string(std::stol(v) + (v == "0" ? 1 : -1));
    else v += "x";
    // The key and its separator are copied back unchanged, and only the value differs.
    out << line.substr(0, k) << v << "\n";
  }
  return out.str();
}

}  // namespace

// Steps each menu through its range without a confirm. Limits come in two kinds: some values wrap,
// as the banks from 2 to 20, others hold, as the frequency period at 9990.
TEST_F(EditKeys, EveryMenuStepsWrapsAndHoldsItsLimits) {
  const MenuCase cases[] = {
      {"banks at 2 and 20", kMenuMaxBank, [](works* w) { w->tables.maxBank = 2; },
       {{M, "20", 0}, {P, "2", 0}, {P, "3", 0}, {M, "2", 0}}},
      {"input sensitivity", kMenuFreqSens, Nothing, {{M, "FQ2", 0}, {P, "FQ1", 0}, {R, "FQ2", 0}}},
      {"period low end", kMenuFreqPeriod, Nothing, {{M, "10", 1}, {P, "20", 1}, {L, "20", 0}}},
      {"period high end", kMenuFreqPeriod, [](works* w) { w->set.FreqPeriodTime = 9980; },
       {{P, "9990", 1}, {P, "9990", 1}}},
      {"auto tune", kMenuAutoTune, Nothing, {{P, "On", 0}, {M, "Off", 0}}},
      {"tuning attenuator", kMenuAttTune, Nothing,
       {{P, "2dB", 0}, {M, "3dB", 0}, {P, "5dB", 0}, {P, "0dB", 0}}},
      {"target SWR 0 and 1.00", kMenuSwrTarget, Nothing,
       {{P, "1.00", 1}, {P, "1.01", 1}, {M, "1.00", 1}, {M, "0.00", 1}, {M, "0.00", 1}, {L, "0.00", 1}}},
      {"target SWR at 10", kMenuSwrTarget, [](works* w) { w->tuner.swrTarget = 9.99; },
       {{P, "10.00", 1}, {P, "10.00", 1}}},
      {"tuning timeout", kMenuTuneTimeout, Nothing,
       {{M, "25sec", 0}, {P, "20sec", 0}, {P, "15sec", 0}, {P, "10sec", 0}, {P, "5sec", 0}, {P, "25sec", 0}}},
      {"tuner installed", kMenuAtuInstalled, Nothing, {{P, "No", 0}, {M, "Yes", 0}}},
      {"remote by the spectrum flag", kMenuUseMode, [](works* w) { SetSetupFlag(w, SP_EnableFFT, '1'); },
       {{P, "Remote", 0}, {M, "Local", 0}}},
      {"IP octets and cursor", kMenuLanIp,
       [](works* w) {
         // The last octet starts at 255 so that the first plus wraps it to 0 with no carry into
         // the third octet. Left then moves to the third octet (1 to 0), and two rights go past
         // the last octet round to the first (192 to 191).
         const uint8_t a[4] = {192, 168, 1, 255};
         LanSetAddress(w, kLanIp, a);
       },
       {{P, "192.168.1.0", 0}, {L, "192.168.1.0", 0}, {M, "192.168.0.0", 0}, {R, "192.168.0.0", 0},
        {R, "192.168.0.0", 0}, {M, "191.168.0.0", 0}}},
      {"netmask", kMenuLanMask, Nothing, {{M, "0.0.0.255", 0}}},
      {"gateway", kMenuLanGateway, Nothing, {{P, "0.0.0.1", 0}}},
      {"name server", kMenuLanDns, Nothing, {{L, "0.0.0.0", 0}, {P, "0.0.1.0", 0}}},
      {"reference level", kMenuRefLev, Nothing, {{M, "-120", 0}, {P, "-110", 0}, {P, "-100", 0}}},
      {"reference position", kMenuRefPos, [](works* w) { SetPlotRef(w, -110, 9, 10); },
       {{P, "10", 0}, {P, "10", 0}, {M, "9", 0}}},
      {"reference position at 0", kMenuRefPos, [](works* w) { SetPlotRef(w, -110, 0, 10); }, {{M, "0", 0}}},
      {"point division up", kMenuPointDiv, [](works* w) { SetPlotRef(w, -110, 0, 1); },
       {{P, "2", 0}, {P, "5", 0}, {P, "10", 0}, {P, "20", 0}, {P, "20", 0}}},
      {"point division down", kMenuPointDiv, [](works* w) { SetPlotRef(w, -110, 0, 20); },
       {{M, "10", 0}, {M, "5", 0}, {M, "2", 0}, {M, "1", 0}, {M, "1", 0}}},
      {"plot offset", kMenuPlotOffset, Nothing, {{P, "0.10", 1}, {M, "0.00", 1}, {M, "-0.10", 1}, {L, "-0.10", 1}}},
      {"filter view", kMenuFilterView, Nothing, {{P, "ON", 0}, {M, "OFF", 0}}},
      {"date and time", kMenuDateTime, Nothing, {{P, "ON", 0}, {M, "OFF", 0}}},
      {"temperature unit", kMenuTempUnits, Nothing, {{P, "Fahrenheit", 0}, {M, "Celsius", 0}}},
      {"peak meter", kMenuPeakMeter, Nothing, {{P, "ON", 0}, {M, "OFF", 0}}},
      {"peak time low end", kMenuPeakTime, [](works* w) { w->meter.TimerPeakSec = 0; },
       {{M, "0", 1}, {P, "10", 1}}},
      {"peak time high end", kMenuPeakTime, [](works* w) { w->meter.TimerPeakSec = 4995; },
       {{P, "5000", 1}, {P, "5000", 1}}},
      {"set point 1", kMenuTempAlarm1, Nothing, {{P, "60.00", 1}, {M, "59.90", 1}, {R, "59.90", 1}}},
      {"set point 1 low end", kMenuTempAlarm1, [](works* w) { w->set.MaxTemperature = 20.0; },
       {{M, "20.00", 1}}},
      {"set point 2 held to the allowed maximum", kMenuTempAlarm2, Nothing, {{P, "60.00", 1}, {M, "59.90", 1}}},
      {"power unit", kMenuPowerUnits, Nothing, {{P, "dBm", 0}, {M, "Watt", 0}}},
      {"saver timeout", kMenuSaverTimeout, [](works* w) { w->set.SaveScreenIdx = 3; },
       {{P, "60min", 0}, {P, "5min", 0}, {M, "5min", 0}}},
      {"factory default choice", kMenuFactory, Nothing, {{P, "Set Default", 0}, {M, "No Default", 0}}},
      {"long press", kMenuLongPress, Nothing,
       {{M, "0.4 sec", 0}, {M, "0.3 sec", 0}, {M, "0.3 sec", 0}, {P, "0.4 sec", 0}}},
      {"long press high end", kMenuLongPress, [](works* w) { w->monitor.TIME_LONG_PRESS = 4.9; },
       {{P, "5.0 sec", 0}, {P, "5.0 sec", 0}}},
      {"hardware off", kMenuOffHw, Nothing, {{P, "OFF", 0}}},
      {"firmware update", kMenuFwUpdate, Nothing, {{P, "ON", 0}, {M, "OFF", 0}}},
      {"user-interface update", kMenuUiUpdate, Nothing, {{P, "ON", 0}, {R, "OFF", 0}}},
      {"remote service", kMenuRemoteService, Nothing, {{M, "ON", 0}, {P, "OFF", 0}}},
  };
  for (const MenuCase& c : cases) {
    // Every case gets its own context, so its starting values don't depend on the cases before it.
    // The helpers work on w, which is why w itself is redirected.
    TestContext fresh;
    w = fresh.get();
    InitMenuKelo(w);
    readSetup(w);
    // The upper limit for the temperature set points: plus at 60.00 has to stay at 60.00, and the
    // next minus gives 59.90.
    w->set.MaxTempAllowed = 60;
    // Reference level, position and division in that order. The plot cases count from these: one
    // minus on the level turns -110 into -120.
    SetPlotRef(w, -110, 0, 10);
    // The cursor call takes no context, so a fresh context can't be relied on to put the cursors
    // back. The address case, for one, ends with its cursor on the first octet.
    for (int k = 0; k < kLanItems; ++k) LanSetCursor(k, 3);
    // Runs last, so that a case's own values win over the defaults above.
    c.before(w);
    int n = 0;
    for (const Step& s : c.steps) {
      ++n;
      EXPECT_EQ(Edit(c.menu, s.key), s.repeat) << c.name << ", key " << n;
      EXPECT_EQ(Shown(c.menu), s.shown) << c.name << ", key " << n;
      // Neither a step nor a cursor key may leave the edit state; only the confirm does that.
      EXPECT_EQ(w->screen.menuState, kStEdit) << c.name;
    }
  }
  // The last fresh context ended with its loop pass, so w is pointed back at the fixture's own
  // context rather than left dangling.
  w = ctx.get();
}

// The sandbox's setup file is the only link between the two contexts, so a value that matches in
// the second one must have been written by the confirm and parsed again.
TEST_F(EditKeys, ConfirmedValuesAreReadBackAfterARestart) {
  struct Saved {
    int menu;
    std::vector<int> keys;  // before the confirm
  } const saved[] = {
      {kMenuMaxBank, {M, M}},       {kMenuFreqSens, {P}},      {kMenuFreqPeriod, {P, P, P}},
      {kMenuAutoTune, {P}},         {kMenuAttTune, {P, P}},    {kMenuSwrTarget, {P, P, P, P}},
      {kMenuTuneTimeout, {P, P}},   {kMenuAtuInstalled, {P}},  {kMenuPlotOffset, {P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P}},
      {kMenuDateTime, {P}},         {kMenuTempUnits, {P}},     {kMenuPeakMeter, {P}},
      {kMenuPeakTime, {M, M, M}},   {kMenuTempAlarm1, {M, M, M}}, {kMenuTempAlarm2, {M, M}},
      {kMenuPowerUnits, {P}},       {kMenuSaverTimeout, {P, P, P}}, {kMenuLongPress, {P, P, P}},
  };
  readSetup(w);
  std::vector<std::string> before;
  // The texts before any edit are kept in the order of the saved table, to be matched by index
  // further down.
  for (const Saved& s : saved) before.push_back(Shown(s.menu));
  for (const Saved& s : saved) {
    for (int key : s.keys) Edit(s.menu, key);
    Edit(s.menu, E);
    EXPECT_EQ(w->screen.menuState, kStMenuList);
  }
  TestContext restarted;
  readSetup(restarted.get());
  for (size_t i = 0; i < std::size(saved); ++i) {
    // Guards the comparison after it: keys that led back to the starting value would let the
    // restarted context agree even if nothing had been saved.
    EXPECT_NE(Shown(saved[i].menu), before[i]) << "menu " << saved[i].menu << " was not changed";
    EXPECT_EQ(Shown(restarted.get(), saved[i].menu), Shown(saved[i].menu)) << "menu " << saved[i].menu;
  }
  // Scaled values are stored rounded: 1.03 as 103 hundredths, 0.8 s as 8 tenths.
  const std::string file = sb.read(kSetupFile);
  // Four plus keys from 0.00 give 1.00, 1.01, 1.02 and 1.03, as the first plus jumps straight to
  // 1.00. The newline in the searched text keeps a longer number from matching.
  EXPECT_NE(file.find("SWRescAutoTune: 103\n"), std::string::npos) << file;
  EXPECT_NE(file.find("BTN_longpress_Time: 8\n"), std::string::npos);
  // Three minus keys take 60.0 down to 59.7, stored as 597 tenths.
  EXPECT_NE(file.find("MaxTemperature: 597\n"), std::string::npos);
  // Twenty steps of 0.10 make 2.00, stored as 20 tenths. Steps of 0.1 aren't exact in binary, so
  // the stored number depends on the rounding.
  EXPECT_NE(file.find("OffsetPlot: 20\n"), std::string::npos);
}

// The counterpart of the restart test: without a confirm the second context must still read the
// old values.
TEST_F(EditKeys, EditsStayInMemoryUntilConfirmed) {
  readSetup(w);
  Edit(kMenuMaxBank, M);
  Edit(kMenuPeakTime, P);
  TestContext restarted;
  readSetup(restarted.get());
  EXPECT_EQ(restarted->tables.maxBank, 20);
  EXPECT_EQ(restarted->meter.TimerPeakSec, 3000);
  // Shows that the key did take effect in memory, so the 20 read by the restarted context isn't
  // just an edit that never happened.
  EXPECT_EQ(w->tables.maxBank, 19);
}

// The sensitivity is edited but never confirmed itself; the confirm on the period menu sends one
// command for the sensor. Emptying the queue just before the confirm ties that command to it.
TEST_F(EditKeys, ConfirmOfTheFrequencySensorTellsTheController) {
  readSetup(w);
  Edit(kMenuFreqSens, P);
  Edit(kMenuFreqPeriod, P);
  Queued();
  Edit(kMenuFreqPeriod, E);
  EXPECT_EQ(Queued(), std::vector<int>{CMD_FS});
  EXPECT_EQ(Text(CMD_FS), "FS10002;");
}

// The toggle is checked on the raw byte, since the trace prints it in hex.
TEST_F(EditKeys, TheTunerInstalledToggleTracesTheByte) {
  LogCapture cap;
  Edit(kMenuAtuInstalled, P);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "----------> SAVE ATU: 0x80\n"));
  // 0x80 read as a signed byte is -128, so the tuner counts as installed here when the top bit is
  // set.
  EXPECT_LT(int8_t(w->tuner.enabled.load()), 0);
}

TEST_F(EditKeys, HardwareOffAsksTheBoardMonitorOnAnyKey) {
  for (int key : {M, E}) {
    // Cleared for each key, so the confirm has to set the request itself and can't pass on what
    // the minus key left behind.
    w->monitor.monitorCmd = kMonitorNone;
    Edit(kMenuOffHw, key);
    EXPECT_EQ(w->monitor.monitorCmd, kMonitorHwOff);
    EXPECT_EQ(NoticeNow(w), "OFF HW: switching the hardware off");  // said on the panel
  }
}

// Each entry is confirmed twice, first at "OFF" and then after a plus. The recorded machine
// commands and the controller queue are both checked, so an entry that used the wrong path would
// fail.
TEST_F(EditKeys, ServiceEntriesRunOnlyWhenChosenAndOnlyThroughTheRunner) {
  struct {
    int menu;
    const char* trace;
    const char* command;  // recorded machine command, nullptr none
    int queued;           // controller command, -1 none
  } const cases[] = {
      {kMenuFwUpdate, "Start AGGFW\n", nullptr, CMD_MR1},
      {kMenuUiUpdate, "Start AGG UI...\n", kUiUpdateCmd, -1},
      {kMenuRemoteService, "Start REMOTE SRV\n", "/opt/sshshell", -1},
  };
  for (const auto& c : cases) {
    // A new capture, an emptied command record and an emptied queue for each entry, or the traces
    // and commands of the previous one would spoil the checks for nothing.
    LogCapture cap;
    cmd_clear_recorded();
    Queued();
    Edit(c.menu, E);  // "OFF": nothing
    EXPECT_FALSE(cap.has(LOG_TRACE_STREAM, c.trace)) << c.menu;
    EXPECT_TRUE(cmd_recorded().empty()) << c.menu;
    EXPECT_TRUE(Queued().empty()) << c.menu;
    Edit(c.menu, P);
    Edit(c.menu, E);
    EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, c.trace)) << c.menu;
    // Comparing the whole list also catches a command that was run twice.
    if (c.command) EXPECT_EQ(cmd_recorded(), std::vector<std::string>{c.command}) << c.menu;
    else EXPECT_TRUE(cmd_recorded().empty()) << c.menu;
    if (c.queued >= 0) EXPECT_EQ(Queued(), std::vector<int>{c.queued}) << c.menu;
    else EXPECT_TRUE(Queued().empty()) << c.menu;
  }
}

// With both flags at '0' the step to remote is refused: the menu goes on showing "Local", and the
// error flag and all three error entries are set.
TEST_F(EditKeys, RemoteUseModeWithoutTheTransceiverRaisesItsErrors) {
  LogCapture cap;
  SetSetupFlag(w, SP_EnableFFT, '0');
  SetSetupFlag(w, SP_XcvrLinkRun, '0');
  Edit(kMenuUseMode, P);
  EXPECT_EQ(Shown(kMenuUseMode), "Local");
  EXPECT_EQ(w->remote.error, 1);
  for (int e : {kErrRemoteUsb, kErrAudio, kErrZorMode}) EXPECT_TRUE(ExistError(w, e)) << e;
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "j=0 i=1 enaser=0\n"));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "Remote ERROR!\n"));
}

TEST_F(EditKeys, ConfirmingTheUseModeStartsOrStopsRemoteOperation) {
  readSetup(w);
  IqSource iq(sb, w);  // the started IQ capture finds its stream and runs
  // Cleared first, so that the '1' found after the confirm must come from the confirm.
  SetSetupFlag(w, SP_WebSocket, '0');
  w->remote.started = 1;
  Edit(kMenuUseMode, E);
  EXPECT_EQ(SetupFlag(w, SP_WebSocket), '1');
  for (int p : {SP_EnableWrite, SP_EnableRead, SP_EnableCAT, SP_EnableFFT}) EXPECT_EQ(SetupFlag(w, p), '1') << p;
  // With started at 0 the same confirm key takes the other branch and clears the four flags it has
  // just set.
  w->remote.started = 0;
  Edit(kMenuUseMode, E);
  for (int p : {SP_EnableWrite, SP_EnableRead, SP_EnableCAT, SP_EnableFFT}) EXPECT_EQ(SetupFlag(w, p), '0') << p;
  // The remote threads it started end with their flags; the link server,
  // which has none, with the run.
  w->running = 0;
  // The join has to come before the end of the test, where the IQ source and then the fixture's
  // context are destroyed while the threads could still be using them.
  JoinAllThreads();
}

// The first plus selects ON and the confirm opens the page; the second plus goes back to OFF and
// the confirm closes it. The page is one bit in a set of flags, hence the mask.
TEST_F(EditKeys, TheFilterViewOpensAndClosesTheFilterPage) {
  Edit(kMenuFilterView, P);
  Edit(kMenuFilterView, E);
  EXPECT_EQ(w->screen.menuState, kStFilter);
  EXPECT_TRUE(w->screen.screenFlags & kScrFilterPage);
  Edit(kMenuFilterView, P);
  Edit(kMenuFilterView, E);
  EXPECT_EQ(w->screen.menuState, kStMenuList);
  EXPECT_FALSE(w->screen.screenFlags & kScrFilterPage);
}

// The bank file acts as a marker: it must survive a confirm made while the menu still shows "No
// Default".
TEST_F(EditKeys, FactoryDefaultDoesNothingUntilChosen) {
  sb.write("/opt/set/antenna.txt", "!Zor\n");
  Edit(kMenuFactory, E);
  EXPECT_TRUE(sb.exists("/opt/set/antenna.txt"));
}

// Sets up three kinds of state, namely bank files, setup values and run-time state, then checks
// that the reset clears the first, restores the second and leaves the third alone.
TEST_F(EditKeys, FactoryResetEmptiesTheBanksRestoresTheSetupAndKeepsTheRunTimeState) {
  readSetup(w);
  std::vector<std::string> files;
  // The first bank, one in the middle and the last of the twenty. Bank 0 has no suffix in its file
  // names, which b takes care of.
  for (int bank : {0, 5, 19}) {
    const std::string b = bank == 0 ? "" : "_b" + std::to_string(bank);
    files.push_back("/opt/set/antenna" + b + ".txt");
    for (int ant = 1; ant <= 3; ++ant) files.push_back("/opt/set/atu_ant" + std::to_string(ant) + b + ".txt");
  }
  for (const auto& f : files) sb.write(f.c_str(), f == "/opt/set/antenna_b5.txt" ? "!817\n" : "!Zor\n");
  sb.write("/opt/set/atu_ant1_b5.txt", "100 7000000 1 1 10 20\n");
  // Lower than the highest bank with files, so the reset has to remove the files of bank 19
  // although the unit is set to 8 banks.
  w->tables.maxBank = 8;
  w->tables.bank = 5;
  w->tuner.swrTarget = 2.5;
  w->set.TempMode = 1;
  LoadAllBankTable(w, 5);
  // Makes sure the "!817" header of bank 5 was really loaded, so that the generic interface found
  // afterwards is a change.
  ASSERT_EQ(w->tables.modeWorkIdx, 2);
  // Run-time state of the link, the connection and the threads.
  w->remote.connected = 1;
  w->amp.variantPower = '1';
  w->link.retryTotal = 9;
  SetSetupFlag(w, SP_XcvrLinkRun, '0');
  SetSetupFlag(w, SP_CatFollowerRun, '1');

  Edit(kMenuFactory, P);
  Edit(kMenuFactory, E);

  for (const auto& f : files) EXPECT_FALSE(sb.exists(f.c_str())) << f;
  // The choice falls back by itself, so a further confirm doesn't reset the unit a second time.
  EXPECT_EQ(Shown(kMenuFactory), "No Default");
  EXPECT_EQ(w->tables.maxBank, 20);
  EXPECT_EQ(w->tables.bank, 1);
  EXPECT_EQ(w->tables.modeWorkIdx, kBankInterfaceGeneric);
  EXPECT_DOUBLE_EQ(w->tuner.swrTarget, 0.0);
  EXPECT_EQ(w->set.TempMode, 0);
  // The defaults must also be in the file; otherwise the old values would return at the next
  // start.
  const std::string setup = sb.read(kSetupFile);
  EXPECT_NE(setup.find("MAXbank: 20\n"), std::string::npos);
  EXPECT_NE(setup.find("NumBanco: 1\n"), std::string::npos);
  EXPECT_EQ(w->remote.connected, 1);
  EXPECT_EQ(w->amp.variantPower, '1');
  EXPECT_EQ(w->link.retryTotal, 9);
  // The reloaded bank is generic now: its interface stops the follower.
  EXPECT_EQ(SetupFlag(w, SP_XcvrLinkRun), '0');
  EXPECT_EQ(SetupFlag(w, SP_CatFollowerRun), '0');
  EXPECT_EQ(w->amp.bandChangeMem, -1);
}

TEST_F(EditKeys, FactoryResetWritesTheFreshSetupWhateverWasSetBefore) {
  sb.write(kSetupFile, EveryValueChanged());
  readSetup(w);
  // Checks the precondition: reading the changed file must not already have put the fresh values
  // back.
  ASSERT_NE(sb.read(kSetupFile), FreshSetup());
  Edit(kMenuFactory, P);
  Edit(kMenuFactory, E);
  EXPECT_EQ(sb.read(kSetupFile), FreshSetup());
}

// From bank 1 the key leads to 2, 0 and 1. Their interfaces are 1 for "!Zor", 2 for "!817" and 0
// for bank 1, which has no file.
TEST_F(EditKeys, ThreeBanksWrapAndEachChangeIsSavedAndLoaded) {
  readSetup(w);
  w->tables.maxBank = 3;
  w->tables.bank = 1;
  sb.write("/opt/set/antenna.txt", "!817\n");
  sb.write("/opt/set/antenna_b2.txt", "!Zor\n");
  std::vector<int> banks, ifaces;
  for (int i = 0; i < 3; ++i) {
    // Any value other than -1 would do; it is set on each pass so that every bank change has to
    // reset it.
    w->amp.bandChangeMem = 7;
    Short(1);  // work screen: next bank
    banks.push_back(w->tables.bank);
    ifaces.push_back(w->tables.modeWorkIdx);
    EXPECT_EQ(w->amp.bandChangeMem, -1);
    TestContext restarted;
    readSetup(restarted.get());
    EXPECT_EQ(restarted->tables.bank, w->tables.bank.load());
  }
  EXPECT_EQ(banks, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(ifaces, (std::vector<int>{1, 2, 0}));
}

// Bank 7 with three banks goes to 0, not to the remainder of 8 by 3, which would be 2.
TEST_F(EditKeys, ABankBeyondALoweredNumberOfBanksWrapsToZero) {
  w->tables.maxBank = 3;
  w->tables.bank = 7;
  ChangeBanco(w);
  EXPECT_EQ(w->tables.bank, 0);
}

// Bank 1 has no file and starts as generic, so four presses run through the whole cycle and one
// step beyond, showing that it closes.
TEST_F(EditKeys, TheInterfaceKeyCyclesAndStoresTheInterfaceInTheBankFile) {
  w->tables.bank = 1;
  LoadAllBankTable(w, 1);
  w->screen.menuState = kStBank;
  const char* headers[] = {"!Zor\n", "!817\n", "!Gen\n", "!Zor\n"};
  for (const char* h : headers) {
    Queued();
    Short(2);
    // Each header is five characters with its newline, so the comparison covers just the first
    // line and ignores the band rows after it.
    EXPECT_EQ(sb.read("/opt/set/antenna_b1.txt").substr(0, 5), h);
    EXPECT_EQ(Queued().back(), CMD_GS_SET) << "the controller is told the interface";
  }
  EXPECT_EQ(w->tables.modeWorkIdx, kBankInterfaceZor);
}

TEST(ModifyIP, StepsTheOctetAtTheCursorAndWrapsTheCursor) {
  struct {
    int type, pos;
    uint8_t octet;     // at the cursor before
    int newPos;
    uint8_t newOctet;  // at the old cursor after
  } const cases[] = {
      {kEditLeft, 0, 7, 3, 7},    {kEditRight, 3, 7, 0, 7},   {kEditLeft, 2, 7, 1, 7},
      {kEditPlus, 1, 255, 1, 0},  {kEditMinus, 1, 0, 1, 255}, {kEditConfirm, 2, 7, 2, 7},
      {kEditPlus, 9, 4, 3, 4},  // a cursor out of range is taken as 3 (this octet untouched)
  };
  for (const auto& c : cases) {
    uint8_t a[4] = {1, 1, 1, 1};
    // An out-of-range cursor can't index the array, so the test watches octet 0 instead. For
    // position 9 it holds 4 and must still hold 4 afterwards.
    const int at = c.pos >= 0 && c.pos <= 3 ? c.pos : 0;
    a[at] = c.octet;
    EXPECT_EQ(ModifyIP(c.type, c.pos, a), c.newPos) << c.type << " " << c.pos;
    EXPECT_EQ(a[at], c.newOctet) << c.type << " " << c.pos;
  }
}

TEST_F(EditKeys, ConfirmOnANetworkMenuRewritesTheFileAndRestartsTheNetwork) {
  sb.write(kLanFile, "auto eth0\niface eth0 inet static\naddress 192.168.1.50\ngateway 192.168.1.1\n");
  ASSERT_EQ(ReadLanParam(w), 0);
  // Puts the cursor on the last octet, so the single plus turns the gateway's final 1 into 2.
  LanSetCursor(kLanGateway, 3);
  Edit(kMenuLanGateway, P);
  cmd_clear_recorded();
  Edit(kMenuLanGateway, E);
  EXPECT_EQ(w->screen.menuState, kStMenuList);
  // The whole file is compared, as the rewrite must change the gateway line and keep every other
  // line and their order.
  EXPECT_EQ(sb.read(kLanFile), "auto eth0\niface eth0 inet static\naddress 192.168.1.50\ngateway 192.168.1.2\n");
  EXPECT_EQ(cmd_recorded(), std::vector<std::string>{kLanRestartCmd});
}
