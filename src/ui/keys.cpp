#include "ui/keys.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "alarms/errors.h"
#include "amp/band_change.h"
#include "amp/commands.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "display/framebuffer.h"
#include "display/png.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "tables/band_table.h"
#include "radio/interface.h"
#include "tables/filter_table.h"
#include "tuner/tune_word.h"
#include "ui/band_edit.h"
#include "radio/usb_devices.h"
#include "tuner/autotune.h"
#include "tuner/tune_files.h"
#include "tuner/tune_memory.h"
#include "ui/edit_params.h"
#include "ui/menu.h"
#include "ui/screens.h"

namespace {

constexpr int kKeyBits[7] = {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20};

// Label numbers of a label set: line 1 of key k is 2(k-1), line 2 is 2(k-1)+1.
constexpr int line1(int key) { return 2 * (key - 1); }
constexpr int line2(int key) { return KeloLine2(key); }

// True when the event carries the key's own long-press bit.
bool is_long(int key, uint8_t mask) { return (mask & kKeyBits[key]) != 0; }

// Moves the menu to a state.
void go(works* w, int state) { w->screen.menuState = state; }

// Key 2 line 2 of the bank menu shows the bank's interface name (an
// interface without a name leaves the label as it is).
void write_interface_label(works* w) {
  char name[kKeloLabelLen];
  GetKeloLabel(w, kStBank, kLblInterface, name);
  GetLblInterface(w->tables.modeWorkIdx.load(), name, sizeof name);
  SetKeloLabel(w, kStBank, kLblInterface, name);
}

// Next value of a selection that wraps at n back to 0 (out-of-range values restart at 0).
int next_wrapping(int v, int n) { return (v < 0 || v + 1 >= n) ? 0 : v + 1; }

// Number of banks, at least 1 so that wrapping never divides by nothing.
int banks(works* w) {
  int n = w->tables.maxBank.load();
  return n < 1 ? 1 : n;
}

// Amplifier status: transmitting, separate receive path, stand-by.
bool transmitting(works* w) { return (w->amp.statusB.load() & 0x01) != 0; }
bool rx_path(works* w) { return (w->amp.statusA.load() & 0x01) != 0; }
bool stand_by(works* w) { return w->amp.bypassFlag.load() != 0; }

// Moves the attenuator and stand-by cycle to a position (0..3 an attenuator
// step, 4 stand-by), queues the commands for it and stores the bank state.
void attenuator_to(works* w, int pos) {
  AmpState& a = w->amp;
  a.tableAttenuator = uint8_t(pos);
  if (pos <= 3) {
    w->set.Attenuator = pos;
    IncPNTIn_CMDLinear(CMD_AT, w);
    if (stand_by(w)) IncPNTIn_CMDLinear(CMD_AB0, w);
  } else if (!stand_by(w)) {
    IncPNTIn_CMDLinear(CMD_AB1, w);
  }
  SaveToBank(w, w->tables.bank.load(), w->amp.selAntenna.load());
}

// Attenuator and stand-by cycle of the work screen's key 2.
void attenuator_cycle(works* w) {
  AmpState& a = w->amp;
  int pos = a.tableAttenuator.load() + 1;
  if (transmitting(w)) {
    if (stand_by(w)) {
      AddErrore(w, kErrCmdNotAvail);
      // Stays on stand-by: kept at 4 so that repeated refusals never count
      // round to an operating position while the amplifier transmits.
      if (pos > 4) pos = 4;
    } else if (pos > 3) {
      pos = 0;
    }
  } else if (pos > 4) {
    pos = 0;
  }
  attenuator_to(w, pos);
}

// State 0, the work screen.
int state_work(works* w, int key, uint8_t mask) {
  ScreenState& s = w->screen;
  const bool lng = is_long(key, mask);
  switch (key) {
    case 1:
      if (EscFromStatus(w)) return 0;
      if (!(s.screenFlags.load() & kScrBankMenu)) {
        if (!lng) {
          ChangeBanco(w);
        } else {
          s.screenFlags.fetch_or(kScrBankMenu);
          ShowPicture(w, "statusB");
          write_interface_label(w);
          go(w, kStBank);
        }
      } else {
        s.screenFlags.fetch_and(uint8_t(~kScrBankMenu));
        ShowWorkPicture(w);
      }
      return 0;
    case 2:
      if (lng) return 0;
      if (EscFromStatus(w)) return 0;
      attenuator_cycle(w);
      return 0;
    case 3: {
      if (EscFromStatus(w)) return 0;
      const int ant = AntennaSelectNext(w);
      IncPNTIn_CMDLinear(CMD_SA, w);
      SaveToBank(w, w->tables.bank.load(), ant);
      return 0;
    }
    case 4:
      if (!EscFromStatus(w)) go(w, kStTune);
      return 0;
    case 5:
      if (!EscFromStatus(w)) go(w, kStMenuList);
      return 0;
    case 6:
      if (lng) {
        s.screenFlags.fetch_or(kScrInfoPage);
        ShowPicture(w, "status");
        return 0;
      }
      if (EscFromStatus(w)) return 0;
      {
        int ws = s.workScreen.load();
        ws = (ws < 1 || ws >= 5) ? 1 : ws + 1;
        s.workScreen = ws;
        s.screenFlags = 0;
        for (PeakHold& p : w->meter.peak) p.hold = 0.0;
        ShowWorkPicture(w);
        zlog_info("type to %d\n", ws);
      }
      return 0;
  }
  return 0;
}

// State 1, the setup menu list.
int state_menu_list(works* w, int key) {
  ScreenState& s = w->screen;
  const int count = s.menuCount.load();
  switch (key) {
    case 1:
      go(w, kStWork);
      break;
    case 3:
      s.menuCursor[1] = 0;
      if (count > 0) {
        int m = s.menuCursor[0].load();
        s.menuCursor[0] = (m <= 0 || m >= count) ? count - 1 : m - 1;
      }
      break;
    case 4:
      if (count > 0) s.menuCursor[0] = next_wrapping(s.menuCursor[0].load(), count);
      s.menuCursor[1] = 0;
      break;
    case 6: {
      const MenuItem* item = GetMenuItem(w, s.menuCursor[0].load(), s.menuCursor[1].load());
      if (item && item->kind == 0) go(w, kStEdit);
      break;
    }
  }
  return 0;
}

// State 2, editing a setting; the editor's result asks for repeats.
int state_edit(works* w, int key) {
  ScreenState& s = w->screen;
  switch (key) {
    case 2: return ModifyParameter(w, 3);
    case 3: return ModifyParameter(w, 4);
    case 4: return ModifyParameter(w, 1);
    case 5: return ModifyParameter(w, 2);
    case 6: {
      ModifyParameter(w, 0);
      uint8_t f = s.screenFlags.load();
      go(w, (f & kScrBankMenu) ? kStBank : (f & kScrFilterPage) ? kStFilter : kStMenuList);
      return 0;
    }
  }
  return 0;
}

// Clears the notice "ATU ByPass not saved!".
void clear_notice(works* w) { w->screen.keyFlags.fetch_and(uint8_t(~kKeyAtuNotSaved)); }

// State 3, the tune menu.
int state_tune(works* w, int key, uint8_t mask) {
  TunerState& t = w->tuner;
  if (key != 4) clear_notice(w);
  switch (key) {
    case 1:
      if (t.tuneStatus.load() == kTuneIdle) go(w, kStWork);
      break;
    case 4:
      ztrace("xxxxx AUTO TUNE_ByPass %x\n", unsigned(t.tuneBypass.load()));
      if (!t.tuneBypass.load()) {
        clear_notice(w);
        GoTune(w);
      } else {
        ShowNotice(w, "TUNE: ATU by-passed");
      }
      break;
    case 5:
      ztrace("xxxxx TUNE_ByPass %x\n", unsigned(t.tuneBypass.load()));
      if (t.tuneBypass.load()) {
        t.tuneBypass = 0;
        GestioneLoadTuneVal(w, 1);
      } else {
        t.tuneBypass = 1;
        IncPNTIn_CMDLinear(CMD_MT_BYPASS, w);
      }
      SaveToBank(w, w->tables.bank.load(), w->amp.selAntenna.load());
      break;
    case 6:
      if (is_long(key, mask)) {
        for (int c : {CMD_MP0, CMD_CP}) IncPNTIn_CMDLinear(c, w);
        if (w->tables.modeWorkIdx.load() != kBankInterfaceGeneric) IncPNTIn_CMDLinear(CMD_FA, w);
        for (int c : {CMD_TS, CMD_AB0, CMD_AN, CMD_SA, CMD_AT}) IncPNTIn_CMDLinear(c, w);
      } else if (w->screen.manualTune.load()) {
        w->screen.manualTune = 0;
      } else {
        w->screen.manualTune = 1;
        IncPNTIn_CMDLinear(CMD_MT_QUERY, w);
        go(w, kStManual);
        ImpostaLblManuale(w);
      }
      break;
  }
  return 0;
}

// One manual step of L (keys 2, 3) or C (keys 4, 5); a held key repeats.
int manual_step(works* w, int key, uint8_t mask) {
  TuneWordManualStep(w, key <= 3 ? 0 : 1, (key == 2 || key == 4) ? -1 : 1);
  return is_long(key, mask) ? 1 : 0;
}

// Sets and clears TX-test bits in one atomic step, so the transceiver link
// never sees the request bit beside a stale "wanted" bit (which would key
// the tune carrier when the receive command was asked for).
void tx_test_update(works* w, uint8_t set, uint8_t clear) {
  std::atomic<uint8_t>& f = w->amp.txTestFlags;
  uint8_t old = f.load();
  while (!f.compare_exchange_weak(old, uint8_t((old & ~clear) | set))) {
  }
}

// State 4, manual tuning.
int state_manual(works* w, int key, uint8_t mask) {
  AmpState& a = w->amp;
  switch (key) {
    case 1:
      if (!is_long(key, mask)) {
        tx_test_update(w, kTxTestRequest, kTxTestWanted);
        w->screen.saveTuneBank = w->tables.bank.load();
        w->screen.saveTuneAnt = a.selAntenna.load();
        go(w, kStSaveTune);
      } else if (w->tuner.tuneStatus.load() == kTuneIdle) {
        TuneWordNextMode(w);
      }
      return 0;
    case 2:
    case 3:
    case 4:
    case 5:
      return manual_step(w, key, mask);
    case 6:
      if (!(a.txTestFlags.load() & kTxTestWanted)) {
        if (rx_path(w)) {
          a.antennaInput = 0;
          IncPNTIn_CMDLinear(CMD_AN, w);
          a.txTestFlags.fetch_or(kTxTestRxPathOff);
        }
        a.txTestFlags.fetch_or(kTxTestRequest | kTxTestWanted);
        SetKeloLabel(w, kStManual, line1(6), "StopTX");
      } else {
        tx_test_update(w, kTxTestRequest, kTxTestWanted | kTxTestRxPathOff | kTxTestFromDecoder);
        SetKeloLabel(w, kStManual, line1(6), "StartTX");
      }
      return 0;
  }
  return 0;
}

// Link-error screen: Retry (5) and Cancel (6) by the link that failed.
int state_link_error(works* w, int key) {
  if (key != 5 && key != 6) return 0;
  const bool retry = key == 5;
  switch (w->fatalLinkCode.load()) {
    case 1:
      w->fatalLinkCode = -1;
      StartThreadLinear(w);
      break;
    case 2:  // the CAT follower
      w->fatalLinkCode = -1;
      if (retry) StartThreadCATserial(w);
      else SetSetupFlag(w, SP_CatFollowerRun, '0');
      break;
    case 3:
      w->fatalLinkCode = -1;
      if (retry) StartThreadZOR(w);
      else SetSetupFlag(w, SP_XcvrLinkRun, '0');
      break;
    case 5:
      w->fatalLinkCode = -1;
      if (retry) StartZorReadFFT(w);
      else SetSetupFlag(w, SP_EnableFFT, '0');
      break;
    default:
      break;
  }
  return 0;
}

// State 6, the bank menu and its band-table row cursor.
int state_bank(works* w, int key) {
  ScreenState& s = w->screen;
  std::atomic<int>& row = w->tables.antEditIdx[0];
  const int count = BandRowCount(w);
  switch (key) {
    case 1:
      s.screenFlags.fetch_and(uint8_t(~kScrBankMenu));
      ShowWorkPicture(w);
      go(w, kStWork);
      break;
    case 2:
      ChangeInterfaceBanco(w);
      break;
    case 3:
      if (count > 0) {
        int r = row.load();
        row = (r <= 0 || r >= count) ? count - 1 : r - 1;
      }
      break;
    case 4:
      if (count > 0) row = next_wrapping(row.load(), count);
      break;
    case 5:
      go(w, kStBankUtil);
      break;
    case 6:
      w->tables.antEditIdx[1] = 0;
      go(w, kStBandEdit);
      break;
  }
  return 0;
}

// State 7, the band-table editor and its column cursor.
int state_band_edit(works* w, int key) {
  std::atomic<int>& col = w->tables.antEditIdx[1];
  const int bank = w->tables.bank.load();
  switch (key) {
    case 1:
      w->tables.modeWorkIdx = LoadTabConfig(w, bank);
      write_interface_label(w);
      col = -1;
      go(w, kStBank);
      break;
    case 2: {
      int c = col.load();
      col = (c <= 0 || c > 4) ? 4 : c - 1;
      break;
    }
    case 3: {
      int c = col.load();
      col = (c < 0 || c >= 4) ? 0 : c + 1;
      break;
    }
    case 4:
      ModifytabAntenna(w, 0);
      break;
    case 5:
      ModifytabAntenna(w, 1);
      break;
    case 6:
      SaveTabConfig(w, bank);
      break;
  }
  return 0;
}

// State 8, saving the manual tune into a bank and antenna.
int state_save_tune(works* w, int key) {
  ScreenState& s = w->screen;
  switch (key) {
    case 1:
      go(w, kStWork);
      break;
    case 2:
      s.saveTuneBank = next_wrapping(s.saveTuneBank.load(), banks(w));
      break;
    case 3:
      s.saveTuneAnt = next_wrapping(s.saveTuneAnt.load(), 3);
      break;
    case 6:
      if (DecodeModoFromTuneval(w->tuner.tuneWord.load()) == 3) {
        s.keyFlags.fetch_or(kKeyAtuNotSaved);
      } else {
        // That bank's file first, so its other slots are kept.
        LoadTabAtu(w, s.saveTuneBank.load(), s.saveTuneAnt.load());
        InsertTuneToMem(w, s.saveTuneBank.load(), s.saveTuneAnt.load());
        LoadAllBankTable(w, w->tables.bank.load());
      }
      go(w, kStTune);
      break;
  }
  return 0;
}

// State 9, the bank utilities.
int state_bank_util(works* w, int key) {
  switch (key) {
    case 1:
      write_interface_label(w);
      go(w, kStBank);
      break;
    case 2:
      w->screen.copyOrigin = w->tables.bank.load();
      go(w, kStCopyBank);
      break;
    case 3:
      w->screen.resetBank = w->tables.bank.load();
      go(w, kStResetBank);
      break;
  }
  return 0;
}

// State 10, copying a bank.
int state_copy_bank(works* w, int key) {
  ScreenState& s = w->screen;
  switch (key) {
    case 1:
      go(w, kStBank);
      break;
    case 2:
      s.copyOrigin = next_wrapping(s.copyOrigin.load(), banks(w));
      break;
    case 3:
      s.copyDest = next_wrapping(s.copyDest.load(), banks(w));
      break;
    case 6:
      // File to file, so the working tables stay the current bank's while
      // the copy runs; the band table keeps the origin's interface.
      for (int ant = 0; ant < 3; ++ant) CopyTabAtu(s.copyOrigin.load(), s.copyDest.load(), ant);
      CopyBandTableFile(w, s.copyOrigin.load(), s.copyDest.load());
      LoadAllBankTable(w, w->tables.bank.load());
      go(w, kStBank);
      break;
  }
  return 0;
}

// State 11, resetting one bank or all of them.
int state_reset_bank(works* w, int key) {
  ScreenState& s = w->screen;
  const int n = banks(w);
  switch (key) {
    case 1:
      go(w, kStBank);
      break;
    case 2:
      s.resetBank = next_wrapping(s.resetBank.load(), n + 1);  // n itself means all banks
      break;
    case 6: {
      const int chosen = s.resetBank.load();
      const bool all = chosen == n;
      for (int bank = all ? 0 : chosen; bank <= (all ? n - 1 : chosen); ++bank)
        for (int kind = 0; kind <= 3; ++kind) DeleteFileConf(w, bank, kind);
      LoadAllBankTable(w, w->tables.bank.load());
      w->amp.bandChangeMem = -1;  // the refresh loop evaluates the frequency again
      go(w, kStBank);
      break;
    }
  }
  return 0;
}

// State 12, the filter settings page.
int state_filter(works* w, int key) {
  ScreenState& s = w->screen;
  switch (key) {
    case 1:
      if (s.screenFlags.load() & kScrFilterPage) {
        s.screenFlags.fetch_and(uint8_t(~kScrFilterPage));
        ShowWorkPicture(w);
        go(w, kStWork);
      }
      break;
    case 2: {
      int r = s.filterRow.load();
      s.filterRow = (r <= 0 || r > 7) ? 7 : r - 1;
      break;
    }
    case 3: {
      int r = s.filterRow.load();
      s.filterRow = (r < 0 || r >= 7) ? 0 : r + 1;
      break;
    }
    case 5:
      EnDisFilter(w, 1);
      break;
    case 6:
      EnDisFilter(w, 0);
      break;
  }
  return 0;
}

// The action of a key in the current menu state.
int dispatch(works* w, int key, uint8_t mask) {
  switch (w->screen.menuState.load()) {
    case kStWork: return state_work(w, key, mask);
    case kStMenuList: return state_menu_list(w, key);
    case kStEdit: return state_edit(w, key);
    case kStTune: return state_tune(w, key, mask);
    case kStManual: return state_manual(w, key, mask);
    case kStLinkError: return state_link_error(w, key);
    case kStBank: return state_bank(w, key);
    case kStBandEdit: return state_band_edit(w, key);
    case kStSaveTune: return state_save_tune(w, key);
    case kStBankUtil: return state_bank_util(w, key);
    case kStCopyBank: return state_copy_bank(w, key);
    case kStResetBank: return state_reset_bank(w, key);
    case kStFilter: return state_filter(w, key);
    default: return 0;
  }
}

}  // namespace

