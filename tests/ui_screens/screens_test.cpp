// The menu layer over the panel pictures: key bar, labels, menu band, network
// editor, information page, error keys, link-error screen, status strip and
// tables. Each named screen is saved under shots/ui_screens for looking at.
#include <atomic>
#include <cstring>
#include <thread>

#include "tables/band_table.h"
#include "tables/filter_table.h"
#include "setup/setup.h"
#include "core/startup.h"
#include "amp/readings.h"
#include "meter/refresh.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "screen_fixture.h"
#include "tables/lan_settings.h"
#include "tuner/tune_word.h"

namespace {

constexpr ScreenFixture::Px kBarGrey{40, 40, 40}, kBandGrey{80, 80, 80}, kFrameGrey{120, 120, 120},
    kOrange{250, 150, 0}, kWhite{255, 255, 255}, kLight{250, 250, 250}, kAlarmRed{255, 30, 0},
    kBoxGrey1{200, 200, 200}, kBoxGrey2{100, 100, 100};

bool SameColour(const DrawnText* t, ScreenFixture::Px c) {
  return t && t->r == c.r && t->g == c.g && t->b == c.b;
}

using Screens = ScreenFixture;

TEST_F(Screens, KeyBarBoxesFramesAndLongPressMarks) {
  Background("img1");
  Compose();
  Save("work_screen_keys");
  // Fill of every box, the gaps between boxes keep the picture's pixels.
  const int fills[6][2] = {{0, 129}, {133, 262}, {266, 395}, {399, 528}, {532, 661}, {665, 798}};
  for (const auto& f : fills) {
    EXPECT_EQ(At(f[0], 450), kBarGrey) << f[0];
    EXPECT_EQ(At(f[1], 421), kBarGrey) << f[1];
  }
  for (int x : {130, 263, 396, 529, 662, 799}) {
    EXPECT_EQ(At(x, 420), kFrameGrey) << x;
    EXPECT_EQ(At(x, 479), kFrameGrey) << x;
  }
  EXPECT_EQ(At(1, 420), kFrameGrey);
  EXPECT_EQ(At(0, 420), kBarGrey);  // key 1's frame row starts at x 1
  EXPECT_EQ(At(529, 420), kFrameGrey);
  // State 0 marks keys 1 and 6 as having a long press.
  for (int y : {478, 479}) {
    EXPECT_EQ(At(2, y), kOrange);
    EXPECT_EQ(At(127, y), kOrange);
    EXPECT_EQ(At(667, y), kOrange);
    EXPECT_EQ(At(796, y), kOrange);
  }
  EXPECT_EQ(At(128, 479), kBarGrey);
  EXPECT_EQ(At(300, 479), kBarGrey);
  // The menu list has none.
  w->screen.menuState = 1;
  Compose();
  EXPECT_EQ(At(2, 479), kBarGrey);
  EXPECT_EQ(At(796, 479), kBarGrey);
}

TEST_F(Screens, WorkScreenLabelsAreWrittenAtRunTime) {
  w->tables.bank = 3;
  w->amp.selAntenna = 2;
  w->amp.bypassFlag = 0;
  w->set.Attenuator = 2;
  w->screen.workScreen = 4;
  Background("img1");
  Compose();
  const auto t = ScreensLastTexts(w);
  struct Want {
    const char* text;
    int x, y;
  } wants[] = {{"  MEM", 20, 445}, {"BANK3", 30, 472}, {" IN-ATT", 143, 445}, {"  3dB", 153, 472},
               {"   ANT", 276, 445}, {"     3", 286, 472}, {"  TUNE", 409, 445}, {"   SET", 542, 445},
               {"   VIEW ", 675, 445}, {"    4", 695, 472}};
  for (const Want& x : wants) {
    const DrawnText* d = Find(t, x.text);
    ASSERT_NE(d, nullptr) << x.text;
    EXPECT_EQ(d->x, x.x) << x.text;
    EXPECT_EQ(d->y, x.y) << x.text;
    EXPECT_TRUE(SameColour(d, kOrange)) << x.text;
    EXPECT_EQ(d->slot, x.y == 445 ? 0 : 1) << x.text;
  }
  // Stand-by replaces the attenuator step.
  w->amp.bypassFlag = 1;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "  StBy", 153, 472));
}

