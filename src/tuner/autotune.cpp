#include "tuner/autotune.h"

#include <thread>

#include "alarms/errors.h"
#include "ring/cmd_ring.h"
#include "tables/band_thresholds.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_search.h"
#include "tuner/tune_word.h"

const int SWRTimeoutCICLI[5] = {600, 400, 300, 200, 100};

namespace {

constexpr TuneReading kNoReading{999.0f, 0.0f, 0, 0, 0};

void SetL(works* w, int v) {
  w->tuner.indL = v;
  SetI(w, v);
}

void SetCap(works* w, int v) {
  w->tuner.capC = v;
  SetC(w, v);
}

// Mode changes of the run touch only the mode bits of the word.
void SelectNet(works* w, uint32_t bit) {
  w->tuner.tuneWord = (w->tuner.tuneWord.load() & ~kTuneModeMask) | bit;
}

// Lower by one, only from 2 up.
void LowerL(works* w) {
  int l = w->tuner.indL.load();
  if (l >= 2) --l;
  SetL(w, l);
}

void LowerC(works* w) {
  int c = w->tuner.capC.load();
  if (c >= 2) --c;
  SetCap(w, c);
}

// The newest reading is worse than the one before it.
bool Worse(const AutoTuneRun& r) {
  return double(r.hist[1].swr) + kTuneWorseMargin < double(r.hist[0].swr);
}

int ReadingLimit(works* w) {
  int i = w->set.AutoTuneMaxCicli.load();
  return SWRTimeoutCICLI[i < 0 ? 0 : i > 4 ? 4 : i];
}

void DropSearch(AutoTuneRun& r) { r.search.reset(); }

// The transmitter is off: nothing to read (a tripped protection still reads).
bool NoRf(works* w) {
  if (w->amp.statusB.load() & 0x02) return false;
  return w->amp.pFwd_w.load() < kTuneNoRfW || w->amp.swr.load() <= kTuneNoRfSwr;
}

bool WideSearchOn() { return plat_settings().tune_search != 0; }

// Puts a setting of the search into the word, as the sweeps do.
void ApplySetting(works* w, const TuneSetting& s) {
  SelectNet(w, s.net == 1 ? kTuneModeCL : s.net == 2 ? kTuneModeLC : kTuneModeBypass);
  SetCap(w, s.C);
  SetL(w, s.L);
}

void NextWide(works* w);

// Hands over from the sweeps to the wide search (or, fast, starts the fast
// search instead of the sweeps); the first setting it wants goes out now.
void StartWide(works* w, bool fast = false) {
  TunerState& t = w->tuner;
  AutoTuneRun& r = t.run;
  TuneSearchStart st;
  st.f_hz = double(w->amp.freq_hz.load());
  // Two readings stay for the end: the best setting read once more.
  st.readings = ReadingLimit(w) - r.cnttune.load() - 2;
  st.fast = fast;
  if (r.measured) {
    const int net = DecodeModoFromTuneval(r.best.word);
    st.best = TuneSetting{net == 0 ? 1 : net, r.best.L, r.best.C};
    st.bestSwr = r.best.swr;
  }
  r.search = std::unique_ptr<TuneSearchRun, void (*)(TuneSearchRun*)>(TuneSearchBegin(st), TuneSearchDrop);
  r.state = 13;
  NextWide(w);
}

void EndWide(works* w);

// The search's next setting goes out, or its end.
void NextWide(works* w) {
  TuneSetting s;
  if (TuneSearchWants(w->tuner.run.search.get(), &s))
    ApplySetting(w, s);
  else
    EndWide(w);
}

// The search has ended: its choice becomes the best reading and goes out.
void EndWide(works* w) {
  AutoTuneRun& r = w->tuner.run;
  double swr = 0;
  const TuneSetting s = TuneSearchResult(r.search.get(), &swr);
  DropSearch(r);
  if (swr < 1e6 && r.measured) {
    ApplySetting(w, s);
    r.best = TuneReading{float(swr), r.best.fwd_w, s.L, s.C, w->tuner.tuneWord.load()};
  }
  TuneEnd(w);
  r.state = 14;
}

// End tuning proper (link thread, or the caller when no link thread runs).
// abandon: ended by the operator or the refresh loop, so no error 18.
void TuneFinish(works* w, bool store, bool abandon) {
  TunerState& t = w->tuner;
  AutoTuneRun& r = t.run;
  DropSearch(r);
  if (r.measured && r.tuneParam.swr <= kTuneStoreMaxSwr) {
    if (store) InsertTuneToMem(w, w->tables.bank.load(), w->amp.selAntenna.load());
  } else if (!abandon) {
    AddErrore(w, kErrTuneMaxSwr);
    ztrace("------- ERRORE MAX TUNE (%f)\n", double(r.tuneParam.swr));
  }
  IncPNTIn_CMDLinear(CMD_AT, w);
  r.cnttune = 0;
  if (t.modeFlags.load() & kTuneModeAuto) t.modeFlags.fetch_or(kTuneModeRxAsk);
  // The tuning raised the drive threshold: send the band's thresholds again now.
  w->amp.configRow = -1;
  SearchCambioSoglie_TS(w);
  t.tuneStatus = kTuneIdle;
}

// An abandon: back to the best setting (or the word from before), ended without error 18.
void Abandon(works* w, int store) {
  TuneEnd(w);
  TuneFinish(w, store != 0, store == 0);
}

}  // namespace