int KeysSetStandBy(works* w, bool standBy) {
  if (standBy == stand_by(w)) return 0;
  if (transmitting(w)) {
    // The key never reaches stand-by while transmitting, and refuses to leave it.
    if (!standBy) AddErrore(w, kErrCmdNotAvail);
    return -1;
  }
  attenuator_to(w, standBy ? 4 : 0);
  return 0;
}

bool KeyOneIsPageExit(works* w) { return (w->screen.screenFlags.load() & (kScrBankMenu | kScrFilterPage)) != 0; }

int DecodeTasto(works* w, int keyCode, uint8_t longMask) {
  ScreenState& s = w->screen;
  // Counted once the key's changes are made, whichever way it returns: the
  // refresh loop then composes the screen that shows them.
  struct Counted {
    ScreenState& s;
    ~Counted() { s.keyEvents.fetch_add(1); }
  } counted{s};
  s.lastKeyTime_s = clock_ms() / 1000;  // the screen saver counts monotonic seconds
  if (w->meter.saverActive.load()) {
    ShowWorkPicture(w);
    w->meter.saverActive = 0;
    ztrace("----------> DISATTIVO SAVE SCREEN\n");
    return 0;
  }
  int result = 0;
  if (keyCode >= 1 && keyCode <= 6) {
    // While errors are shown key 1 is their reset key. The pages left only
    // by key 1 (bank menu, filter page) keep it for their exit, so a warning
    // whose cause persists cannot trap the operator there.
    if (!(keyCode == 1 && !KeyOneIsPageExit(w) && GPIO_Errori(w))) result = dispatch(w, keyCode, longMask);
  }
  s.keyFlags.fetch_and(uint8_t(~kKeyLongPending));
  return result;
}