TEST_F(Screens, LabelWritersActOnlyInTheirOwnState) {
  struct Case {
    int state;
    void (*writer)(works*);
    int label;
    const char* text;
  } cases[] = {
      {0, SetModeWorkLabel, 1, "BANK1"},  {0, SetAttenuatorLabel, 3, "  StBy"},
      {3, LabelByPassATU, 9, "   On"},    {8, LabelSAVEATU, 3, "   4"},
      {8, LabelSAVEATU, 5, "     3"},   {10, LblCOPY, 3, "    5"},
      {10, LblCOPY, 5, "    6"},      {11, LblRESET, 3, "    7"},
      {6, LblMenuAntenna, 3, "ZIVOVE"},
  };
  w->screen.saveTuneBank = 4;
  w->screen.saveTuneAnt = 2;
  w->screen.copyOrigin = 5;
  w->screen.copyDest = 6;
  w->screen.resetBank = 7;
  w->tables.modeWorkIdx = 1;
  for (const Case& c : cases) {
    char before[kKeloLabelLen], after[kKeloLabelLen];
    w->screen.menuState = (c.state + 1) % 13;  // another state: untouched
    GetKeloLabel(w, c.state, c.label, before);
    c.writer(w);
    GetKeloLabel(w, c.state, c.label, after);
    EXPECT_STREQ(after, before) << c.text;
    w->screen.menuState = c.state;
    c.writer(w);
    GetKeloLabel(w, c.state, c.label, after);
    EXPECT_STREQ(after, c.text);
  }
  // Reset of all banks, and a by-passed tuner.
  w->screen.menuState = 11;
  w->screen.resetBank = w->tables.maxBank.load();
  LblRESET(w);
  char l[kKeloLabelLen];
  GetKeloLabel(w, 11, 3, l);
  EXPECT_STREQ(l, "  ALL");
  w->screen.menuState = 3;
  w->tuner.tuneBypass = 1;
  LabelByPassATU(w);
  GetKeloLabel(w, 3, 9, l);
  EXPECT_STREQ(l, "   Byp");
}

TEST_F(Screens, TuneMenuShowsTheTuningState) {
  w->screen.menuState = 3;
  struct Case {
    int enabled, status;
    const char* text;
  } cases[] = {{0x80, 0, "NotInst"}, {1, 0, "   Off"}, {1, 1, "    On"}};
  Background("img1");
  for (const Case& c : cases) {
    w->tuner.enabled = c.enabled;
    w->tuner.tuneStatus = c.status;
    Compose();
    EXPECT_TRUE(ScreensHasText(w, c.text, 419, 472)) << c.text;
  }
}

// The setup menu list at menu 0: the previous line is the last menu.
TEST_F(Screens, MenuListAtTheFirstMenu) {
  w->screen.menuState = 1;
  w->tables.maxBank = 20;
  Background("img1");
  Compose();
  Save("menu_list_menu0");
  const auto t = ScreensLastTexts(w);
  const DrawnText* prevNum = Find(t, "99 -");
  ASSERT_NE(prevNum, nullptr);
  EXPECT_EQ(prevNum->x, 20);
  EXPECT_EQ(prevNum->y, 305);
  EXPECT_EQ(prevNum->slot, 1);
  EXPECT_TRUE(SameColour(prevNum, kOrange));
  const DrawnText* prevTitle = Find(t, "REMOTE SERVICE");
  ASSERT_NE(prevTitle, nullptr);
  EXPECT_EQ(prevTitle->x, 70);
  EXPECT_EQ(prevTitle->y, 305);
  const DrawnText* prevVal = Find(t, "OFF");
  ASSERT_NE(prevVal, nullptr);
  EXPECT_EQ(prevVal->slot, 11);
  EXPECT_EQ(prevVal->y, 305);
  EXPECT_EQ(prevVal->x + getStringSpace(11, "OFF"), 790);

  EXPECT_TRUE(ScreensHasText(w, "1 -", 20, 335));
  EXPECT_TRUE(ScreensHasText(w, "MAX BANK", 70, 335));
  const DrawnText* cur = Find(t, "20");
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(cur->slot, 0);
  EXPECT_TRUE(SameColour(cur, kWhite));
  EXPECT_EQ(cur->y, 335);
  EXPECT_EQ(cur->x + getStringSpace(0, "20"), 790);
  EXPECT_TRUE(SameColour(Find(t, "MAX BANK"), kWhite));
  EXPECT_EQ(Find(t, "MAX BANK")->slot, 7);

  EXPECT_TRUE(ScreensHasText(w, "2 -", 20, 360));
  EXPECT_TRUE(ScreensHasText(w, "FREQ", 70, 360));
  EXPECT_TRUE(ScreensHasText(w, "Input Sens", 350, 360));
  EXPECT_TRUE(ScreensHasText(w, "FQ1"));

  // The band: highlight between rows 311 and 339, bar grey elsewhere.
  EXPECT_EQ(At(798, 285), kBarGrey);
  EXPECT_EQ(At(798, 310), kBarGrey);
  EXPECT_EQ(At(798, 311), kBandGrey);
  EXPECT_EQ(At(1, 339), kBandGrey);
  EXPECT_EQ(At(798, 340), kBarGrey);
  EXPECT_EQ(At(798, 364), kBarGrey);
  // No status strip under the menu list.
  EXPECT_FALSE(ScreensHasText(w, "Local"));
  // Key labels of the list.
  EXPECT_TRUE(ScreensHasText(w, " BACK ", 20, 445));
  EXPECT_TRUE(ScreensHasText(w, "  ENTER", 675, 445));
}