void Clr_vTuneParam(works* w) {
  AutoTuneRun& r = w->tuner.run;
  r.tuneParam = kNoReading;
  r.best = kNoReading;
  for (auto& h : r.hist) h = kNoReading;
  r.measured = false;
}

void TuningRunReset(works* w) {
  AutoTuneRun& r = w->tuner.run;
  r.state = 0;
  r.cnttune = 0;
  r.cnttunefine = 0;
  r.escRequest = -1;
  r.wordBefore = w->tuner.tuneWord.load();
  DropSearch(r);
  Clr_vTuneParam(w);
}

void CtrlNuovoTune(works* w) {
  AutoTuneRun& r = w->tuner.run;
  // A reading without RF steers the sweep but is never the best one.
  if (r.tuneParam.swr > kTuneNoRfSwr && r.tuneParam.swr < r.best.swr) {
    r.best = r.tuneParam;
    r.measured = true;
  }
  for (int i = kTuneHistory - 1; i > 0; --i) r.hist[i] = r.hist[i - 1];
  r.hist[0] = r.tuneParam;
}

void TuneEnd(works* w) {
  TunerState& t = w->tuner;
  AutoTuneRun& r = t.run;
  if (!r.measured) {
    // Nothing to go back to but the setting in force before the run.
    t.tuneWord = r.wordBefore;
    t.capC = DecodeCapacitaFromTuneval(r.wordBefore);
    t.indL = DecodeInduttanzaFromTuneval(r.wordBefore);
    return;
  }
  r.tuneParam = r.best;
  w->amp.swr = double(r.best.swr);
  w->amp.pFwd_w = double(r.best.fwd_w);
  t.indL = r.best.L;
  t.capC = r.best.C;
  t.tuneWord = r.best.word;
}

int TuneStep(works* w) {
  TunerState& t = w->tuner;
  AutoTuneRun& r = t.run;
  if (w->amp.statusB.load() & 0x02) {  // the controller's SWR protection tripped
    w->amp.swr = 100.0;
    t.tuneStatus = kTuneTripped;
  }
  r.tuneParam = TuneReading{float(w->amp.swr.load()), float(w->amp.pFwd_w.load()), t.indL.load(), t.capC.load(),
                            t.tuneWord.load()};
  r.cnttune.fetch_add(1);
  CtrlNuovoTune(w);
  const double swr = r.tuneParam.swr;
  if (swr < t.swrTarget.load() && swr > kTuneNoRfSwr) {
    TuneEnd(w);
    TuneFinish(w, true, false);
    return 1;
  }
  return 0;
}

void EscAutoTune(works* w, int store) {
  if (w->tuner.tuneStatus.load() == kTuneIdle) return;
  std::thread::id link = w->link.linkThread.load();
  if (link != std::thread::id() && link != std::this_thread::get_id()) {
    w->tuner.run.escRequest = store ? 1 : 0;  // the link thread ends it at its next step
    return;
  }
  Abandon(w, store);
  if (link == std::thread::id()) IncPNTIn_CMDLinear(CMD_MT1, w);  // sent once a link runs
}

