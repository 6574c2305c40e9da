#include "meter/shown_key.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "alarms/errors.h"
#include "amp/readings.h"
#include "amp/commands.h"
#include "meter/meters.h"
#include "state/works.h"
#include "tables/band_table.h"
#include "tuner/tune_word.h"

namespace {

uint64_t Bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// A temperature as the status strip writes it ("%04.01f", in the unit
// shown): its tenths and sign, which is what the text holds wherever the
// rounding is plain. Within a millionth of a tenth of a halfway point (where
// the product's own rounding could decide) and out of range, the text
// itself, by a hash.
uint64_t TempText(ShownMemo& memo, double c, bool fahr) {
  const double v = fahr ? ConversionCelsius_to_Fahrenheit(c) : c;
  const double tenths = v * 10.0;
  if (std::isfinite(tenths) && std::fabs(tenths) < 1e9) {
    const double frac = tenths - std::floor(tenths);
    if (std::fabs(frac - 0.5) > 1e-6)
      return (uint64_t(std::llround(tenths)) << 2) | (std::signbit(v) ? 2u : 0u);
  }
  if (Bits(v) == memo.bits) return memo.shown;
  char text[48];
  std::snprintf(text, sizeof text, "%04.01f", v);
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const char* p = text; *p; ++p) h = (h ^ uint8_t(*p)) * 1099511628211ull;
  memo.bits = Bits(v);
  memo.shown = h | 1u;  // never equal to a number's form above
  return memo.shown;
}

// The end pixel of a peak needle, as DrawMeterFaces draws it.
uint64_t PeakTip(ShownMemo& memo, double hold, int steps, int px, int py) {
  const double v = steps > 0 ? std::min(hold, double(steps)) : hold;
  // The scale is part of the value: the same hold on another scale is another needle.
  const uint64_t bits = Bits(v) ^ (uint64_t(uint32_t(steps)) << 1);
  if (bits == memo.bits) return memo.shown;
  int x, y;
  NeedleEnd(px, py, NeedleAngle(v, steps), &x, &y);
  memo.bits = bits;
  memo.shown = (uint64_t(uint32_t(x)) << 32) | uint32_t(y);
  return memo.shown;
}

}  // namespace