TEST_F(Screens, MenuListWrapsAtTheLastMenuAndMovesDownOnTheInformationPage) {
  w->screen.menuState = 1;
  w->screen.menuCursor[0] = 31;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "98 -", 20, 305));
  EXPECT_TRUE(ScreensHasText(w, "99 -", 20, 335));
  EXPECT_TRUE(ScreensHasText(w, "1 -", 20, 360));
  w->screen.screenFlags = kScrInfoPage;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "98 -", 20, 355));
  EXPECT_TRUE(ScreensHasText(w, "99 -", 20, 385));
  EXPECT_TRUE(ScreensHasText(w, "1 -", 20, 410));
  EXPECT_EQ(At(400, 361), kBandGrey);
  EXPECT_EQ(At(400, 360), kBarGrey);
  // A menu count beyond the catalogue never reaches past its 32 entries.
  w->screen.screenFlags = 0;
  w->screen.menuCount = 40;
  w->screen.menuCursor[0] = 39;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "99 -", 20, 305));
  EXPECT_TRUE(ScreensHasText(w, "1 -", 20, 335));
  EXPECT_TRUE(ScreensHasText(w, "2 -", 20, 360));
}

// Editing the IP address with the cursor on the third octet.
TEST_F(Screens, NetworkEditorLightsTheCursorOctet) {
  const uint8_t ip[4] = {192, 168, 1, 10};
  LanSetAddress(w, 0, ip);
  CntIP = 2;
  w->screen.menuState = 2;
  w->screen.menuCursor[0] = 9;
  Background("img1");
  Compose();
  Save("menu_edit_network_ip");
  const auto t = ScreensLastTexts(w);
  const DrawnText* a = Find(t, "192.168.");
  const DrawnText* b = Find(t, "1");
  const DrawnText* c = Find(t, ".10");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(SameColour(a, kOrange));
  EXPECT_TRUE(SameColour(b, kLight));
  EXPECT_TRUE(SameColour(c, kOrange));
  for (const DrawnText* p : {a, b, c}) {
    EXPECT_EQ(p->y, 335);
    EXPECT_EQ(p->slot, 7);
  }
  EXPECT_EQ(b->x, a->x + getStringSpace(7, "192.168."));
  EXPECT_EQ(c->x, b->x + getStringSpace(7, "1"));
  EXPECT_EQ(c->x + getStringSpace(7, ".10"), 790);
  // The lit octet has light pixels; the rest of the address has none.
  int lit = 0, litElsewhere = 0;
  for (int y = 310; y < 340; ++y) {
    for (int x = b->x; x < c->x; ++x) lit += At(x, y) == kLight;
    for (int x = a->x; x < b->x - 3; ++x) litElsewhere += At(x, y) == kLight;
  }
  EXPECT_GT(lit, 10);
  EXPECT_EQ(litElsewhere, 0);
  // The display points at the IP address and its cursor.
  EXPECT_EQ(w->screen.lanWhich.load(), 0);
  EXPECT_EQ(w->screen.lanIdx.load(), 2);
  // "<" and ">" are shown for the octet cursor.
  EXPECT_TRUE(ScreensHasText(w, " < ", 143, 445));
  EXPECT_TRUE(ScreensHasText(w, "   > ", 276, 445));
  // Cursor on the first octet: no piece before it.
  CntIP = 0;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "192", -1, 335));
  EXPECT_TRUE(ScreensHasText(w, ".168.1.10", -1, 335));
  CntIP = 3;
}

TEST_F(Screens, EditingAPlainValueHidesTheArrowKeys) {
  w->screen.menuState = 2;
  w->screen.menuCursor[0] = 0;
  Compose();
  const auto t = ScreensLastTexts(w);
  EXPECT_EQ(Find(t, " < "), nullptr);
  EXPECT_EQ(Find(t, "   > "), nullptr);
  EXPECT_TRUE(ScreensHasText(w, " ", 143, 445));
  EXPECT_TRUE(ScreensHasText(w, " ", 286, 472));
  const DrawnText* v = Find(t, "20");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->slot, 7);
  EXPECT_TRUE(SameColour(v, kLight));
}