int TuneTask(works* w) {
  TunerState& t = w->tuner;
  AutoTuneRun& r = t.run;
  const int esc = r.escRequest.exchange(-1);
  if (esc >= 0) {
    Abandon(w, esc);
    return 1;
  }
  if (w->link.burstDrain.load()) return 0;  // the start's commands are still going out
  if (r.cnttune.load() > ReadingLimit(w)) {
    const bool noTarget = t.swrTarget.load() == 0.0;
    TuneEnd(w);
    TuneFinish(w, false, false);
    AddErrore(w, noTarget ? kErrTuneTimeout : kErrTuneSwr);
    AttivaDisattivaProtezione(w, 1);
    return 1;
  }
  // Without RF the reading says nothing: no step, no reading counted; the
  // search goes on where it was when the transmitter is back.
  if (r.state.load() >= 3 && NoRf(w)) return 0;
  const int L = t.indL.load(), C = t.capC.load();
  switch (r.state.load()) {
    case 0:  // the first reading after the start is not used
      r.state = 1;
      return 0;
    case 1:
      Clr_vTuneParam(w);
      SelectNet(w, kTuneModeCL);
      SetCap(w, 0);
      SetL(w, 0);
      r.cnttune = 0;
      r.state = 2;
      return 1;
    case 2:
      if (w->meter.transmitFlag.load() != 1) return 0;  // no reading is counted
      sleep_ms(3);
      if (plat_settings().tune_search == 2) {
        StartWide(w, true);
        return 1;
      }
      r.state = 3;
      return 1;
    case 3:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (WideSearchOn() && r.cnttune.load() >= kTuneCapSweepEnd && r.best.swr >= kTuneCapSwr) {
        // Nothing but the cap so far: "worse" can never come, so the sweep
        // would spend the whole limit.
        StartWide(w);
        return 1;
      }
      if (!Worse(r) && L + 4 <= kTuneElementMax) {
        SetL(w, L + 4);
      } else {
        r.state = 4, r.cnttunefine = 0;
        LowerL(w);
      }
      return 1;
    case 4:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (!Worse(r) && L > 0 && r.cnttunefine <= 7) {
        ++r.cnttunefine;
        SetL(w, L - 1);
      } else {
        r.state = 5, r.cnttunefine = 0;
        SetCap(w, C + 8);
      }
      return 1;
    case 5:
    case 8:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (!Worse(r) && C + 8 <= kTuneElementMax) {
        SetCap(w, C + 8);
      } else {
        r.state = r.state.load() == 5 ? 6 : 9, r.cnttunefine = 0;
        LowerC(w);
      }
      return 1;
    case 6:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (!Worse(r) && C > 0 && r.cnttunefine <= 15) {
        ++r.cnttunefine;
        SetCap(w, C - 1);
      } else {
        r.state = 7, r.cnttunefine = 0;
        SelectNet(w, kTuneModeLC);
        SetCap(w, 0);
      }
      return 1;
    case 7:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (C + 8 <= kTuneElementMax) SetCap(w, C + 8);
      r.state = 8;
      return 1;
    case 9:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (Worse(r)) {
        r.state = 10, r.cnttunefine = 0;
        TuneEnd(w);
      } else if (C > 0 && r.cnttunefine <= 15) {
        ++r.cnttunefine;
        SetCap(w, C - 1);
      } else {
        r.state = 10, r.cnttunefine = 0;
        TuneEnd(w);
        const int l = t.indL.load();
        if (l + 2 <= kTuneElementMax) SetL(w, l + 2);
      }
      return 1;
    case 10:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (!Worse(r) && L + 2 <= kTuneElementMax) {
        SetL(w, L + 2);
      } else {
        r.state = 11, r.cnttunefine = 0;
        LowerL(w);
      }
      return 1;
    case 11:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (!Worse(r) && L > 0 && r.cnttunefine <= 5) {
        ++r.cnttunefine;
        SetL(w, L - 1);
      } else {
        r.state = 12;
        TuneEnd(w);
      }
      return 1;
    case 12:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      if (WideSearchOn()) {
        StartWide(w);
        return 1;
      }
      TuneFinish(w, true, false);
      return 1;
    case 13:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      TuneSearchGive(r.search.get(), r.tuneParam.swr);
      NextWide(w);
      return 1;
    case 14:
      if (TuneStep(w)) return 1;  // ended: the best setting goes out
      TuneFinish(w, true, false);
      return 1;
    default:
      return 0;
  }
}
