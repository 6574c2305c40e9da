#include "meter/refresh.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "alarms/errors.h"
#include "amp/band_change.h"
#include "amp/commands.h"
#include "tables/band_thresholds.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "display/framebuffer.h"
#include "display/png.h"
#include "display/text.h"
#include "meter/history.h"
#include "meter/meters.h"
#include "amp/readings.h"
#include "amp/temp_log.h"
#include "meter/plot.h"
#include "radio/cat_serial.h"
#include "remote/messages.h"
#include "tuner/autotune.h"
#include "ui/keys.h"
#include "meter/shown_key.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "tables/filter_table.h"
#include "ui/menu.h"
#include "ui/screens.h"

namespace {

constexpr int kMaxPeriod_us = 1000000;

void ResetSupervision(works* w) {
  w->meter.tuneSupC = 0;
  w->meter.tuneSupM = 0;
}

// The antenna input goes back to 0 for the interfaces that do not choose it.
void AntennaInputToZero(works* w) {
  if (w->amp.antennaInput.load() > 0) {
    w->amp.antennaInput = 0;
    IncPNTIn_CMDLinear(CMD_AN, w);
  }
}

// The clock, right-aligned to end at x = 780 on the top line.
void DrawDateTime(works* w) {
  char text[kDateTextLen];
  GetDataOra(w, text, sizeof text);
  putString(6, 780 - getStringSpace(6, text), 17, text, 255, 255, 255, w->fb);
}

// The link-error screen over the start picture.
void DrawLinkError(works* w, const TransceiverParams& rec) {
  setImageName(w, w->amp.variantPower.load() == '1' ? "start120" : "start");
  getPng(w, 1);
  fbSetBack(w->fb);
  char text[sizeof w->fatalLinkMsg + 8];
  std::snprintf(text, sizeof text, "Error! %s", w->fatalLinkMsg);
  // A long device path is fitted into the screen in a smaller size.
  putString(TTFFitSlot(9, text, 796 - 130), 130, 300, text, 255, 255, 255, w->fb);
  w->screen.menuState = kStLinkError;
  LoadButtons(w, rec);
}

// The picture of what is shown: the page's own, else the work screen's.
// Whatever loaded the background last (the start-up's pages, a key pressed
// before the first pass, a page closed in between), each pass puts the
// shown screen back on its own picture; a picture that cannot be loaded is
// asked for once, not on every pass.
void KeepShownPicture(works* w) {
  ScreenState& s = w->screen;
  const uint8_t flags = s.screenFlags.load();
  const char* want = (flags & kScrInfoPage)                     ? "status"
                     : (flags & (kScrBankMenu | kScrFilterPage)) ? "statusB"
                                                                 : WorkPictureName(w);
  if (!want) return;
  if (s.pictureReload.load() == 0 && std::strcmp(w->backgroundName, want) == 0) return;
  s.pictureReload = 0;
  if (flags == 0) {
    LoadWorkPicture(w);
  } else {
    setImageName(w, want);
    getPng(w, 1);
    fbSetBack(w->fb);
  }
}

// The meters belong to the work screens 1 to 3, never over the plot.
// The manual tuning page (state 4) keeps them too: each L or C step shows its effect.
bool MetersShown(works* w) {
  const ScreenState& s = w->screen;
  const int ws = s.workScreen.load();
  return s.menuState.load() <= 4 && s.screenFlags.load() == 0 && ws >= 1 && ws <= 3;
}

// The normal screen (fatal link code 0), under the frame lock: reads state only.
void ComposeWorkScreen(works* w, const TransceiverParams& rec) {
  if (w->meter.saverActive.load()) {
    // The saver's picture, once: loaded when it comes on.
    if (std::strcmp(w->backgroundName, "start") != 0) ShowSaverPicture(w);
    return;
  }
  KeepShownPicture(w);
  RefreshDrawLayers(w, rec);
}

}  // namespace

void ShowSaverPicture(works* w) {
  setImageName(w, "start");
  getPng(w, 1);
  fbSetBack(w->fb);
}

