#include "meter/meters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amp/commands.h"
#include "amp/decode.h"
#include "state/works.h"
#include "display/framebuffer.h"
#include "display/text.h"
#include "display/text_memo.h"
#include "amp/readings.h"
#include "meter/plot.h"

namespace {

constexpr int kLabelSlot = 8;  // labels and values of the meters, black

void Label(works* w, int x, int y, const char* text) { putString(kLabelSlot, x, y, text, 0, 0, 0, w->fb); }

// The peak needle never goes past the end of its scale.
double CapToScale(double v, int steps) { return steps > 0 ? std::min(v, double(steps)) : v; }

void FeedPeak(works* w, PeakHold& p, double x) {
  if (std::isnan(x)) return;  // a reading that is not a number would stick in the average for good
  if (x > p.hold.load()) {
    p.hold = x;
    p.timer_ms = w->meter.TimerPeakSec.load();
  } else if (p.timer_ms.load() <= 0) {
    // A negative weight from the setup would make the divisor zero or flip the average.
    const double fm = std::max(0, w->meter.fattoremedia.load());
    p.hold = (fm * p.hold.load() + x) / (fm + 1);
  }
}

}  // namespace

double CalcolaSWR(double swr) { return meterface::swr_position(swr); }

double NeedleAngle(double v, int steps) {
  if (steps <= 0) return meterface::needle_angle(0, 1);
  // The needle end becomes whole pixels: a value that is not a number rests at
  // the left end, an infinite one at the end of its side.
  if (std::isnan(v)) v = 0;
  else if (std::isinf(v)) v = v > 0 ? steps : 0;
  return meterface::needle_angle(v, steps);
}

void NeedleEnd(int px, int py, double theta, int* x, int* y) {
  const meterface::Pt t = meterface::needle_tip(px, py, theta);
  *x = int(std::floor(t.x));
  *y = int(std::floor(t.y));
}

void DrawNeedle(FrameBuffer* fb, int px, int py, double theta, int red, int green, int blue) {
  int x, y;
  NeedleEnd(px, py, theta, &x, &y);
  for (int dx = -1; dx <= 1; ++dx) DrawLine(px + dx, py, x, y, red, green, blue, fb, 0);
}

void CalcolaPwrPeak(works* w, double value) { FeedPeak(w, w->meter.peak[0], value); }

void CalcolaPwrPeak2(works* w, double value) { FeedPeak(w, w->meter.peak[1], value); }

void PeakDecay(works* w, int meter, int32_t elapsed_ms) {
  if (meter < 0 || meter > 1) return;
  PeakHold& p = w->meter.peak[meter];
  if (p.timer_ms.load() <= 0) return;
  p.timer_ms = std::max<int32_t>(0, p.timer_ms.load() - std::max<int32_t>(0, elapsed_ms));
  if (p.decay.load() < w->meter.PeakDecrementTime.load()) {
    p.decay.fetch_add(1);
  } else {
    p.hold = std::max(0.0, p.hold.load() - w->meter.PeakDecrement.load());
    p.decay = 0;
  }
}

namespace {

// The right meter of the work screen: its value on the scale and its steps;
// false on a screen without one.
bool RightMeter(works* w, bool stale, double fwd, double* shown, int* steps) {
  MeterState& m = w->meter;
  AmpState& a = w->amp;
  switch (w->screen.workScreen.load()) {
    case 1:
      *shown = stale ? 0.0 : std::min(a.pRefl_w.load(), 60.0);
      *steps = m.number_ofStep_meter_REFL.load();
      return true;
    case 2:
      // Without forward power there is no SWR: the needle at rest.
      *shown = SwrKnown(fwd) ? CalcolaSWR(std::clamp(a.swr.load(), 0.0, 100.0)) : 0.0;
      *steps = m.number_ofStep_meter_SWR.load();
      return true;
    case 3:
      *shown = stale ? 0.0 : std::min(a.pIn_w.load(), 60.0);
      *steps = m.number_ofStep_meter_PW.load();
      return true;
    default:
      return false;
  }
}

// Forward power as the left meter shows it: none while the readings are stale.
double ShownForward(works* w, bool stale) { return stale ? 0.0 : w->amp.pFwd_w.load(); }

}  // namespace

