// The gallery's screens: each one a fresh unit state, made from fixed values
// (drive, temperatures, clock), composed by the refresh loop's own drawing
// functions over the panel pictures, and read back from the back buffer.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

#include "alarms/errors.h"
#include "amp/temperature.h"
#include "setup/init.h"
#include "core/save_warning.h"
#include "setup/setup.h"
#include "core/startup.h"
#include "state/works.h"
#include "display/framebuffer.h"
#include "display/png.h"
#include "display/text.h"
#include "gallery.h"
#include "amp/readings.h"
#include "meter/refresh.h"
#include "platform/clock.h"
#include "state/radio_state.h"
#include "tables/band_table.h"
#include "tables/lan_settings.h"
#include "ui/edit_params.h"
#include "ui/keys.h"
#include "ui/menu.h"

namespace {

// The clock every screen shows: 2026-12-19 12:34:56 UTC.
constexpr time_t kGalleryEpoch = 1797683696;

// A zeroed unit as start-up makes it, with a memory framebuffer.
struct Unit {
  std::unique_ptr<works> w{std::make_unique<works>()};
  std::unique_ptr<UnitParts> parts{std::make_unique<UnitParts>()};
  TransceiverParams& params{parts->params};
  FrameBuffer* fb{nullptr};

  Unit() {
    AttachUnitParts(w.get(), parts.get());
    InstallUnitOps(w.get());
    w->link.linFD = -1;
    InitGlobalVar(w.get());
    w->amp.cpPending = 0;  // the controller has answered: its faults are shown
    fb = fbCreateMemory(800, 480, 4);
    w->fb = fb;
    InitMenuKelo(w.get());
  }
  ~Unit() {
    w->fb = nullptr;
    fbFree(fb);
  }
};

// The variant of a gallery run: power class and temperature unit.
struct Variant {
  const char* tag;      // file name suffix
  const char* caption;  // caption suffix
  bool big;             // 120 W unit
  bool fahrenheit;
};
constexpr Variant kVariants[4] = {
    {"60w_c", "60 W, \u00b0C", false, false},
    {"120w_c", "120 W, \u00b0C", true, false},
    {"60w_f", "60 W, \u00b0F", false, true},
    {"120w_f", "120 W, \u00b0F", true, true},
};

// The values of a unit on the air at rest: what the controller has reported,
// warm amplifier, the default band table, the network addresses.
void AtRest(works* w, const Variant& v) {
  std::snprintf(w->version, sizeof w->version, "%s", "1.4.2");
  {
    std::lock_guard<std::mutex> lk(w->amp.textMut);
    std::snprintf(w->amp.fwVersion, sizeof w->amp.fwVersion, "%s", "FW1.07B");
    std::snprintf(reinterpret_cast<char*>(w->amp.identity[0]), 32, "%s", "ZJ120-2026-004711");
    std::snprintf(reinterpret_cast<char*>(w->amp.identity[1]), 32, "%s", "REV C");
  }
  w->amp.variantRegion = '0';
  w->amp.variantPower = v.big ? '1' : '0';
  // As the identity reply sets it: the 120 W unit's forward scale has 120 steps.
  w->meter.number_ofStep_meter_FWD = v.big ? 120 : 60;
  w->set.TempMode = v.fahrenheit ? 1 : 0;
  w->set.ViewTimeStr = 1;
  w->set.MaxTemperature = 65.0;
  // The hottest the strip shows before an alarm: the widest temperature texts.
  w->amp.temp1_c = 47.9;
  w->amp.temp2_c = 59.8;
  w->amp.current_raw = 1234.0;
  w->amp.bypassFlag = 0;
  w->monitor.reply[0] = 0x12;
  w->monitor.reply[1] = 141;
  w->monitor.reply[2] = 177;
  w->monitor.reply[3] = v.big ? 120 : 200;
  w->amp.measFreq_hz = 7050000;
  w->amp.freq_hz = 7050000;
  w->tables.maxBank = 20;
  w->tables.bank = 1;
  w->tables.modeWorkIdx = 0;  // the bank's interface: Generic
  InitTabAntenna(w, 0);
  LanSetText(w, 0, "192.168.1.50");
  LanSetText(w, 1, "255.255.255.0");
  LanSetText(w, 2, "192.168.1.1");
  LanSetText(w, 3, "192.168.1.1");
  SetSetupFlag(w, SP_XcvrLinkRun, '1');  // the information page starts nothing here
  w->meter.cpuTemp_c = 52.1;
  w->meter.gpuTemp_c = 51.6;
  w->meter.cpuTempKnown = kCpuTempKnown | kGpuTempKnown;
  ReadDataOraAt(w, kGalleryEpoch);
  // The transceiver's spectrum: a noise floor with a fixed ripple, and two
  // weak stations.
  uint32_t seed = 12345;
  for (int i = 0; i < kPlotPoints; ++i) {
    seed = seed * 1103515245u + 12345u;
    w->radio.plot[i] = -104.0f + float((seed >> 16) % 60) / 10.0f;
  }
  for (int d = -3; d <= 3; ++d) {
    w->radio.plot[300 + d] = -75.0f - 4.0f * float(d * d);
    w->radio.plot[700 + d] = -82.0f - 4.0f * float(d * d);
  }
}

// A fixed drive of 3.5 W giving 52 W out (96 W on the 120 W unit), SWR 1.3.
void WithDrive(works* w) {
  const bool big = w->amp.variantPower.load() == '1';
  w->amp.statusB = w->amp.statusB.load() | 0x01;
  w->amp.pIn_w = 3.5;
  w->amp.pFwd_w = big ? 96.0 : 52.0;
  w->amp.pRefl_w = big ? 1.6 : 0.9;
  w->amp.swr = 1.3;
  w->amp.current_raw = big ? 3900.0 : 2600.0;
}

// The own carrier in the middle of the spectrum window of the work screen
// (after its picture is loaded: the picture sets the window).
void Carrier(works* w) {
  const int mid = std::clamp(w->plotLastPoint.load() / 2, 4, kPlotPoints - 5);
  for (int d = -4; d <= 4; ++d) w->radio.plot[mid + d] = -20.0f - 3.0f * float(d * d);
}

// Loads a picture as the background, as the key handler does.
void Picture(works* w, const char* name) {
  setImageName(w, name);
  getPng(w, 1);
}

void WorkPicture(works* w) { SetWorkImg(w); getPng(w, 1); }

// One normal frame, as the refresh loop draws it.
void Frame(Unit& u) {
  RefreshFeedMeters(u.w.get());
  std::lock_guard<std::mutex> lk(u.fb->frameMut);
  fbSetBack(u.fb);
  RefreshDrawLayers(u.w.get(), u.params);
}

// The variants a scene is made for: the first only, those it differs in
// (the power class or a temperature), or one power class in both units.
constexpr uint8_t kFirstVariant = 0x1, kEveryVariant = 0xF, kBothUnits = 0x5;

// A scene: file stem, caption, and what makes and draws it.
struct Scene {
  std::string stem, caption;
  uint8_t variants;  // bit i: made for kVariants[i]
  std::function<void(Unit&)> make;
  int top = 0;        // first row kept: the menu pages keep the band and keys only
};

void AddWorkScenes(std::vector<Scene>* out) {
  for (int ws = 1; ws <= 5; ++ws)
    for (int drive = 0; drive <= 1; ++drive)
      out->push_back({"work" + std::to_string(ws) + (drive ? "_drive" : "_rest"),
                      "Work screen " + std::to_string(ws) + (drive ? ", transmitting" : ", at rest"), kEveryVariant,
                      [ws, drive](Unit& u) {
                        u.w->screen.workScreen = ws;
                        if (drive) WithDrive(u.w.get());
                        WorkPicture(u.w.get());
                        if (drive) Carrier(u.w.get());
                        Frame(u);
                      }});
  out->push_back({"work1_dbm", "Work screen 1 in dBm, transmitting", kFirstVariant, [](Unit& u) {
                    u.w->set.PowerUnits = 1;
                    WithDrive(u.w.get());
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"work1_notice", "Work screen 1, a long press pending, remote operation", kFirstVariant, [](Unit& u) {
                    u.w->screen.keyFlags = kKeyLongPending;
                    u.w->remote.started = 1;
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
}

// The menu pages are the work screen above row 270 (its own pictures show
// it): they keep the menu band and the keys.
constexpr int kMenuPageTop = 270;

void AddMenuScenes(std::vector<Scene>* out) {
  for (int m = 0; m < kMenuCount; ++m)
    for (int st = 1; st <= 2; ++st) {
      char stem[32];
      std::snprintf(stem, sizeof stem, "menu%02d_%s", m + 1, st == 1 ? "list" : "edit");
      out->push_back({stem, std::string(st == 1 ? "Menu list at menu " : "Editing menu ") + std::to_string(m + 1),
                      kFirstVariant, [m, st](Unit& u) {
                        u.w->screen.menuState = st;
                        u.w->screen.menuCursor[0] = m;
                        WorkPicture(u.w.get());
                        Frame(u);
                      },
                      kMenuPageTop});
    }
}

void AddTableScenes(std::vector<Scene>* out) {
  struct T {
    const char* stem;
    const char* caption;
    int state;
    uint8_t flags;
    const char* picture;
  };
  static constexpr T kTables[] = {
      {"bank_table", "Band table of the bank", kStBank, kScrBankMenu, "statusB"},
      {"bank_edit", "Band table editor (attenuator cell)", kStBandEdit, kScrBankMenu, "statusB"},
      {"bank_util", "Bank utilities", kStBankUtil, kScrBankMenu, "statusB"},
      {"bank_copy", "Bank copy", kStCopyBank, kScrBankMenu, "statusB"},
      {"bank_reset", "Bank reset", kStResetBank, kScrBankMenu, "statusB"},
      {"filter_page", "Filter settings", kStFilter, kScrFilterPage, "statusB"},
  };
  for (const T& t : kTables)
    out->push_back({t.stem, t.caption, kFirstVariant, [t](Unit& u) {
                      u.w->screen.menuState = t.state;
                      u.w->screen.screenFlags = t.flags;
                      u.w->tables.antEditIdx[0] = 3;
                      u.w->tables.antEditIdx[1] = 1;
                      u.w->screen.copyOrigin = 1;
                      u.w->screen.copyDest = 2;
                      u.w->screen.resetBank = 20;
                      Picture(u.w.get(), t.picture);
                      Frame(u);
                    }});
}

void AddTuneScenes(std::vector<Scene>* out) {
  out->push_back({"tune_menu", "Tune menu", kFirstVariant, [](Unit& u) {
                    u.w->screen.menuState = kStTune;
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"tune_running", "Tuning in progress", kFirstVariant, [](Unit& u) {
                    u.w->screen.menuState = kStTune;
                    u.w->tuner.tuneStatus = 1;
                    u.w->tuner.indL = 137;
                    u.w->tuner.capC = 42;
                    WithDrive(u.w.get());
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"tune_manual", "Manual tune page", kFirstVariant, [](Unit& u) {
                    u.w->screen.menuState = kStManual;
                    u.w->screen.manualTune = 1;
                    u.w->tuner.indL = 137;
                    u.w->tuner.capC = 42;
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"tune_save", "Saving a tune", kFirstVariant, [](Unit& u) {
                    u.w->screen.menuState = kStSaveTune;
                    u.w->screen.saveTuneBank = 1;
                    u.w->screen.saveTuneAnt = 0;
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
}

void AddPageScenes(std::vector<Scene>* out) {
  out->push_back({"info_page", "Information page", kEveryVariant, [](Unit& u) {
                    u.w->screen.screenFlags = kScrInfoPage;
                    Picture(u.w.get(), "status");
                    Frame(u);
                  }});
  // Every error and warning of the registry, six buttons to a picture.
  for (int first = 0; first < kNumErrors; first += 6) {
    const int last = std::min(first + 5, kNumErrors - 1);
    char stem[32];
    std::snprintf(stem, sizeof stem, "errors_%02d_%02d", first, last);
    out->push_back({stem, "Errors " + std::to_string(first) + " to " + std::to_string(last), kFirstVariant,
                    [first, last](Unit& u) {
                      for (int n = first; n <= last; ++n) AddErrore(u.w.get(), n);
                      WorkPicture(u.w.get());
                      Frame(u);
                    }});
  }
  out->push_back({"link_error", "Link-error screen", kEveryVariant, [](Unit& u) {
                    u.w->fatalLinkCode = 1;
                    std::snprintf(u.w->fatalLinkMsg, sizeof u.w->fatalLinkMsg, "Linear: Unable to open device %s",
                                  "/dev/ttyAMA0");
                    RefreshCompose(u.w.get(), &u.params);
                  }});
  out->push_back({"screen_saver", "Screen saver", kFirstVariant, [](Unit& u) {
                    u.w->set.SaveScreenIdx = 0;
                    std::lock_guard<std::mutex> lk(u.fb->frameMut);
                    RefreshScreenSaver(u.w.get(), int64_t(SaveScreen[0]) * 60);
                  }});
  out->push_back({"closing", "Closing screen (orderly stop)", kFirstVariant, [](Unit& u) {
                    Picture(u.w.get(), "start");
                    std::lock_guard<std::mutex> lk(u.fb->frameMut);
                    DrawClosingScreen(u.w.get());
                  }});
}

// The states the controller's replies, the CAT link, the keys and the file
// saves bring about, each set as those set it.
void AddStateScenes(std::vector<Scene>* out) {
  out->push_back({"work1_standby", "Work screen 1, the amplifier in stand-by", kFirstVariant, [](Unit& u) {
                    u.w->amp.bypassFlag = 1;  // as the controller's "AB1" reply sets it
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"work1_temp_alarm", "Work screen 1, temperature alarm of sensor 1", kBothUnits, [](Unit& u) {
                    works* w = u.w.get();
                    w->amp.temp1_c = 67.4;
                    // The status reply's supervision raises the alarm and queues the
                    // full attenuator; the controller's "AT" answer confirms the step.
                    GestTemperatureFunction(w, kErrTemp1Alarm, kErrTemp1After, kErrTemp1Warn, w->amp.temp1_c.load(),
                                            w->set.MaxTemperature.load());
                    w->amp.attSent = 3;
                    w->amp.attConfirmed = w->amp.attSent.load();
                    WorkPicture(w);
                    Frame(u);
                  }});
  // No reply for 1.5 s after one that reported the transmitting figures.
  auto stale = [](Unit& u) {
    WithDrive(u.w.get());
    u.w->link.lastReply_ms = clock_ms();
    clock_advance_us(1500000);
  };
  out->push_back({"work1_stale", "Work screen 1, no controller reply for 1.5 s", kFirstVariant, [stale](Unit& u) {
                    stale(u);
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"info_page_stale", "Information page, no controller reply for 1.5 s", kFirstVariant,
                  [stale](Unit& u) {
                    stale(u);
                    u.w->screen.screenFlags = kScrInfoPage;
                    Picture(u.w.get(), "status");
                    Frame(u);
                  }});
  out->push_back({"work1_cat_silent", "Work screen 1, the followed FT-817 does not answer", kFirstVariant,
                  [](Unit& u) {
                    u.w->tables.modeWorkIdx = 2;
                    u.w->radio.catSilent = 1;  // as the CAT thread sets it after its time-out
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"work2_swr_unknown", "Work screen 2, a last SWR without forward power", kFirstVariant,
                  [](Unit& u) {
                    u.w->screen.workScreen = 2;
                    u.w->amp.pFwd_w = 0.2;
                    u.w->amp.swr = 2.4;
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"work1_refused", "Work screen 1, TUNE refused: Auto Tune is Off", kFirstVariant, [](Unit& u) {
                    WorkPicture(u.w.get());
                    GoTune(u.w.get());
                    Frame(u);
                  }});
  out->push_back({"menu29_notice", "Editing menu 29, OFF HW confirmed", kFirstVariant,
                  [](Unit& u) {
                    u.w->screen.menuState = 2;
                    u.w->screen.menuCursor[0] = kMenuOffHw;
                    u.w->screen.menuCursor[1] = 0;
                    WorkPicture(u.w.get());
                    ModifyParameter(u.w.get(), kEditConfirm);
                    Frame(u);
                  },
                  kMenuPageTop});
  out->push_back({"errors_save_failed", "Save failed warning, the longest file name", kFirstVariant, [](Unit& u) {
                    const char* path = "/opt/set/atu_ant3_b19.txt";
                    SaveWarningReport(u.w.get(), path, false);
                    WorkPicture(u.w.get());
                    Frame(u);
                    SaveWarningReport(u.w.get(), path, true);  // the next unit starts with no failed save
                  }});
  out->push_back({"tune_manual_drive", "Manual tune page, transmitting", kFirstVariant, [](Unit& u) {
                    u.w->screen.menuState = kStManual;
                    u.w->screen.manualTune = 1;
                    u.w->tuner.indL = 137;
                    u.w->tuner.capC = 42;
                    WithDrive(u.w.get());
                    WorkPicture(u.w.get());
                    Frame(u);
                  }});
}

// The back buffer from row top down as RGB rows.
void ReadBack(FrameBuffer* fb, int top, GalleryShot* s) {
  s->width = fb->width;
  s->height = fb->height - top;
  s->rgb.resize(size_t(s->width) * s->height * 3);
  for (int y = 0; y < s->height; ++y)
    for (int x = 0; x < fb->width; ++x) {
      uint8_t* p = &s->rgb[(size_t(y) * fb->width + x) * 3];
      fbReadPixel(fb, fb->back, x, y + top, &p[0], &p[1], &p[2]);
    }
}

}  // namespace

std::vector<GalleryShot> gallery_compose(const std::string& pictures_dir, std::string* why) {
  std::vector<GalleryShot> shots;
  char cwd[4096];
  const std::string old = getcwd(cwd, sizeof cwd) ? cwd : "/";
  if (chdir(pictures_dir.c_str()) != 0 || access("img1.png", R_OK) != 0) {
    *why = "no panel pictures in " + pictures_dir + " (the build draws them)";
    if (chdir(old.c_str()) != 0) {}
    return shots;
  }
  // The clock text is the local time of a fixed second: the same in every zone.
  setenv("TZ", "UTC", 1);
  tzset();
  clock_use_manual(true);
  TTFLoadAll();
  if (TTFSlotSize(8) == 0) {
    *why = "the DejaVu fonts are missing";
  } else {
    std::vector<Scene> scenes;
    AddWorkScenes(&scenes);
    AddMenuScenes(&scenes);
    AddTableScenes(&scenes);
    AddTuneScenes(&scenes);
    AddPageScenes(&scenes);
    AddStateScenes(&scenes);
    for (int vi = 0; vi < 4; ++vi)
      for (const Scene& sc : scenes) {
        if (!(sc.variants & (1u << vi))) continue;
        const Variant& v = kVariants[vi];
        Unit u;
        AtRest(u.w.get(), v);
        sc.make(u);
        GalleryShot shot;
        shot.file = sc.stem + "-" + v.tag + ".png";
        shot.caption = sc.caption + " (" + v.caption + ")";
        ReadBack(u.fb, sc.top, &shot);
        shots.push_back(std::move(shot));
      }
  }
  TTFUnloadAll();
  if (chdir(old.c_str()) != 0) *why = "cannot return to " + old;
  return shots;
}
