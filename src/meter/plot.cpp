/*
 * Turns a line of signal levels into a grid with a trace, and writes the frequency above it. On
 * each pass DrawGrid takes the geometry from PlotGridFor and the level range from PlotLevels, then
 * places the samples with CalculatePoint. The base layout g_grid is read without a lock, so
 * InitGrid must not run while another thread draws. DrawFreq also serves the meter pass, using the
 * same geometry.
 */
#include "meter/plot.h"

#include <algorithm>
#include <cstdio>

#include "state/works.h"
#include "display/framebuffer.h"
#include "display/text.h"
#include "state/radio_state.h"
#include "radio/serial_link.h"
#include "ui/menu.h"

namespace {

PlotGrid g_grid;  // the plot globals; written by InitGrid before the refresh loop runs

constexpr int kGridGrey = 120, kLabelGrey = 180;

}  // namespace

void InitGrid() { g_grid = PlotGrid{}; }

PlotGrid PlotGridFor(works* w) {
  PlotGrid g = g_grid;
  // At least two points stay in the window, so CalculatePoint never divides by zero and the trace
  // has a segment.
  const int shown = std::clamp(w->plotLastPoint.load(), 2, kPlotShown);
  g.divX = std::max(1, w->plotDivX.load());
  // Work screen 5 shows the central part of the line, so its labels are true.
  g.xRangeStart = (kPlotShown - shown) / 2;
  g.xRangeEnd = g.xRangeStart + shown;
  // Whole pixels a division: 700 pixels over 12 give 58, and the right edge moves in to 696 so
  // that the last grid line lands on it.
  g.r_x = (g.SchermoWidth - g.borderLeft - g.borderRight) / g.divX;
  g.r_y = (g.SchermoHeight - g.borderTop - g.borderBottom) / std::max(1, g.divY);
  g.bound_left = g.borderLeft;
  g.bound_right = g.r_x * g.divX + g.borderLeft;
  g.b_top = g.borderTop;
  g.b_bottom = g.r_y * g.divY + g.borderTop;
  return g;
}

// With reference level 0 at position 8 and 10 a division, bottom is -80; a divY of 10 then puts
// top at 20.
void PlotLevels(works* w, double* bottom, double* top) {
  const int div = PlotPointDiv(w) > 0 ? PlotPointDiv(w) : 1;  // never a zero range
  *bottom = double(PlotRefLevel(w)) - double(PlotRefPos(w)) * div;
  *top = double(g_grid.divY) * div + *bottom;
}

PlotPoint CalculatePoint(const PlotGrid& g, double bottom, double top, int index, double value) {
  PlotPoint p;
  p.x = g.bound_left + double(index - g.xRangeStart) / double(g.xRangeEnd - g.xRangeStart) *
                           double(g.bound_right - g.borderLeft);
  // Screen y grows downwards, hence the subtraction; values beyond the range are drawn along the
  // nearest edge.
  const double y = g.b_bottom - (value - bottom) / (top - bottom) * double(g.b_bottom - g.borderTop);
  p.y = std::clamp(y, double(g.borderTop), double(g.b_bottom));
  return p;
}

void FormatPlotFreq(double hz, char* out, int size) {
  if (hz < 1000) std::snprintf(out, size_t(size), "%.00fHz", hz);
  else if (hz < 1000000) std::snprintf(out, size_t(size), "%.03fkHz", hz / 1000);
  else std::snprintf(out, size_t(size), "%.03fMHz", hz / 1000000);
}

// Labels count kHz from the centre, 10 a division: a span of 100000 gives -50 at i = 0, 0 at i = 5
// and +50 at i = 10. The result is the label's pixel shift.
int PlotXLabel(int i, int span_hz, char* out, int size) {
  const int m = 10 * i - span_hz / 2000;
  std::snprintf(out, size_t(size), m > 0 ? "+%d" : "%d", m);
  return m == 0 ? 0 : -10;
}

void DrawFreq(works* w) {
  const uint32_t f = w->amp.freq_hz.load();
  if (f == 0 || !w->fb) return;
  const PlotGrid g = PlotGridFor(w);
  // The text of the last pass, on the refresh thread: formatted again only when the frequency changed.
  thread_local uint32_t shownFreq = 0;
  thread_local char text[32];
  // Zero has already returned above, so the first frequency always differs from the initial
  // shownFreq and text is filled before use.
  if (f != shownFreq) FormatPlotFreq(double(f), text, sizeof text);
  shownFreq = f;
  const int x = (g.bound_right - g.bound_left) / 2 + g.bound_left - 75;
  const int y = g.b_top - g.r_y / 2;
  if (w->screen.workScreen.load() > 3) putString(4, x, y, text, 250, 150, 0, w->fb);
  else putString(4, x, y, text, 0, 0, 0, w->fb);
}

void DrawGrid(works* w) {
  if (w->screen.screenFlags.load() != 0 || !w->fb) return;
  FrameBuffer* fb = w->fb;
  const PlotGrid g = PlotGridFor(w);
  double bottom, top;
  PlotLevels(w, &bottom, &top);
  const int div = PlotPointDiv(w) > 0 ? PlotPointDiv(w) : 1;
  char text[16];

  putString(8, g.bound_left - 35, g.b_top - g.r_y, "dBm", kLabelGrey, kLabelGrey, kLabelGrey, fb);
  for (int i = 0; i <= g.divY; ++i) {
    const int y = g.b_top + i * g.r_y;
    DrawLine(g.bound_left, y, g.bound_right, y, kGridGrey, kGridGrey, kGridGrey, fb, 0);
    // Counting down from top by the same divisor as PlotLevels makes the last line's label agree
    // with bottom.
    std::snprintf(text, sizeof text, "%d", int(top) - i * div);
    putString(6, g.bound_left - 35, y, text, kLabelGrey, kLabelGrey, kLabelGrey, fb);
  }
  const int span = w->remote.span_hz.load();
  for (int i = 0; i <= g.divX; ++i) {
    const int x = g.bound_left + i * g.r_x;
    DrawLine(x, g.b_top, x, g.b_bottom, kGridGrey, kGridGrey, kGridGrey, fb, 0);
    const int shift = PlotXLabel(i, span, text, sizeof text);
    putString(6, x + shift, g.b_bottom + 13, text, kLabelGrey, kLabelGrey, kLabelGrey, fb);
  }

  static thread_local float plot[kPlotPoints];
  GetPlotBuffer(w, plot);
  // The offset moves the trace alone; the level labels stay as they are.
  const double offset = w->set.OffsetPlot.load();
  // The trace runs between the window's first and last point only.
  PlotPoint prev = CalculatePoint(g, bottom, top, g.xRangeStart, plot[g.xRangeStart] + offset);
  for (int i = g.xRangeStart; i + 1 < g.xRangeEnd; ++i) {
    const PlotPoint next = CalculatePoint(g, bottom, top, i + 1, plot[i + 1] + offset);
    DrawLine(int(prev.x), int(prev.y), int(next.x), int(next.y), 250, 0, 150, fb, 0);
    prev = next;
  }
  DrawFreq(w);
}