TEST_F(Screens, InformationPage) {
  w->screen.screenFlags = kScrInfoPage;
  std::strcpy(w->version, "0.051");
  w->amp.variantRegion = '0';
  w->amp.variantPower = '1';
  w->amp.pFwd_w = 42.5;
  w->amp.statusB = 0x01;
  w->amp.statusC = 0x00;
  w->link.retryTotal = 3;
  w->link.abandonedTotal = 1;
  w->amp.freq_hz = 7050000;
  w->amp.measFreq_hz = 7049000;
  ctx.params.activeFreq = 7050000;
  w->set.MaxTemperature = 60.0;
  w->amp.temp1_c = 35.25;
  w->monitor.reply[0] = 0x12;
  w->monitor.reply[1] = 141;
  w->monitor.reply[2] = 177;
  w->monitor.reply[3] = 255;
  LanSetText(w, 0, "192.168.1.10");
  LanSetText(w, 1, "255.255.255.0");
  SetSetupFlag(w, SP_XcvrLinkRun, '1');  // the link runs: no start from here
  AddErrore(w, kErrExtIo);
  AddErrore(w, kErrHighSwr);
  const char* fp = "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9";
  std::strcpy(w->remote.tlsFingerprint, fp);  // the server's remote TLS certificate
  ReadDataOraAt(w, 1766053800);
  char clockText[kDateTextLen];
  GetDataOra(w, clockText, sizeof clockText);
  Background("status");
  Compose();
  Save("information_page");
  struct Want {
    const char* text;
    int x, y;
  } wants[] = {
      {"VERSION", 5, 110},
      {"SW ver. 0.051, FW ver. ", 180, 110},
      {"SN", 5, 132},
      {" (), TYPE: EU, MAXPOWER: 120W", 180, 132},
      {"POWER", 5, 154},
      {"FWD:42.5, RFL:0.0 , PW:0.0, SWR:0.0", 180, 154},
      {"FREQUENCY", 5, 176},
      {"7050000Hz(7050000)", 180, 176},
      {"TEMPERATURE", 5, 198},
      {"Current:000.0A (000.0), Tbrd:35.25\u00b0C, Thsk:0.00\u00b0C", 180, 198},
      {"CPU:--\u00b0C, GPU:--\u00b0C", 180, 220},  // my_temp has not answered yet
      {"Set Point Alarm 60.00\u00b0C", 180, 242},
      {"LAN", 5, 264},
      {"IP:192.168.1.10, NetMask:255.255.255.0 ", 180, 264},
      {"Gateway:, DNS: ", 180, 286},
      {"STATUS", 5, 308},
      {"State 0x01 0x00,ES:3,ER:1", 180, 308},
      {"No EXT IO data", 180, 330},
      {"AMPL", 5, 352},
      // The 120 W class changes only the amplifier supply's divider.
      {"ver. 12, V12: 12.0V, V15: 15.0V, Vamp: 63.8V", 180, 352},
  };
  const auto t = ScreensLastTexts(w);
  for (const Want& x : wants) {
    const DrawnText* d = Find(t, x.text);
    ASSERT_NE(d, nullptr) << x.text;
    EXPECT_EQ(d->x, x.x) << x.text;
    EXPECT_EQ(d->y, x.y) << x.text;
    EXPECT_EQ(d->slot, 8);
    EXPECT_TRUE(SameColour(d, kWhite)) << x.text;
  }
  // The remote link's fingerprint, whole, on one line inside the screen.
  EXPECT_TRUE(ScreensHasText(w, "TLS", 5, 374));
  const DrawnText* tls = Find(t, fp);
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(tls->x, 48);
  EXPECT_EQ(tls->y, 374);
  EXPECT_LE(tls->x + getStringSpace(tls->slot, fp), 800);
  // The clock at (300, 400) in state 0; no status strip, no error keys, no TX mark.
  ASSERT_EQ(std::strlen(clockText), 19u);
  EXPECT_TRUE(ScreensHasText(w, clockText, 300, 400));
  EXPECT_EQ(Find(t, "Local"), nullptr);
  EXPECT_EQ(Find(t, "HI SWR"), nullptr);
  EXPECT_EQ(Find(t, "TX"), nullptr);
  // Errors still turn key 1 into their reset key.
  EXPECT_TRUE(ScreensHasText(w, "RESET", 20, 445));
  // Fahrenheit and the measured frequency when the link does not run.
  w->set.TempMode = 1;
  SetSetupFlag(w, SP_XcvrLinkRun, '0');
  w->tables.modeWorkIdx = 2;  // an FT-817 bank: the page does not start the link
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "7049000Hz(7050000)", 180, 176));
  EXPECT_TRUE(ScreensHasText(w, "Set Point Alarm 140.0\u00b0F", 180, 242));
  EXPECT_TRUE(ScreensHasText(w, "CPU:--\u00b0F, GPU:--\u00b0F", 180, 220));
  // Processor temperatures as my_temp gave them, each on its own.
  struct Proc {
    uint8_t known;
    int tempMode;
    const char* text;
  } const procs[] = {
      {kCpuTempKnown | kGpuTempKnown, 0, "CPU:47.2\u00b0C, GPU:0.0\u00b0C"},
      {kCpuTempKnown, 0, "CPU:47.2\u00b0C, GPU:--\u00b0C"},
      {kGpuTempKnown, 1, "CPU:--\u00b0F, GPU:32.0\u00b0F"},
  };
  w->meter.cpuTemp_c = 47.2;
  w->meter.gpuTemp_c = 0.0;
  for (const Proc& p : procs) {
    w->meter.cpuTempKnown = p.known;
    w->set.TempMode = p.tempMode;
    Compose();
    EXPECT_TRUE(ScreensHasText(w, p.text, 180, 220)) << p.text;
  }
  // Both rails and the supply on the 60 W class: one divider for all three.
  w->amp.variantPower = '0';
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "ver. 12, V12: 12.0V, V15: 15.0V, Vamp: 21.6V", 180, 352));
  EXPECT_EQ(SetupFlag(w, SP_XcvrLinkRun), '0');
}

