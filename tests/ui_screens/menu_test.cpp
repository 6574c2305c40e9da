// The menu model: label sets, the setup-menu catalogue, the value text of
// every setup menu and the interface names.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "core/startup.h"
#include "tables/lan_settings.h"
#include "ui/menu.h"
#include "support/context.h"

namespace {

// Checks the menu texts and tables that InitMenuKelo builds inside the works context, without
// drawing anything. SetUp builds them afresh for each test, which then reads them back through the
// getters or changes a setting and asks LoadParameterMenu for its text. The tests also pin down
// the limits: indexes just outside each table, texts longer than their field, and stored settings
// with no matching choice. The network cursors CntIP and CntGateway are globals outside the
// context, so they outlive a single test.
struct MenuModel : ::testing::Test {
  TestContext ctx;
  works* w = ctx.get();
  void SetUp() override {
    w->amp.cpPending = 0;
    InitMenuKelo(w);
  }
  // The buffer starts uninitialised, so this relies on GetKeloLabel writing a string even for a
  // state outside the table; Label(16, 0) below expects an empty one.
  std::string Label(int state, int l) {
    char out[kKeloLabelLen];
    GetKeloLabel(w, state, l, out);
    return out;
  }
};

TEST_F(MenuModel, LabelSetsHoldTheirStartTextsZeroPaddedAndMarks) {
  struct Cell {
    int state, label;
    const char* text;
  } cells[] = {
      {0, 0, "  MEM"},     {0, 1, "BANK 0"},  {0, 2, " IN-ATT"}, {0, 3, "0dB"},     {0, 10, "   VIEW "},
      {0, 11, " 1 "},      {1, 0, " BACK "},  {1, 4, "    UP"},  {1, 10, "  ENTER"}, {2, 2, " < "},
      {2, 6, "      - "}, {3, 8, "   ATU"},  {3, 9, "Off"},     {3, 10, "MANUAL"},  {3, 11, "Tune"},
      {4, 10, "STARTTX"},  {5, 8, " Retry"},  {5, 10, "Cancel"}, {6, 2, " INTERF"}, {7, 10, "SAVE"},
      {8, 3, "   0"},      {8, 5, "     1"}, {9, 4, "   RESET"}, {10, 11, "COPY"},  {11, 11, "RESET"},
      {12, 8, "Enable"},   {12, 10, "Disable"},
  };
  for (const Cell& c : cells) EXPECT_EQ(Label(c.state, c.label), c.text) << c.state << "/" << c.label;
  // Bit n marks key n + 1 as having a long press: 0x21 is bits 0 and 5, keys 1 and 6.
  EXPECT_EQ(w->screen.Kelomenu[0].longMarks, 0x21);
  EXPECT_EQ(w->screen.Kelomenu[4].longMarks, 0x01);
  for (int st : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(w->screen.Kelomenu[st].longMarks, 0) << st;
  // Bytes after each terminator are zero; entries 13 to 15 are all zero.
  const char* l = w->screen.Kelomenu[0].labels[0];
  for (int i = int(std::strlen(l)); i < kKeloLabelLen; ++i) EXPECT_EQ(l[i], 0);
  // Read as raw bytes so that every field of the three unused entries is covered, along with any
  // padding between them.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&w->screen.Kelomenu[13]);
  // ASSERT stops at the first non-zero byte instead of reporting each one.
  for (size_t i = 0; i < 3 * sizeof(KeloMenuEntry); ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST_F(MenuModel, CatalogueHasThirtyTwoMenusOfOneItem) {
  EXPECT_EQ(w->screen.menuCount.load(), 32);
  // The index is the place in the table, the number is what the operator sees, and the two part
  // ways: index 17 is menu 18, index 18 jumps to 50 and index 28 to 96. Code must not derive one
  // from the other by adding 1.
  struct Row {
    int idx, number;
    const char* title;
    const char* item;
  } rows[] = {{0, 1, "MAX BANK", " "},
              {5, 6, "AUTO TUNE", "Target SWR (0=Off)"},
              {8, 9, "ZOR JIB USE MODE", " "},
              {9, 10, "NETWORK LAN", "IP"},
              {12, 13, "NETWORK LAN", "DNS"},
              {17, 18, "FILTER SETTINGS", "View"},
              {18, 50, "VIEW SCREEN", "DateTime"},
              {21, 53, "PEAK POWER METER", "Release Time (ms)"},
              {22, 54, "1-TEMPERATURE ALARM", " SET POINT"},
              {25, 57, "SCREEN SAVER TIMEOUT", " "},
              {27, 59, "BUTTON TIME", "Long Press Time"},
              {28, 96, "OFF HW", " "},
              {31, 99, "REMOTE SERVICE", " "}};
  for (const Row& r : rows) {
    const MenuParEntry* m = GetMenuPar(w, r.idx);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->number, r.number);
    EXPECT_STREQ(m->title, r.title);
    EXPECT_STREQ(m->items[0].label, r.item);
  }
  EXPECT_EQ(std::strlen(GetMenuPar(w, 8)->title), 16u);
  // The longest title has 20 characters and is kept whole and terminated.
  EXPECT_STREQ(GetMenuPar(w, 25)->title, "SCREEN SAVER TIMEOUT");
  for (int i = 0; i < 32; ++i) {
    const MenuParEntry* m = GetMenuPar(w, i);
    EXPECT_EQ(m->itemCount, 1);
    EXPECT_EQ(m->items[0].kind, 0);
    // Only the four network address menus, 9 to 12, have a cursor, since their value is edited one
    // octet at a time.
    EXPECT_EQ(m->items[0].cursor, (i >= 9 && i <= 12) ? 1 : 0) << i;
  }
  // One past the end and one before the start must both give a null pointer, as must a second item
  // in a menu that has one.
  EXPECT_EQ(GetMenuPar(w, 32), nullptr);
  EXPECT_EQ(GetMenuPar(w, -1), nullptr);
  EXPECT_EQ(GetMenuItem(w, 0, 1), nullptr);
}

TEST_F(MenuModel, ErrorDescriptorsAreFilledOnceAndKeepARaisedLinkErrorText) {
  ErrorDescr d{};
  ASSERT_EQ(GetErrorDescr(w, 4, &d), 0);
  EXPECT_STREQ(d.label, "Comm");
  EXPECT_STREQ(d.text, "warn ");
  ASSERT_EQ(GetErrorDescr(w, 19, &d), 0);
  EXPECT_EQ(d.flags, 6);
  // The link thread runs before the menus are built: its error keeps its letters.
  AddErrore(w, kErrComm);
  // Error 4 was made active just above, so its text must survive the second InitMenuKelo. Error 15
  // gets a text without being raised, and must return to "---".
  SetErrorText(w, kErrComm, "Err FA");
  SetErrorText(w, kErrProtection, "REFL");  // not active: back to its start text
  InitMenuKelo(w);
  ASSERT_EQ(GetErrorDescr(w, 4, &d), 0);
  EXPECT_STREQ(d.text, "Err FA");
  ASSERT_EQ(GetErrorDescr(w, 15, &d), 0);
  EXPECT_STREQ(d.text, "---");
}

TEST_F(MenuModel, LabelWritesAreBoundedToTheField) {
  SetKeloLabel(w, 0, 1, "A LABEL FAR TOO LONG");
  // Eleven characters are kept and the terminator follows them inside the field.
  EXPECT_EQ(Label(0, 1), "A LABEL FAR");
  // States run from 0 to 15 and labels from 0 to 11, so each call is one past its limit.
  SetKeloLabel(w, 16, 0, "x");   // out of range: nothing
  SetKeloLabel(w, 0, 12, "x");
  EXPECT_EQ(Label(16, 0), "");
}

TEST_F(MenuModel, InterfaceNames) {
  char out[12] = "keep";
  GetLblInterface(0, out, sizeof out);
  EXPECT_STREQ(out, "Generic");
  GetLblInterface(1, out, sizeof out);
  EXPECT_STREQ(out, "ZIVOVE");
  GetLblInterface(2, out, sizeof out);
  EXPECT_STREQ(out, " FT-817");
  // The values on either side of the valid range 0 to 2. The name is not written at all, so the
  // caller's buffer must already hold something usable.
  for (int bad : {-1, 3}) {
    std::strcpy(out, "keep");
    GetLblInterface(bad, out, sizeof out);
    EXPECT_STREQ(out, "keep");
  }
}

// The value text of every setup menu, for the states that matter.
TEST_F(MenuModel, ValueTextOfEverySetupMenu) {
  struct Case {
    int menu;
    // Runs on the same context as the rows before it, so settings carry over from row to row and
    // each row has to set everything its own text depends on.
    std::function<void(works*)> set;
    const char* text;
  };
  // Out-of-range choices fall back to the first one: AttenuatorTune 9 reads "0dB",
  // AutoTuneMaxCicli 7 "25sec" and SaveScreenIdx -3 "5min". The "OFF" rows for serviceFlags set
  // the other three low bits, for example 0x0E for the menu that tests 0x01, so reading a wrong
  // bit shows up. For tuner.enabled a set low bit is not enough: 1 is "Yes", but 0x81 and -1 are
  // "No".
  const Case cases[] = {
      {0, [](works* w) { w->tables.maxBank = 20; }, "20"},
      {0, [](works* w) { w->tables.maxBank = 2; }, "2"},
      {1, [](works* w) { w->set.FreqSensIn = 0; }, "FQ1"},
      {1, [](works* w) { w->set.FreqSensIn = 1; }, "FQ2"},
      {2, [](works* w) { w->set.FreqPeriodTime = 10; }, "10"},
      {2, [](works* w) { w->set.FreqPeriodTime = 10000; }, "10000"},
      {3, [](works* w) { w->tuner.modeFlags = 1; }, "On"},
      {3, [](works* w) { w->tuner.modeFlags = 0x12; }, "Off"},
      {4, [](works* w) { w->set.AttenuatorTune = 0; }, "0dB"},
      {4, [](works* w) { w->set.AttenuatorTune = 3; }, "5dB"},
      {4, [](works* w) { w->set.AttenuatorTune = 9; }, "0dB"},  // out of range reads as step 0
      {5, [](works* w) { w->tuner.swrTarget = 0.0; }, "0.00"},
      {5, [](works* w) { w->tuner.swrTarget = 1.5; }, "1.50"},
      {6, [](works* w) { w->set.AutoTuneMaxCicli = 0; }, "25sec"},
      {6, [](works* w) { w->set.AutoTuneMaxCicli = 4; }, "5sec"},
      {6, [](works* w) { w->set.AutoTuneMaxCicli = 7; }, "25sec"},
      {7, [](works* w) { w->tuner.enabled = 1; }, "Yes"},
      {7, [](works* w) { w->tuner.enabled = 0x81; }, "No"},
      {7, [](works* w) { w->tuner.enabled = -1; }, "No"},
      {8, [](works* w) { w->remote.started = 1; }, "Remote"},
      {8, [](works* w) { w->remote.started = 0; }, "Local"},
      {9, [](works* w) { const uint8_t a[4] = {192, 168, 1, 10}; LanSetAddress(w, 0, a); }, "192.168.1.10"},
      {10, [](works* w) { const uint8_t a[4] = {255, 255, 255, 0}; LanSetAddress(w, 1, a); }, "255.255.255.0"},
      {11, [](works* w) { const uint8_t a[4] = {10, 0, 0, 1}; LanSetAddress(w, 2, a); }, "10.0.0.1"},
      {12, [](works* w) { const uint8_t a[4] = {8, 8, 4, 4}; LanSetAddress(w, 3, a); }, "8.8.4.4"},
      {13, [](works* w) { SetPlotRef(w, -110, 0, 10); }, "-110"},
      {14, [](works* w) { SetPlotRef(w, -110, 7, 10); }, "7"},
      {15, [](works* w) { SetPlotRef(w, -110, 0, 5); }, "5"},
      {16, [](works* w) { w->set.OffsetPlot = 0.0; }, "0.00"},
      {16, [](works* w) { w->set.OffsetPlot = -2.3; }, "-2.30"},
      {17, [](works* w) { w->screen.filterView = 1; }, "ON"},
      {17, [](works* w) { w->screen.filterView = 0; }, "OFF"},
      {18, [](works* w) { w->set.ViewTimeStr = 1; }, "ON"},
      {18, [](works* w) { w->set.ViewTimeStr = 0; }, "OFF"},
      {19, [](works* w) { w->set.TempMode = 0; }, "Celsius"},
      {19, [](works* w) { w->set.TempMode = 1; }, "Fahrenheit"},
      {20, [](works* w) { w->set.EnablePwrPeak = 1; }, "ON"},
      {20, [](works* w) { w->set.EnablePwrPeak = 0; }, "OFF"},
      {21, [](works* w) { w->meter.TimerPeakSec = 3000; }, "3000"},
      {22, [](works* w) { w->set.MaxTemperature = 60.0; }, "60.00"},
      {23, [](works* w) { w->set.MaxTemperature2 = 55.5; }, "55.50"},
      {24, [](works* w) { w->set.PowerUnits = 0; }, "Watt"},
      {24, [](works* w) { w->set.PowerUnits = 1; }, "dBm"},
      {25, [](works* w) { w->set.SaveScreenIdx = 0; }, "5min"},
      {25, [](works* w) { w->set.SaveScreenIdx = 4; }, "60min"},
      {25, [](works* w) { w->set.SaveScreenIdx = -3; }, "5min"},
      {26, [](works* w) { w->screen.factoryDefault = 0; }, "No Default"},
      {26, [](works* w) { w->screen.factoryDefault = 1; }, "Set Default"},
      {27, [](works* w) { w->monitor.TIME_LONG_PRESS = 0.5; }, "0.5 sec"},
      {27, [](works* w) { w->monitor.TIME_LONG_PRESS = 5.0; }, "5.0 sec"},
      {28, [](works*) {}, "OFF"},
      {29, [](works* w) { w->screen.serviceFlags = 0x01; }, "ON"},
      {29, [](works* w) { w->screen.serviceFlags = 0x0E; }, "OFF"},
      {30, [](works* w) { w->screen.serviceFlags = 0x08; }, "ON"},
      {30, [](works* w) { w->screen.serviceFlags = 0x07; }, "OFF"},
      {31, [](works* w) { w->screen.serviceFlags = 0x02; }, "ON"},
      {31, [](works* w) { w->screen.serviceFlags = 0x0D; }, "OFF"},
  };
  bool seen[kMenuCount] = {};
  for (const Case& c : cases) {
    c.set(w);
    // Refilled on each pass, so a call that writes nothing fails instead of passing on the text of
    // the row before.
    char out[kParamTextLen] = "garbage";
    LoadParameterMenu(w, out, sizeof out, c.menu, 0);
    EXPECT_STREQ(out, c.text) << "menu " << c.menu;
    seen[c.menu] = true;
  }
  // Makes the table complete by force: a menu added to the catalogue without a row here fails the
  // test.
  for (int m = 0; m < kMenuCount; ++m) EXPECT_TRUE(seen[m]) << "menu " << m << " has no case";

  char out[kParamTextLen] = "garbage";
  LoadParameterMenu(w, out, sizeof out, 32, 0);
  // Unlike GetLblInterface, an unknown menu number clears the destination.
  EXPECT_STREQ(out, "");
  // A small destination is cut, never overrun.
  char small[4];
  w->screen.factoryDefault = 1;
  LoadParameterMenu(w, small, sizeof small, 26, 0);
  // "Set Default" in four bytes leaves three characters and the terminator.
  EXPECT_STREQ(small, "Set");
}

TEST_F(MenuModel, NetworkMenusPointTheAddressDisplayAtTheirCursor) {
  // The two cursors differ, so an index left over from the IP menu would be caught when the
  // gateway menu is read.
  CntIP = 1;
  CntGateway = 0;
  char out[kParamTextLen];
  LoadParameterMenu(w, out, sizeof out, 9, 0);
  // Building the value text has a side effect: it selects the address, menu 9 giving 0 and menu 11
  // giving 2, and copies that address's cursor to lanIdx.
  EXPECT_EQ(w->screen.lanWhich.load(), 0);
  EXPECT_EQ(w->screen.lanIdx.load(), 1);
  LoadParameterMenu(w, out, sizeof out, 11, 0);
  EXPECT_EQ(w->screen.lanWhich.load(), 2);
  EXPECT_EQ(w->screen.lanIdx.load(), 0);
  // Puts the globals back for later tests. The checks above are EXPECT, not ASSERT, so this line
  // is reached even when one fails.
  CntIP = CntGateway = 3;
}

}  // namespace
