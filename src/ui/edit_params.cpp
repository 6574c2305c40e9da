/*
 * Turns one editing key into a change of the value behind the open setup menu. ModifyParameter
 * chooses the case from the menu cursor and hands the longer ones to the helpers above it. Steps
 * change the shared context at once, while confirm usually writes the setup or runs what the steps
 * have selected. The result goes back to the caller as the request to repeat a held key.
 * ChangeInterfaceBanco and FactoryReset work outside this path, on the current bank and on the
 * stored settings.
 */
#include "ui/edit_params.h"

#include <cmath>
#include <mutex>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "remote/remote_threads.h"
#include "state/works.h"
#include "remote/service_shell.h"
#include "platform/command.h"
#include "platform/log.h"
#include "tables/band_table.h"
#include "radio/interface.h"
#include "tables/lan_settings.h"
#include "ui/keys.h"
#include "radio/usb_devices.h"
#include "tuner/tune_files.h"
#include "ui/menu.h"
#include "ui/screens.h"

namespace {

constexpr int kAllBanks = 20;  // banks whose files the factory reset removes

bool minus(int type) { return type == kEditMinus; }
bool plus(int type) { return type == kEditPlus; }
// Relies on the four step types being consecutive in EditType, with confirm at 0 outside the
// range.
bool step(int type) { return type >= kEditMinus && type <= kEditRight; }  // types 1..4
int repeat(int type) { return type == kEditMinus || type == kEditPlus ? 1 : 0; }

// 0 becomes 1, anything else 0.
void toggle(std::atomic<int>& v) { v = v.load() == 0 ? 1 : 0; }

// A value rounded to the resolution the setup file keeps (1 / scale), so
// that steps never drift across a limit (1.01 - 0.01 is 1.00, not 0.9999).
double to_step(double v, double scale) { return std::round(v * scale) / scale; }

// Minus / plus on a byte-sized index 0..4: minus at 0 stays (the unsigned
// wrap past 4 gives 0), plus at 4 wraps to 0.
void step_index(std::atomic<int>& v, int type) {
  // Left and right add 0, so they only bring the index into range.
  int x = uint8_t(v.load() + (minus(type) ? -1 : plus(type) ? 1 : 0));
  v = x > 4 ? 0 : x;
}

// Writes the setup when the type is confirm (and for 3, 4 where the menu says so).
void write_on(works* w, int type, bool alsoCursorKeys) {
  if (type == kEditConfirm || (alsoCursorKeys && (type == kEditLeft || type == kEditRight))) writeSetup(w);
}

// Menu 0: the number of banks, 2 to 20 cyclic.
int max_bank(works* w, int type) {
  std::atomic<int>& n = w->tables.maxBank;
  // Whatever is neither minus nor plus reaches the last branch, so the cursor keys save the bank
  // count just as confirm does.
  if (minus(type)) n = n.load() - 1 < 2 ? 20 : n.load() - 1;
  else if (plus(type)) n = n.load() + 1 > 20 ? 2 : n.load() + 1;
  else writeSetup(w);
  return 0;
}

// Menus 1 and 2: input sensitivity and period of the frequency sensor.
int freq_sensor(works* w, int menu, int type) {
  SetupValues& s = w->set;
  // One confirm serves both menus: it queues CMD_FS and stores the setup. Steps alone change only
  // the value in memory.
  if (type == kEditConfirm) {
    IncPNTIn_CMDLinear(CMD_FS, w);
    writeSetup(w);
    return 0;
  }
  if (menu == kMenuFreqSens) {
    toggle(s.FreqSensIn);
    // No repeat: a held key would flip the two-state value back and forth.
    return 0;
  }
  // Minus needs more than 10, so the unsigned subtraction cannot wrap: 20 goes to 10 and stays
  // there. At the top 9990 stays, since 10000 would be past the limit.
  const unsigned p = unsigned(s.FreqPeriodTime.load());
  // The setup field holds four digits, so the period stops at 9999.
  if (minus(type) && p > 10) s.FreqPeriodTime = int(p - 10);
  else if (plus(type) && p + 10 <= 9999) s.FreqPeriodTime = int(p + 10);
  return repeat(type);
}

// Menu 5: the target SWR, 0 (off) or 1.00 to 10.00.
int swr_target(works* w, int type) {
  float v = float(w->tuner.swrTarget.load());
  if (minus(type)) {
    v -= 0.01f;
    // The gap between off and 1.00 is jumped both ways: 1.00 minus gives 0.99, which becomes 0,
    // and 0 plus gives 0.01, which becomes 1.00.
    if (v < 1.0f) v = 0.0f;
  } else if (plus(type)) {
    v += 0.01f;
    if (v < 1.0f) v = 1.0f;
  }
  if (v < 0.0f) v = 0.0f;
  if (v > 10.0f) v = 10.0f;
  // Confirm passes through here too, so the target is limited and rounded to two decimals before
  // the setup is written.
  w->tuner.swrTarget = to_step(double(v), 100.0);
  write_on(w, type, false);
  return step(type) ? 1 : 0;
}

// Menus 22 and 23: a temperature set point, 20.0 to the maximum allowed.
int set_point(works* w, std::atomic<double>& t, int type) {
  float v = float(t.load());
  if (minus(type)) v -= 0.1f;
  else if (plus(type)) v += 0.1f;
  const float hi = float(w->set.MaxTempAllowed.load());
  if (v < 20.0f) v = 20.0f;
  // The upper limit is applied last and therefore wins over the floor: with a maximum of 15.0, a
  // set point raised to 20.0 ends at 15.0.
  if (v > hi) v = hi;
  t = to_step(double(v), 10.0);
  write_on(w, type, false);
  return step(type) ? 1 : 0;
}

// Menus 9 to 12: one network address, octet by octet; confirm saves them all.
int lan_address(works* w, int menu, int type) {
  if (type == kEditConfirm) {
    SaveLanParam(w);
    return 0;
  }
  // Needs the four LAN menus to be numbered consecutively from kMenuLanIp, which gives 0 to 3.
  const int which = menu - kMenuLanIp;
  uint8_t a[4];
  // ModifyIP edits a local copy and returns the cursor. Only minus and plus hand the copy back, so
  // moving the cursor does not write the address.
  LanGetAddress(w, which, a);
  LanSetCursor(which, ModifyIP(type, LanCursor(which), a));
  if (minus(type) || plus(type)) LanSetAddress(w, which, a);
  return 0;
}

// Menus 13 to 15: the plot's reference, never stored.
int plot_ref(works* w, int menu, int type) {
  // SetPlotRef takes all three values together, so the two that are not being edited are passed
  // back as read.
  int lev = PlotRefLevel(w), pos = PlotRefPos(w), div = PlotPointDiv(w);
  switch (menu) {
    case kMenuRefLev:
      if (minus(type)) lev -= 10;
      else if (plus(type)) lev += 10;
      break;
    case kMenuRefPos:
      if (minus(type) && pos > 0) --pos;
      else if (plus(type) && pos < 10) ++pos;
      break;
    default:
      // Integer halving and doubling, with 4 replaced by 5, follow the same scale in both
      // directions: 2 doubles to 4 and becomes 5, and 5 halves to 2.
      if (minus(type) && div > 1) div /= 2;
      else if (plus(type) && div < 20) div *= 2;
      if (div == 4) div = 5;  // 1, 2, 5, 10, 20
      break;
  }
  SetPlotRef(w, lev, pos, div);
  return 0;
}

// Menu 17: the filter settings page.
int filter_view(works* w, int type) {
  ScreenState& s = w->screen;
  if (type != kEditConfirm) {
    toggle(s.filterView);
    return 0;
  }
  // Steps only flip the choice; the page flag and the picture follow here, on confirm.
  if (s.filterView.load() == 1) {
    s.screenFlags.fetch_or(kScrFilterPage);
    ShowPicture(w, "statusB");
  } else {
    s.screenFlags.fetch_and(uint8_t(~kScrFilterPage));
    ShowWorkPicture(w);
  }
  return 0;
}

// Menu 8: local or remote operation.
void use_mode(works* w, int type) {
  RemoteState& r = w->remote;
  if (type == kEditConfirm) {
    // Confirm carries out the choice the steps left in started: 1 starts the remote threads,
    // anything else ends them.
    if (r.started.load() == 1) {
      if (SetupFlag(w, SP_WebSocket) == '0') {
        // Set before the thread starts, so that a later confirm finds the flag and does not start
        // a second socket thread while it stays set.
        SetSetupFlag(w, SP_WebSocket, '1');
        StartThreadSoket(w);
      }
      StartThreadCommRemote(w);
    } else {
      ExitThreadRemote(w);
    }
    return;
  }
  if (r.started.load() == 1) {
    r.started = 0;
    return;
  }
  // With this flag on, remote is selected without looking for the devices below.
  if (SetupFlag(w, SP_EnableFFT) != '0') {
    r.started = 1;
    return;
  }
  // Both lookups run before the decision, so one key press can report several causes.
  const int rc = Find_Remote_Settings(w);
  const int audio = Get_AudioZOR(w);
  const char run = SetupFlag(w, SP_XcvrLinkRun);
  ztrace("j=%d i=%d enaser=%c\n", audio, rc, run);
  if (rc == 0 && run == '1' && audio != 0) {
    r.started = 1;
    r.error = 0;
    ztrace("Remote GO!\n");
    return;
  }
  // Here started is not set, so a confirm does not start the remote threads. The causes are tested
  // one by one: rc 2 with audio 0 adds both kErrRemoteCat and kErrAudio.
  r.error = 1;
  if (rc == 1) AddErrore(w, kErrRemoteUsb);
  if (rc == 2) AddErrore(w, kErrRemoteCat);
  if (rc == 3) AddErrore(w, kErrAudioRead);
  if (audio == 0) AddErrore(w, kErrAudio);
  if (run != '1') AddErrore(w, kErrZorMode);
  ztrace("Remote ERROR!\n");
}

// Menus 29 to 31: the service entries, armed by a toggle, run on confirm.
void service(works* w, int menu, int type) {
  std::atomic<uint8_t>& f = w->screen.serviceFlags;
  const uint8_t bit = menu == kMenuFwUpdate ? kSvcFwUpdate : menu == kMenuUiUpdate ? kSvcUiUpdate : kSvcRemote;
  if (type != kEditConfirm) {
    // Each entry has its own bit, so arming one leaves the other two as they were.
    f.fetch_xor(bit);
    return;
  }
  // Confirm on an entry that is not armed does nothing.
  if (!(f.load() & bit)) return;
  switch (menu) {
    case kMenuFwUpdate:
      IncPNTIn_CMDLinear(CMD_MR1, w);
      ztrace("Start AGGFW\n");
      break;
    case kMenuUiUpdate:
      // The script runs to its end before the next key is read.
      ztrace("Start AGG UI...\n");
      cmd_run(kUiUpdateCmd, CMD_MACHINE);
      break;
    default:
      RemoteConnection();
      ztrace("Start REMOTE SRV\n");
      break;
  }
}

}  // namespace