void RefreshControl(works* w, TransceiverParams* rec) {
  if (w->fatalLinkCode.load() != 0) return;  // the link-error screen and its way back do no control work
  // Monotonic seconds: the clock the network sets at boot must not wake or start the saver.
  RefreshSaverStarts(w, clock_ms() / 1000);
  RefreshWorkingFrequency(w, rec);
  RefreshFrequencyChange(w);
  const int mode = w->tables.modeWorkIdx.load();
  if (mode == kBankInterfaceZor) RefreshZivove(w, *rec);
  if (w->meter.saverActive.load()) return;
  ReadCPUTemp(w);
  ReadDataOra(w);
  // The information page shows the transceiver record also when it is not
  // the frequency source.
  if (mode != kBankInterfaceZor) getParameters(rec, w);
  RefreshFeedMeters(w);
}

void RefreshFeedMeters(works* w) {
  if (MetersShown(w)) FeedMeterPeaks(w);
}

void RefreshDrawLayers(works* w, const TransceiverParams& rec) {
  ScreenState& s = w->screen;
  if (w->set.ViewTimeStr.load() != 0 && s.screenFlags.load() == 0) DrawDateTime(w);
  LoadButtons(w, rec);
  const int ws = s.workScreen.load();
  const bool plain = s.screenFlags.load() == 0;
  if (MetersShown(w)) DrawMeterFaces(w);
  if ((ws == 4 || ws == 5) && plain) DrawGrid(w);
}

bool RefreshSaverStarts(works* w, int64_t now_s) {
  const int idx = std::clamp(w->set.SaveScreenIdx.load(), 0, 4);
  const int64_t minutes = (now_s - w->screen.lastKeyTime_s.load()) / 60;
  if (minutes < SaveScreen[idx] || w->meter.saverActive.load()) return false;
  w->meter.saverActive = 1;
  return true;
}

void RefreshScreenSaver(works* w, int64_t now_s) {
  if (RefreshSaverStarts(w, now_s)) ShowSaverPicture(w);
}

void RefreshWorkingFrequency(works* w, TransceiverParams* rec) {
  AmpState& a = w->amp;
  switch (w->tables.modeWorkIdx.load()) {
    case kBankInterfaceZor:
      getParameters(rec, w);
      a.freq_hz = uint32_t(rec->activeFreq);
      break;
    case kBankInterface817:
      AntennaInputToZero(w);
      a.freq_hz = CatFrequency(w);
      break;
    case kBankInterfaceGeneric:
      a.freq_hz = a.measFreq_hz.load();
      AntennaInputToZero(w);
      break;
    default:
      break;  // no interface chosen yet: the frequency stays
  }
}

void RefreshFrequencyChange(works* w) {
  AmpState& a = w->amp;
  const uint32_t f = a.freq_hz.load();
  if (f == a.prevFreq_hz.load() && a.bandChangeMem.load() != -1) return;
  if (w->tables.modeWorkIdx.load() != kBankInterfaceGeneric) IncPNTIn_CMDLinear(CMD_FA, w);
  SetFilterFromfreq(w);
  SearchCambioSoglie_TS(w);
  GestioneAntennaAutomatica(w);
  a.prevFreq_hz = f;
}

void RefreshZivove(works* w, const TransceiverParams& rec) {
  AmpState& a = w->amp;
  const uint8_t T = rec.transmitting == 1 ? 1 : 0;
  w->meter.transmitFlag = T;
  if (rec.antenna != a.antennaInput.load() && w->tuner.tuneStatus.load() != kTuneRunning && T == 0 &&
      (a.txTestFlags.load() & (kTxTestRxPathOff | kTxTestFromDecoder)) == 0) {
    a.antennaInput = rec.antenna;
    IncPNTIn_CMDLinear(CMD_AN, w);
  }
  RefreshTuneSupervision(w);
}