bool ShownKeyTake(works* w, int64_t now_ms, ShownKey* k) {
  k->n = 0;
  if (w->fatalLinkCode.load() != 0) return false;
  const ScreenState& s = w->screen;
  const MeterState& m = w->meter;
  const uint8_t saver = m.saverActive.load();
  k->add(saver);
  if (saver) return true;  // the saver's picture alone
  const int st = s.menuState.load();
  const uint8_t flags = s.screenFlags.load();
  const int ws = s.workScreen.load();
  if (st == 1 || st == 2 || flags != 0 || ws < 1 || ws > 3) return false;

  // Screen and keys (the key bar's labels of every state, the selections they show).
  k->add(st), k->add(ws), k->add(s.keyFlags.load()), k->add(s.serviceFlags.load());
  k->add(s.menuCursor[0].load()), k->add(s.menuCursor[1].load()), k->add(s.menuCount.load());
  k->add(s.saveTuneBank.load()), k->add(s.saveTuneAnt.load()), k->add(s.copyOrigin.load());
  k->add(s.copyDest.load()), k->add(s.resetBank.load()), k->add(s.pictureReload.load());
  k->add(s.labelChanges.load()), k->add(s.keyEvents.load());
  // The notice line, while it runs.
  const int64_t noticeUntil = s.noticeUntil_ms.load();
  k->add(s.noticeChanges.load()), k->add(noticeUntil), k->add(now_ms < noticeUntil);

  // Settings the work screen shows or draws by.
  const SetupValues& set = w->set;
  const int viewTime = set.ViewTimeStr.load();
  k->add(viewTime), k->add(set.TempMode.load()), k->add(set.EnableDebug.load());
  k->add(set.Attenuator.load()), k->add(set.PowerUnits.load()), k->add(set.EnablePwrPeak.load());
  if (viewTime != 0) {
    // The clock's second.
    std::lock_guard<std::mutex> lk(w->meter.dateMut);
    k->add(w->meter.dateSecond);
  }

  // Bank, interface and the band of the working frequency.
  const AmpState& a = w->amp;
  const uint32_t freq = a.freq_hz.load();
  k->add(w->tables.bank.load()), k->add(w->tables.maxBank.load()), k->add(w->tables.modeWorkIdx.load());
  char band[8]{};
  const bool named = BandNameFor(w, freq, band);
  uint64_t bandBits = 0;
  std::memcpy(&bandBits, band, sizeof bandBits);
  k->add(named), k->add(bandBits);

  // The controller's replies: status, readings, selections, variant; each
  // reading where a meter, the strip or the debug line shows it.
  const bool stale = ReadingsStale(w);
  const bool debug = set.EnableDebug.load() != 0;
  k->add(freq), k->add(a.selAntenna.load()), k->add(a.bypassFlag.load());
  k->add(a.attConfirmed.load()), k->add(a.statusA.load()), k->add(a.statusB.load());
  k->add(a.variantPower.load()), k->add(stale);
  k->add(a.pFwd_w.load());
  if (ws == 1) k->add(a.pRefl_w.load());
  if (ws == 2 || st == 4 || debug) k->add(a.swr.load());
  if (ws == 3) k->add(a.pIn_w.load());
  k->add(a.current_raw.load());
  const bool fahr = set.TempMode.load() != 0;
  k->add(TempText(w->meter.shownMemos.temp[0], a.temp1_c.load(), fahr));
  k->add(TempText(w->meter.shownMemos.temp[1], a.temp2_c.load(), fahr));
  k->add(w->monitor.reply[3].load());
  if (debug) {
    k->add(a.measFreq_hz.load()), k->add(a.rawIn.load()), k->add(a.rawFwd.load()), k->add(a.rawRefl.load());
  }

  // Tuner.
  const TunerState& t = w->tuner;
  k->add(t.enabled.load()), k->add(t.tuneStatus.load()), k->add(t.tuneBypass.load());
  k->add(t.indL.load()), k->add(t.capC.load()), k->add(t.tuneWord.load());
  if (debug) {
    char dbg[8];
    GetTunerDebugLabel(w, dbg);
    uint64_t bits = 0;
    std::memcpy(&bits, dbg, sizeof bits);
    k->add(bits);
  }

  // Errors, temperature alarms, remote operation, the followed radio.
  k->add(w->alarms.changes.load());
  k->add(w->alarms.tempAlarm[kErrTemp1Alarm].load()), k->add(w->alarms.tempAlarm[kErrTemp2Alarm].load());
  k->add(w->remote.started.load()), k->add(w->remote.error.load()), k->add(w->radio.catSilent.load());

  // Meters: scales, peak holds (their fall included), frequency text's grid.
  k->add(m.number_ofStep_meter_FWD.load()), k->add(m.number_ofStep_meter_REFL.load());
  k->add(m.number_ofStep_meter_SWR.load()), k->add(m.number_ofStep_meter_PW.load());
  if (set.EnablePwrPeak.load() == 1 && !stale) {
    ShownMemos& memo = w->meter.shownMemos;
    k->add(PeakTip(memo.peakTip[0], m.peak[0].hold.load(), m.number_ofStep_meter_FWD.load(), kMeterLeftPivotX,
                   kMeterLeftPivotY));
    const int right = ws == 1   ? m.number_ofStep_meter_REFL.load()
                      : ws == 2 ? m.number_ofStep_meter_SWR.load()
                                : m.number_ofStep_meter_PW.load();
    k->add(PeakTip(memo.peakTip[1], m.peak[1].hold.load(), right, kMeterRightPivotX, kMeterRightPivotY));
  }
  k->add(w->plotDivX.load()), k->add(w->plotLastPoint.load());
  return true;
}