int ModifyParameter(works* w, int type) {
  SetupValues& s = w->set;
  const int menu = w->screen.menuCursor[0].load();
  // Menus that test this react only while the second cursor is on their first item; on other items
  // the key is ignored.
  const bool item0 = w->screen.menuCursor[1].load() == 0;
  switch (menu) {
    case kMenuMaxBank:
      return max_bank(w, type);
    case kMenuFreqSens:
    case kMenuFreqPeriod:
      return freq_sensor(w, menu, type);
    case kMenuAutoTune:
      // The whole byte is replaced, so a step also clears the other mode flags, the done bit among
      // them.
      if (step(type)) w->tuner.modeFlags = (w->tuner.modeFlags.load() & kTuneModeAuto) ? 0 : kTuneModeAuto;
      else writeSetup(w);
      return 0;
    case kMenuAttTune:
      // All four step keys count upwards, minus included: 0, 1, 2, 3, then 0 again.
      if (step(type)) s.AttenuatorTune = s.AttenuatorTune.load() + 1 > 3 ? 0 : s.AttenuatorTune.load() + 1;
      else writeSetup(w);
      return 0;
    case kMenuSwrTarget:
      return swr_target(w, type);
    case kMenuTuneTimeout:
      if (step(type)) step_index(s.AutoTuneMaxCicli, type);
      else writeSetup(w);
      return 0;
    case kMenuAtuInstalled:
      if (step(type)) {
        // fetch_xor returns the value before the change; the second xor rebuilds the new one for
        // the trace.
        const int v = w->tuner.enabled.fetch_xor(kTunerNone) ^ kTunerNone;
        ztrace("----------> SAVE ATU: 0x%0X\n", unsigned(v & 0xFF));
      } else {
        writeSetup(w);
      }
      return 0;
    case kMenuUseMode:
      if (item0) use_mode(w, type);
      return 0;
    case kMenuLanIp:
    case kMenuLanMask:
    case kMenuLanGateway:
    case kMenuLanDns:
      return lan_address(w, menu, type);
    case kMenuRefLev:
    case kMenuRefPos:
    case kMenuPointDiv:
      return plot_ref(w, menu, type);
    case kMenuPlotOffset: {
      double v = s.OffsetPlot.load();
      if (minus(type)) v -= 0.1;
      else if (plus(type)) v += 0.1;
      s.OffsetPlot = to_step(v, 10.0);
      // Left and right leave the offset as it is but save the setup, as confirm does.
      write_on(w, type, true);
      return 1;
    }
    case kMenuFilterView:
      return filter_view(w, type);
    case kMenuDateTime:
    case kMenuTempUnits:
    case kMenuPeakMeter:
    case kMenuPowerUnits: {
      // Only the date and time menu accepts the key on any item.
      if (menu != kMenuDateTime && !item0) return 0;
      std::atomic<int>& v = menu == kMenuDateTime ? s.ViewTimeStr
                            : menu == kMenuTempUnits ? s.TempMode
                            : menu == kMenuPeakMeter ? s.EnablePwrPeak
                                                     : s.PowerUnits;
      if (step(type)) toggle(v);
      else writeSetup(w);
      return 0;
    }
    case kMenuPeakTime: {
      std::atomic<int>& t = w->meter.TimerPeakSec;
      // The limits hold instead of wrapping: 5 minus becomes 0, and 4995 plus becomes 5000.
      if (minus(type)) t = t.load() - 10 < 0 ? 0 : t.load() - 10;
      else if (plus(type)) t = t.load() + 10 > 5000 ? 5000 : t.load() + 10;
      write_on(w, type, true);
      return 1;
    }
    case kMenuTempAlarm1:
      return item0 ? set_point(w, s.MaxTemperature, type) : 0;
    case kMenuTempAlarm2:
      return item0 ? set_point(w, s.MaxTemperature2, type) : 0;
    case kMenuSaverTimeout:
      if (step(type)) step_index(s.SaveScreenIdx, type);
      else writeSetup(w);
      return 0;
    case kMenuFactory:
      if (!item0) return 0;
      // Two stages: a step arms the reset, and confirm runs it only while armed. FactoryReset
      // disarms it when it has finished.
      if (step(type))
        w->screen.factoryDefault = w->screen.factoryDefault.load() == 1 ? 0 : 1;
      else if (w->screen.factoryDefault.load() == 1) FactoryReset(w);
      return 0;
    case kMenuLongPress: {
      std::atomic<double>& t = w->monitor.TIME_LONG_PRESS;
      double v = t.load();
      // Held within 0.3 to 5.0. The result is 0, so unlike the peak time this value asks for no
      // repeat.
      if (minus(type)) v = v - 0.1 < 0.3 ? 0.3 : v - 0.1;
      else if (plus(type)) v = v + 0.1 > 5.0 ? 5.0 : v + 0.1;
      t = to_step(v, 10.0);
      write_on(w, type, true);
      return 0;
    }
    case kMenuOffHw:
      if (item0) {
        MonitorRequest(w, kMonitorHwOff);
        ShowNotice(w, "OFF HW: switching the hardware off");
      }
      return 0;
    case kMenuFwUpdate:
    case kMenuUiUpdate:
    case kMenuRemoteService:
      if (item0) service(w, menu, type);
      return 0;
    default:
      return 0;
  }
}