void FeedMeterPeaks(works* w) {
  MeterState& m = w->meter;
  const bool stale = ReadingsStale(w);
  if (w->set.EnablePwrPeak.load() != 1 || stale) return;
  const bool primed = m.peakPrimed.load() != 0;
  if (primed) CalcolaPwrPeak(w, w->amp.peak_w.load());
  double shown = 0;
  int steps = 0;
  if (RightMeter(w, stale, ShownForward(w, stale), &shown, &steps)) {
    if (primed) CalcolaPwrPeak2(w, shown);
    else m.peak[1].hold = shown;
  }
  m.peakPrimed = 1;
}

void DrawMeters(works* w) {
  FeedMeterPeaks(w);
  DrawMeterFaces(w);
}

void DrawMeterFaces(works* w) {
  MeterState& m = w->meter;
  AmpState& a = w->amp;
  FrameBuffer* fb = w->fb;
  const bool big = a.variantPower.load() == '1';
  // Readings the controller has not confirmed for a while are not shown as
  // current: dashes, needles at rest, no peaks drawn.
  const bool stale = ReadingsStale(w);
  const bool peaks = w->set.EnablePwrPeak.load() == 1 && !stale;
  // The values' texts of the last pass, on the refresh thread.
  thread_local TextMemo<32> rightText, fwdText;

  // 1. Left meter: forward power.
  const double fwd = ShownForward(w, stale);
  const int sFwd = m.number_ofStep_meter_FWD.load();
  m.angFwd = NeedleAngle(std::min(fwd, big ? 120.0 : 60.0), sFwd);
  DrawNeedle(fb, kMeterLeftPivotX, kMeterLeftPivotY, m.angFwd.load(), 255, 0, 0);
  if (peaks) {
    m.angFwdPeak = NeedleAngle(CapToScale(m.peak[0].hold.load(), sFwd), sFwd);
    DrawNeedle(fb, kMeterLeftPivotX, kMeterLeftPivotY, m.angFwdPeak.load(), 0, 0, 0);
  }

  // 2. Right meter, by work screen, with its label and value.
  double shown = 0;
  int steps = 0;
  const bool right = RightMeter(w, stale, fwd, &shown, &steps);
  switch (w->screen.workScreen.load()) {
    case 1:
      Label(w, 535, 160, "REFLECTED");
      Label(w, 565, 180, stale ? "--" : PowerText(w, a.pRefl_w.load(), rightText));
      break;
    case 2: {
      const double swr = std::clamp(a.swr.load(), 0.0, 100.0);
      Label(w, 570, 160, "SWR");
      Label(w, 580, 180, SwrKnown(fwd) ? MemoFormat(rightText, "%02.01f", swr) : "--");
      break;
    }
    case 3:
      Label(w, 560, 160, "PRWIN");
      Label(w, 570, 180, stale ? "--" : PowerText(w, a.pIn_w.load(), rightText));
      break;
    default:
      break;  // no right scale on this screen: the needle keeps its last angle
  }
  if (right) {
    if (peaks) m.angRightPeak = NeedleAngle(CapToScale(m.peak[1].hold.load(), steps), steps);
    m.angRight = NeedleAngle(shown, steps);
  }

  // 3. Right needles.
  DrawNeedle(fb, kMeterRightPivotX, kMeterRightPivotY, m.angRight.load(), 255, 0, 0);
  if (peaks) DrawNeedle(fb, kMeterRightPivotX, kMeterRightPivotY, m.angRightPeak.load(), 0, 0, 0);

  // 4. Frequency and the forward label and value.
  DrawFreq(w);
  Label(w, 155, 160, "FORWARD");
  Label(w, 180, 180, stale ? "--" : PowerText(w, fwd, fwdText));
  m.drawPasses.fetch_add(1);
}