TEST_F(Screens, OneActiveError) {
  AddErrore(w, kErrCmdNotAvail);
  Background("img1");
  Compose();
  Save("errors_one");
  // The button covers key 1's box from x 5 to 129, orange, framed in white.
  EXPECT_EQ(At(6, 371), kOrange);
  EXPECT_EQ(At(129, 414), kOrange);
  EXPECT_EQ(At(5, 370), kWhite);
  EXPECT_EQ(At(5, 415), kWhite);
  EXPECT_EQ(At(130, 390), kWhite);
  EXPECT_EQ(At(129, 415), kWhite);
  EXPECT_NE(At(4, 390), kOrange);
  EXPECT_NE(At(140, 400), kOrange);  // no second button
  EXPECT_TRUE(ScreensHasText(w, "CMD not", 9, 390));
  EXPECT_TRUE(ScreensHasText(w, "available", 9, 410));
  const auto texts = ScreensLastTexts(w);
  const DrawnText* d = Find(texts, "CMD not");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->slot, 10);
  EXPECT_TRUE(SameColour(d, kLight));
  EXPECT_TRUE(ScreensHasText(w, "RESET", 20, 445));
  EXPECT_TRUE(ScreensHasText(w, " Error ", 30, 472));
}

TEST_F(Screens, EightActiveErrorsShowTheNewestSix) {
  for (int n : {1, 3, 4, 5, 6, 7, 8, 9}) AddErrore(w, n);
  SetErrorText(w, kErrComm, "Err FA");
  Background("img1");
  Compose();
  Save("errors_eight");
  // Positions 2..7 (errors 4..9); errors 1 and 3 are not shown.
  const int xs[6] = {5, 133, 266, 399, 532, 665};
  const char* labels[6] = {"Comm", "Remote warn", "Audio", "ZOR mode", "ZOR EXTIO", "Audio read"};
  for (int k = 0; k < 6; ++k) {
    EXPECT_TRUE(ScreensHasText(w, labels[k], xs[k] + 4, 390)) << labels[k];
    EXPECT_EQ(At(xs[k], 380), kWhite) << k;
  }
  EXPECT_TRUE(ScreensHasText(w, "Err FA", 9, 410));
  EXPECT_FALSE(ScreensHasText(w, "HI SWR"));
  EXPECT_FALSE(ScreensHasText(w, "PWR IN"));
  EXPECT_EQ(At(700, 400), kOrange);
  // A red error fills in alarm red.
  VerifyWarningTemporaneiDopoResetBias(w);
  AddErrore(w, kErrHighSwr);
  Compose();
  EXPECT_EQ(At(50, 400), kAlarmRed);
}

TEST_F(Screens, ErrorKeysStayOffMenuPagesAndTemperatureAlarmsKeepKeyOne) {
  AddErrore(w, kErrTemp1Alarm);
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "1-High", 9, 390));
  EXPECT_TRUE(ScreensHasText(w, "  MEM", 20, 445));  // only a temperature alarm: key 1 keeps its label
  EXPECT_FALSE(ScreensHasText(w, "RESET"));
  for (uint8_t flags : {kScrBankMenu, kScrFilterPage, kScrInfoPage}) {
    w->screen.screenFlags = flags;
    Compose();
    EXPECT_FALSE(ScreensHasText(w, "1-High")) << int(flags);
  }
}

// The link-error screen as the refresh loop composes it.
TEST_F(Screens, LinkErrorScreen) {
  AddErrore(w, kErrTuneTimeout);
  w->fatalLinkCode = 1;
  std::snprintf(w->fatalLinkMsg, sizeof w->fatalLinkMsg, "Linear: Unable to open device %s", "/dev/ttyAMA0");
  // One pass of the refresh loop's composition puts the screen up.
  RefreshCompose(w, &ctx.params);
  EXPECT_EQ(w->screen.menuState.load(), 5);
  Save("link_error");
  EXPECT_TRUE(ScreensHasText(w, " Retry", 542, 445));
  EXPECT_TRUE(ScreensHasText(w, "Cancel", 675, 445));
  EXPECT_TRUE(ScreensHasText(w, "RESET", 20, 445));
  // The message over the start picture is white at its baseline start.
  bool white = false;
  for (int y = 280; y <= 300 && !white; ++y)
    for (int x = 130; x < 160 && !white; ++x) white = At(x, y) == kWhite;
  EXPECT_TRUE(white);
  // Nothing from the parameters layer: no status strip.
  EXPECT_FALSE(ScreensHasText(w, "Local"));
  EXPECT_EQ(At(1, 420), kFrameGrey);
}