void RefreshTuneSupervision(works* w) {
  std::atomic<uint8_t>& flags = w->tuner.modeFlags;
  MeterState& m = w->meter;
  const uint8_t f = flags.load();
  if (!(f & kTuneModeAuto)) return;
  const bool T = m.transmitFlag.load() == 1;

  // The operator keyed up with no sequence running.
  if (T && !(f & kTuneModeStarted) && !(f & kTuneModeSequence)) {
    if (w->amp.txTestFlags.load() != 0 || w->screen.xcvrHoldoff.load() != 0) {
      int h = w->screen.xcvrHoldoff.load();
      while (h > 0 && !w->screen.xcvrHoldoff.compare_exchange_weak(h, h - 1)) {
      }
    } else {
      StartAutotune(w);
      flags.fetch_or(kTuneModeStarted);
      ResetSupervision(w);
    }
    return;
  }

  if (f & kTuneModeRxSent) {
    // About a dozen passes after the receive request the sequence is closed.
    if (m.tuneSupM.load() + 10 < m.tuneSupC.load()) {
      flags.fetch_and(uint8_t(~(kTuneModeStarted | kTuneModeRxSent | kTuneModeSequence)));
      if (!T) ResetSupervision(w);
    } else {
      if (m.tuneSupM.load() == 0) m.tuneSupM = m.tuneSupC.load();
      m.tuneSupC.fetch_add(1);
    }
    return;
  }

  if (f & kTuneModeSequence) {
    const bool carrier = f & kTuneModeCarrierSent;
    if (!T && carrier) {
      if (m.tuneSupC.load() < kTuneCarrierPasses) {
        m.tuneSupC.fetch_add(1);
      } else {
        EscAutoTune(w, 0);
        AddErrore(w, kErrTuneAbort);
        flags.fetch_and(uint8_t(~(kTuneModeSequence | kTuneModeCarrierSent)));
      }
    } else if (T && !carrier) {
      ResetSupervision(w);
    } else if (!T && !carrier) {
      if (CmdRingPending(w) == 0) {
        flags.fetch_or(kTuneModeCarrierAsk);
        ResetSupervision(w);
      }
    }
    // Transmitting on the tune carrier: the tuning runs, nothing to do.
  }
}

int32_t RefreshTakeElapsed_ms(works* w) {
  const int64_t now = clock_us();
  int64_t mark = w->meter.counterMark_us.load();
  if (now < mark) mark = now;
  const int64_t ms = (now - mark) / 1000;
  w->meter.counterMark_us = mark + ms * 1000;
  return int32_t(std::min<int64_t>(ms, INT32_MAX));
}

void RefreshAdvanceCounters(works* w, int32_t elapsed_ms) {
  const int32_t d = std::max<int32_t>(0, elapsed_ms);
  std::atomic<int32_t>& holdoff = w->link.errorHoldoff_ms;
  int32_t h = holdoff.load();
  while (h > 0 && !holdoff.compare_exchange_weak(h, std::max<int32_t>(0, h - d))) {
  }
  PeakDecay(w, 0, d);
  PeakDecay(w, 1, d);
  if (w->set.EnableLOGTemp.load() == 1 && w->tables.tempLogFlags.load() == 1) {
    const double acc = w->meter.tempLogAcc_ms.load() + d;
    if (acc >= kTempLogPeriod_ms) {
      LogTempFunction(w, 0);
      w->meter.tempLogAcc_ms = 0.0;
    } else {
      w->meter.tempLogAcc_ms = acc;
    }
  } else if (w->meter.tempLogAcc_ms.load() != 0.0) {
    // A run that ended part-way leaves nothing behind: the next run's lines
    // come 5 s after its first one.
    w->meter.tempLogAcc_ms = 0.0;
  }
}