int ModifyIP(int type, int position, uint8_t address[4]) {
  // A cursor outside 0..3 counts as the last octet, which keeps the index inside the array.
  int pos = (position >= 0 && position <= 3) ? position : 3;
  switch (type) {
    case kEditMinus: address[pos] = uint8_t(address[pos] - 1); break;
    case kEditPlus: address[pos] = uint8_t(address[pos] + 1); break;
    case kEditLeft: pos = pos == 0 ? 3 : pos - 1; break;
    case kEditRight: pos = pos == 3 ? 0 : pos + 1; break;
    default: break;
  }
  return pos;
}

void ChangeInterfaceBanco(works* w) {
  const int m = w->tables.modeWorkIdx.load();
  // An index out of range also restarts at the generic interface. The new index is stored first
  // because SetModeWorkIDX receives nothing but the context.
  w->tables.modeWorkIdx = (m < 0 || m >= kBankInterface817) ? kBankInterfaceGeneric : m + 1;
  SetModeWorkIDX(w);
  SaveToBank(w, w->tables.bank.load(), w->amp.selAntenna.load());
}

void FactoryReset(works* w) {
  // Held until the function returns, so nothing called below may lock bankMut again: a std::mutex
  // is not recursive.
  std::lock_guard<std::mutex> lk(w->tables.bankMut);
  // Goes through all 20 possible banks whatever maxBank says, so files of banks beyond the current
  // count are removed too.
  for (int bank = 0; bank < kAllBanks; ++bank)
    for (int kind = 0; kind <= 3; ++kind) DeleteFileConf(w, bank, kind);
  // The run flags of the transceiver link and the CAT follower are run-time
  // state, not settings: the threads they steer go on as they were.
  const char xcvrRun = SetupFlag(w, SP_XcvrLinkRun), catRun = SetupFlag(w, SP_CatFollowerRun);
  initSetup(w);
  writeSetup(w);
  readSetup(w);
  // Put back only after the write and the read, so the fresh setup is stored without them and
  // readSetup cannot replace them.
  SetSetupFlag(w, SP_XcvrLinkRun, xcvrRun);
  SetSetupFlag(w, SP_CatFollowerRun, catRun);
  LoadAllBankTable(w, w->tables.bank.load());
  w->amp.bandChangeMem = -1;
  w->screen.factoryDefault = 0;
}