TEST_F(Screens, StatusStrip) {
  BandRow rows[2] = {};
  std::strcpy(rows[0].name, "40m");
  rows[0].start_hz = 7000000;
  rows[0].end_hz = 7300000;
  std::strcpy(rows[1].name, "40x");
  rows[1].start_hz = 7100000;
  rows[1].end_hz = 7200000;
  BandTableSet(w, rows, 2);
  w->tables.modeWorkIdx = 1;
  w->amp.statusA = 1;
  w->amp.bypassFlag = 0;
  w->set.Attenuator = 1;
  w->amp.selAntenna = 1;
  w->tuner.tuneBypass = 1;
  w->remote.started = 1;
  w->remote.error = 1;
  w->amp.freq_hz = 7150000;
  w->amp.temp1_c = 41.0;
  w->amp.temp2_c = 38.5;
  w->amp.current_raw = 4096;
  w->monitor.reply[3] = 255;  // 21.6 V on a 60 W unit: not shown
  Background("img1");
  Compose();
  Save("status_strip");
  struct Want {
    const char* text;
    int x;
  } wants[] = {{"ZIVOVE", 10}, {"Coax:RX+TX", 125}, {"Band:40x", 275}, {"Att 2dB", 415},
               {"Ant 2", 535}, {"Atu: Bpy", 615}, {"Remote", 725}};
  for (const Want& x : wants) EXPECT_TRUE(ScreensHasText(w, x.text, x.x, 298)) << x.text;
  EXPECT_TRUE(SameColour(Find(ScreensLastTexts(w), "Remote"), ScreenFixture::Px{250, 0, 0}));
  EXPECT_TRUE(SameColour(Find(ScreensLastTexts(w), "Ant 2"), ScreenFixture::Px{0, 200, 255}));
  EXPECT_TRUE(ScreensHasText(w, "PA Temp1: 41.0\u00b0C      Temp2: 38.5\u00b0C", 10, 327));
  EXPECT_TRUE(ScreensHasText(w, "PA Voltage: -----       Current: 14.1A", 415, 327));
  EXPECT_EQ(At(1, 290), kBoxGrey1);
  EXPECT_EQ(At(110, 278), kBoxGrey1);
  EXPECT_EQ(At(799, 303), kBoxGrey1);
  EXPECT_EQ(At(1, 320), kBoxGrey2);
  EXPECT_EQ(At(405, 332), kBoxGrey2);
  // The 120 W unit shows its supply; 27 MHz is "NOPA"; no band, stand-by, local.
  w->amp.variantPower = '1';
  w->amp.freq_hz = 27000000;
  w->amp.bypassFlag = 1;
  w->remote.started = 0;
  w->amp.statusA = 0;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "NOPA", 275, 298));
  EXPECT_TRUE(ScreensHasText(w, "Att StBy", 415, 298));
  EXPECT_TRUE(ScreensHasText(w, "Local", 725, 298));
  EXPECT_TRUE(ScreensHasText(w, "  Coax:RTX", 125, 298));
  EXPECT_TRUE(ScreensHasText(w, "PA Voltage: 63.8V       Current: 14.1A", 415, 327));
  w->amp.freq_hz = 1000000;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "Band:---", 275, 298));
  // Notices on line 350, and the debug line.
  w->screen.keyFlags = kKeyAtuNotSaved;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "ATU ByPass not saved!", 5, 350));
  w->screen.keyFlags = kKeyAtuNotSaved | kKeyLongPending;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "Entering second function...", 5, 350));
  w->set.EnableDebug = 1;
  w->amp.rawFwd = 123;
  w->amp.measFreq_hz = 7000000;
  w->tuner.indL = 5;
  w->tuner.capC = 9;
  SetTunerDebugLabel(w, "LC");
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "PW 0000 FWD 0123 REFL 0000 SWR 0.00 (FF)", 5, 350));
  EXPECT_TRUE(ScreensHasText(w, "freq 7000000 L5,C9,LC", 500, 350));
}

TEST_F(Screens, TransmitMark) {
  w->amp.statusB = 0x01;
  w->amp.bypassFlag = 0;  // operating (in stand-by the mark says "StBy")
  Background("img1");
  Compose();
  EXPECT_EQ(At(375, 175), (ScreenFixture::Px{250, 0, 0}));
  EXPECT_EQ(At(429, 209), (ScreenFixture::Px{250, 0, 0}));
  EXPECT_NE(At(430, 209), (ScreenFixture::Px{250, 0, 0}));
  EXPECT_TRUE(ScreensHasText(w, "TX", 390, 200));
  w->screen.screenFlags = kScrInfoPage;
  SetSetupFlag(w, SP_XcvrLinkRun, '1');
  Compose();
  EXPECT_FALSE(ScreensHasText(w, "TX", 390, 200));
}

