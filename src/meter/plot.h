// The spectrum plot of work screens 4 and 5 (grid, labels, trace) and the
// working frequency text of the work screens.
#pragma once

struct works;

// Plot geometry: the fixed area and margins, and what DrawGrid derives.
struct PlotGrid {
  int SchermoWidth = 800, SchermoHeight = 280;
  int divX = 16, divY = 10;
  int borderLeft = 70, borderRight = 40, borderTop = 60, borderBottom = 50;
  int xRangeStart = 0, xRangeEnd = 854;
  int r_x = 43, r_y = 17;
  int bound_left = 70, bound_right = 758, b_top = 60, b_bottom = 230;
};

struct PlotPoint {
  double x, y;
};

// Sets the plot globals to their start values (once, when the refresh loop starts).
void InitGrid();
// The grid for the current work screen: divisions and shown points from the
// work picture's choice (16 divisions and all 854 points, or 8 and the
// central 427), the rest derived as DrawGrid uses it.
PlotGrid PlotGridFor(works* w);
// Pixel position of a spectrum point between the bottom and top levels (dBm).
PlotPoint CalculatePoint(const PlotGrid& g, double bottom, double top, int index, double value);
// Bottom and top level of the plot from RefLevel, RefPos, PointDiv.
void PlotLevels(works* w, double* bottom, double* top);
// Draws grid, labels, trace and frequency; nothing when the screen flags byte is set.
void DrawGrid(works* w);
// Draws the working frequency text; nothing at 0 Hz.
void DrawFreq(works* w);
// The label of vertical line i, kHz from the centre ("-80", "0", "+10"); the
// x shift of its text (0 for "0", else -10).
int PlotXLabel(int i, int span_hz, char* out, int size);
// The frequency text: "999Hz", "7.000kHz", "14.070MHz".
void FormatPlotFreq(double hz, char* out, int size);