void ShowPicture(works* w, const char* name) {
  if (!w->fb) {
    setImageName(w, name);
    return;
  }
  // Under the frame lock, so no frame is composed from half a picture.
  std::lock_guard<std::mutex> lk(w->fb->frameMut);
  setImageName(w, name);
  getPng(w, 1);
  fbSetBack(w->fb);
}

void ShowWorkPicture(works* w) {
  if (!w->fb) return;
  std::lock_guard<std::mutex> lk(w->fb->frameMut);
  SetWorkImg(w);
}

int EscFromStatus(works* w) {
  if (!(w->screen.screenFlags.load() & kScrInfoPage)) return 0;
  w->screen.screenFlags.fetch_and(uint8_t(~kScrInfoPage));
  ShowWorkPicture(w);
  return 1;
}

void GoTune(works* w) {
  TunerState& t = w->tuner;
  if (t.enabled.load() & kTunerNone) {
    ShowNotice(w, "TUNE: no ATU installed");
    return;
  }
  if (t.tuneStatus.load() != kTuneIdle) {
    ztrace("esc tune TUNEMENU\n");
    EscAutoTune(w, 0);
    return;
  }
  const uint8_t flags = t.modeFlags.load();
  ztrace("c-START TUNE (%x)!!\n", unsigned(flags));
  if (!(flags & kTuneModeAuto)) {
    ShowNotice(w, "TUNE: Auto Tune is Off");
    return;
  }
  if (flags & kTuneModeRxSent) {
    ShowNotice(w, "TUNE: a tuning sequence runs");
    return;
  }
  if (t.tuneBypass.load()) {
    ShowNotice(w, "TUNE: ATU by-passed");
    return;
  }
  if (!StartAutotune(w)) {
    ShowNotice(w, "TUNE: not started");
    return;
  }
  ztrace("b-START TUNE!!\n");
  if (w->tables.modeWorkIdx.load() == kBankInterfaceZor) {
    t.modeFlags.fetch_and(uint8_t(~kTuneModeCarrierSent));
    t.modeFlags.fetch_or(kTuneModeSequence);
    ztrace("a-START TUNE!!\n");
  }
}