TEST_F(Screens, BankTableAndFilterPage) {
  BandRow rows[3] = {};
  const char* names[3] = {"160m", "80m", "60m"};
  for (int i = 0; i < 3; ++i) {
    std::strcpy(rows[i].name, names[i]);
    rows[i].start_hz = 1800000 + i;
    rows[i].end_hz = 2000000 + i;
    rows[i].antenna = uint8_t(i + 1);
    rows[i].ampEnable = i == 1;
    rows[i].tunerBypass = i == 2;
    rows[i].attStep = uint8_t(i);
    rows[i].power = 10.0f * i;
  }
  rows[2].attStep = 200;  // a step no attenuator has reads as 0
  BandTableSet(w, rows, 3);
  w->tables.bank = 2;
  w->tables.modeWorkIdx = 2;
  w->tables.antEditIdx[0] = 1;
  w->tables.antEditIdx[1] = 2;
  w->screen.screenFlags = kScrBankMenu;
  w->screen.menuState = 7;
  Background("statusB");
  Compose();
  Save("bank_table");
  EXPECT_TRUE(ScreensHasText(w, " Memory Table Bank 2 - Interface:  FT-817", 100, 50));
  EXPECT_TRUE(ScreensHasText(w, "N     Band     Pwr    Att(dB)  AmpEnable    Ant       Atu", 50, 100));
  const auto t = ScreensLastTexts(w);
  const DrawnText* sel = Find(t, "On", 0);
  ASSERT_NE(sel, nullptr);
  // Row 1 (y 152): its amplifier-enable cell is the selected one, red slot 7.
  bool redCell = false, orangeRow = false, lightRow = false;
  for (const DrawnText& d : t) {
    if (d.y == 152 && d.x == 350) redCell = d.text == "On" && d.slot == 7 && d.r == 255 && d.g == 0;
    if (d.y == 152 && d.x == 90) orangeRow = d.text == "80m" && d.r == 250 && d.g == 150;
    if (d.y == 130 && d.x == 90) lightRow = d.text == "160m" && d.r == 250 && d.g == 250;
  }
  EXPECT_TRUE(redCell);
  EXPECT_TRUE(orangeRow);
  EXPECT_TRUE(lightRow);
  EXPECT_TRUE(ScreensHasText(w, "10.0", 170, 152));
  EXPECT_TRUE(ScreensHasText(w, "2", 250, 152));
  EXPECT_TRUE(ScreensHasText(w, "3", 470, 174));
  EXPECT_TRUE(ScreensHasText(w, "Off", 540, 174));
  EXPECT_TRUE(ScreensHasText(w, "0", 250, 174));
  EXPECT_FALSE(ScreensHasText(w, "Local"));

  w->screen.screenFlags = kScrFilterPage;
  w->screen.menuState = 12;
  w->screen.filterRow = 3;
  FilterRowSet(w, 3, FilterRow{7000000, 7300000, 1});
  FilterRowSet(w, 4, FilterRow{10000000, 10150000, 2});
  Compose();
  Save("filter_page");
  EXPECT_TRUE(ScreensHasText(w, "FILTER SETTINGS", 250, 50));
  EXPECT_TRUE(ScreensHasText(w, "7000000", 90, 196));
  EXPECT_TRUE(ScreensHasText(w, "7300000", 290, 196));
  EXPECT_TRUE(ScreensHasText(w, "On", 490, 196));
  EXPECT_TRUE(ScreensHasText(w, "Off", 490, 218));  // enabled 2 is not enabled
  EXPECT_TRUE(ScreensHasText(w, "8", 50, 284));
  EXPECT_TRUE(SameColour(Find(ScreensLastTexts(w), "4"), kOrange));

  // The firmware-update notice overrides the pages.
  w->screen.serviceFlags = 0x04;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "FW UPDATE: please update fw with FlashMagic and then Reset HW", 100, 400));
  EXPECT_FALSE(ScreensHasText(w, "FILTER SETTINGS"));
}

// The refresh thread composes while the key handler rewrites labels and states.
TEST_F(Screens, ComposingWhileTheKeyHandlerChangesState) {
  zlog_quiet_trace(true);
  std::atomic<bool> stop{false};
  std::thread keys([&] {
    for (int i = 0; !stop; ++i) {
      w->screen.menuState = i % 13;
      SetKeloLabel(w, 4, 10, (i & 1) ? "StopTX" : "StartTX");
      w->screen.menuCursor[0] = i % 32;
      AddErrore(w, i % 25);
      DeleteErrore(w, (i + 7) % 25);
    }
  });
  const uint64_t before = ScreensFrameCount(w);
  for (int i = 0; i < 40; ++i) Compose();
  stop = true;
  keys.join();
  zlog_quiet_trace(false);
  EXPECT_EQ(ScreensFrameCount(w), before + 40);
}

}  // namespace