void RefreshFrame(works* w, const TransceiverParams& rec) {
  FrameBuffer* fb = w->fb;
  if (!fb) return;
  char status[kStatusRecordSize];
  int send = 0;
  {
    std::lock_guard<std::mutex> lk(fb->frameMut);
    fbSetBack(fb);
    const int code = w->fatalLinkCode.load();
    if (code >= 1) {
      DrawLinkError(w, rec);
    } else if (code == -1) {
      w->screen.menuState = kStWork;
      SetWorkImg(w);
      w->fatalLinkCode = 0;
    } else if (code == 0) {
      ComposeWorkScreen(w, rec);
    }
    if (w->remote.connected.load() != 0) {
      CreaBufferDiStato(w, status);
      send = 1;
    }
    fbRealize(fb);
    // What this flush made of the buffers: a later change by another thread shows.
    w->meter.ownScreenGen = fb->screenGen.load();
    w->meter.ownBufferGen = fb->bufferGen.load();
  }
  w->meter.framesComposed.fetch_add(1);
  // A network write must not hold up the other threads' drawing.
  if (send) sendWebSockStatusFrame(w, reinterpret_cast<const uint8_t*>(status), kStatusFrameBytes);
}

bool RefreshNeedsFrame(works* w) {
  MeterState& m = w->meter;
  const FrameBuffer* fb = w->fb;
  ShownKey now;
  const bool keyed = ShownKeyTake(w, clock_ms(), &now);
  // Another thread's flush or picture since this loop's last frame: compose over it.
  const bool foreign = !fb || fb->screenGen.load() != m.ownScreenGen || fb->bufferGen.load() != m.ownBufferGen;
  const bool same = keyed && m.shownKeyValid && !foreign && now == m.shownKey;
  // The key taken before the frame is kept: a value that changes while the
  // frame is composed moves the key again, so the next pass shows it.
  m.shownKey = now;
  m.shownKeyValid = keyed;
  return !same;
}

void RefreshAudit(works* w, const TransceiverParams& rec) {
  MeterState& m = w->meter;
  const ShownKey before = m.shownKey;
  const uint64_t gen = w->fb->screenGen.load();
  RefreshFrame(w, rec);
  if (w->fb->screenGen.load() == gen) return;
  // A value that changed while the frame was composed is no miss: the key moved too.
  ShownKey after;
  if (ShownKeyTake(w, clock_ms(), &after) && after == before) {
    m.shownMissed.fetch_add(1);
    zlog_err("refresh: a frame changed what the screen shows, its key did not");
  }
}

void RefreshSendStatus(works* w) {
  if (w->remote.connected.load() == 0) return;
  char status[kStatusRecordSize];
  CreaBufferDiStato(w, status);
  sendWebSockStatusFrame(w, reinterpret_cast<const uint8_t*>(status), kStatusFrameBytes);
}

void RefreshCompose(works* w, TransceiverParams* rec) {
  if (!w->fb) return;
  RefreshControl(w, rec);
  RefreshFrame(w, *rec);
}

void RefreshPass(works* w, TransceiverParams* rec) {
  const int64_t start = clock_us();
  RefreshControl(w, rec);
  HistoryTick(w, start / 1000);
  if (RefreshNeedsFrame(w)) {
    RefreshFrame(w, *rec);
  } else {
    // Nothing new on the screen; the remote unit still has its status every pass.
    w->meter.framesSkipped.fetch_add(1);
    if (w->meter.shownAudit.load() && w->fb && w->fb->areas.on) {
      RefreshAudit(w, *rec);
    } else {
      RefreshSendStatus(w);
    }
  }
  w->meter.lastPassWork_us = clock_us() - start;
  sleep_us(std::clamp(w->screen.refreshPeriod_us.load(), 0, kMaxPeriod_us));
  RefreshAdvanceCounters(w, RefreshTakeElapsed_ms(w));
  w->meter.passes.fetch_add(1);
}

void timer(works* w) {
  w->meter.angFwdPeak = 0.0;
  w->meter.angRightPeak = 0.0;
  w->meter.peakPrimed = 0;
  zlog_info("Timer thread started");
  InitGrid();
  w->meter.counterMark_us = clock_us();
  TransceiverParams rec{};
  while (ThreadKeepRunning(w, TH_TIME) && SetupFlag(w, SP_EnableTime) == '1') RefreshPass(w, &rec);
  zlog_info("Timer operations end\n");
}