bool StartAutotune(works* w) {
  TunerState& t = w->tuner;
  if (t.tuneBypass.load()) return false;
  // A run already going is left alone (its state belongs to the link thread).
  if (t.tuneStatus.load() != 0) return false;
  TuningRunReset(w);
  IncPNTIn_CMDLinear(CMD_MP1, w);
  IncPNTIn_CMDLinear(CMD_AT_TUNE, w);
  w->amp.threshold[0] = 4095;
  IncPNTIn_CMDLinear(CMD_TS, w);
  t.tuneBypass = 0;
  IncPNTIn_CMDLinear(CMD_CP, w);
  IncPNTIn_CMDLinear(CMD_MP0, w);
  w->link.burstDrain = 1;
  t.tuneStatus = kTuneRunning;
  if (rx_path(w)) {
    w->amp.antennaInput = 0;
    IncPNTIn_CMDLinear(CMD_AN, w);
  }
  ztrace("--------- START AUTO TUNE (%x) %i\n", unsigned(t.modeFlags.load()), 0);
  return true;
}

void ImpostaLblManuale(works* w) {
  if (w->screen.menuState.load() != kStManual) return;
  char text[kKeloLabelLen];
  std::snprintf(text, sizeof text, "     %u", unsigned(w->tuner.indL.load()));
  SetKeloLabel(w, kStManual, line2(3), text);
  std::snprintf(text, sizeof text, "     %u", unsigned(w->tuner.capC.load()));
  SetKeloLabel(w, kStManual, line2(5), text);
  switch (DecodeModoFromTuneval(w->tuner.tuneWord.load())) {
    case 1: SetKeloLabel(w, kStManual, kLblNetMode, "CL"); break;
    case 2: SetKeloLabel(w, kStManual, kLblNetMode, "LC"); break;
    default: SetKeloLabel(w, kStManual, kLblNetMode, "ByP"); break;
  }
}