namespace {

// The work screen shows what the controller was commanded to and answered:
// an alarm's 5 dB step, stand-by instead of TX, a sensor in alarm in the
// alarm colour.
TEST_F(Screens, WorkScreenFollowsTheCommandedStateAndMarksAlarms) {
  Background("img1");
  w->set.Attenuator = 0;                 // the operator's setting
  w->amp.attConfirmed = 3;               // the alarm's "AT11;", answered
  w->amp.bypassFlag = 1;                 // "AB1;" confirmed
  w->amp.statusB = 0x01 | 0x08;          // the transceiver still keys
  w->amp.temp1_c = 61.0;
  w->amp.temp2_c = 45.0;
  w->alarms.tempAlarm[kErrTemp1Alarm] = 1;
  Compose();
  Save("work_alarm_standby");
  EXPECT_TRUE(ScreensHasText(w, "Att StBy", 415, 298));
  w->amp.bypassFlag = 0;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "Att 5dB", 415, 298));
  EXPECT_TRUE(ScreensHasText(w, "  5dB", 153, 472));
  EXPECT_TRUE(ScreensHasText(w, "TX"));  // operating: the transmission shows
  w->amp.bypassFlag = 1;
  Compose();
  EXPECT_FALSE(ScreensHasText(w, "TX"));
  EXPECT_TRUE(ScreensHasText(w, "StBy", 381, 200));
  const auto u = ScreensLastTexts(w);
  const DrawnText* hot = nullptr;
  const DrawnText* cool = nullptr;
  for (const DrawnText& d : u) {
    if (d.text.rfind("PA Temp1: 61.0", 0) == 0) hot = &d;
    if (d.text.rfind("Temp2: 45.0", 0) == 0) cool = &d;
  }
  ASSERT_NE(hot, nullptr);
  ASSERT_NE(cool, nullptr);
  EXPECT_TRUE(SameColour(hot, kAlarmRed));
  EXPECT_TRUE(SameColour(cool, ScreenFixture::Px{0, 200, 0}));
  EXPECT_EQ(hot->x, 10);
  // Without the alarm the line is one green text, as before.
  w->alarms.tempAlarm[kErrTemp1Alarm] = 0;
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "PA Temp1: 61.0\u00b0C      Temp2: 45.0\u00b0C", 10, 327));
}

// A followed FT-817 that does not answer is marked in the strip: its name in red.
TEST_F(Screens, ASilentFollowedRadioIsMarkedInTheStrip) {
  Background("img1");
  w->tables.modeWorkIdx = 2;
  auto name_colour = [&] {
    const auto t = ScreensLastTexts(w);
    const DrawnText* d = Find(t, " FT-817");
    return d ? ScreenFixture::Px{d->r, d->g, d->b} : ScreenFixture::Px{0, 0, 0};
  };
  Compose();
  EXPECT_EQ(name_colour(), (ScreenFixture::Px{0, 200, 255}));
  w->radio.catSilent = 1;
  Compose();
  Save("status_strip_radio_silent");
  EXPECT_EQ(name_colour(), (ScreenFixture::Px{250, 0, 0}));
  w->tables.modeWorkIdx = 0;  // another interface: the follower's state is not its own
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "Generic", 10, 298));
  const auto t = ScreensLastTexts(w);
  EXPECT_FALSE(SameColour(Find(t, "Generic"), ScreenFixture::Px{250, 0, 0}));
}

// A refused key action's notice: on the strip's notice line, or under the
// menu band while a setting is edited; gone after about two seconds.
TEST_F(Screens, NoticesShowForAboutTwoSeconds) {
  clock_use_manual(true);
  Background("img1");
  w->screen.menuState = 3;
  ShowNotice(w, "TUNE: Auto Tune is Off");
  Compose();
  Save("notice_tune_menu");
  EXPECT_TRUE(ScreensHasText(w, "TUNE: Auto Tune is Off", 5, 350));
  w->screen.menuState = 2;
  ShowNotice(w, "OFF HW: switching the hardware off");
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "OFF HW: switching the hardware off", 20, 400));
  clock_advance_us(kNotice_ms * 1000);
  Compose();
  EXPECT_FALSE(ScreensHasText(w, "OFF HW: switching the hardware off"));
  clock_use_manual(false);
}

// The manual tuning page: key 1 says what it does (the save-tune page), and
// the forward power and SWR of each step are shown live.
TEST_F(Screens, ManualTuningPageShowsItsReadingsAndWhatKeyOneDoes) {
  Background("img1");
  w->screen.menuState = 4;
  w->tuner.tuneWord = 0x800000;  // CL
  w->amp.pFwd_w = 30.0;
  w->amp.swr = 1.5;
  Compose();
  Save("manual_tune_page");
  EXPECT_TRUE(ScreensHasText(w, "  SAVE", 20, 445));
  EXPECT_TRUE(ScreensHasText(w, "CL", 30, 472));
  EXPECT_TRUE(ScreensHasText(w, "Manual tune:  FWD 30.0W   SWR 1.50", 5, 350));
  w->amp.pFwd_w = 0.0;  // no forward power: no SWR figure
  Compose();
  EXPECT_TRUE(ScreensHasText(w, "Manual tune:  FWD 0.0W   SWR --", 5, 350));
}

// On the pages that only key 1 leaves, errors do not take its label: it
// keeps saying how to leave.
TEST_F(Screens, PagesLeftByKeyOneKeepItsLabelWhileErrorsAreUp) {
  AddErrore(w, kErrRemoteCat);
  Background("statusB");
  const struct {
    int state;
    uint8_t flags;
    const char* label;
  } pages[] = {{12, kScrFilterPage, " ESC"}, {6, kScrBankMenu, " BACK"}};
  for (const auto& p : pages) {
    w->screen.menuState = p.state;
    w->screen.screenFlags = p.flags;
    Compose();
    EXPECT_TRUE(ScreensHasText(w, p.label, 20, 445)) << p.state;
    EXPECT_FALSE(ScreensHasText(w, "RESET")) << p.state;
  }
  Save("bank_menu_with_a_warning");
}

}  // namespace
