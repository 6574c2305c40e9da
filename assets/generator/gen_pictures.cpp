// Draws the nine background pictures of the panel (800 x 480 RGBA PNG):
// start screens, status pages, the two meter faces and the spectrum frame.
// Every fixed place the program draws on (needle pivots and tips, labels,
// the status strip, the key bar, the plot grid) is taken from the screens'
// own coordinates, so the artwork and the overlays agree.
//
// usage: zj_gen_pictures OUTDIR [FONTDIR]
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "meter_geometry.h"

namespace {

using meterface::Pt;

constexpr int W = 800, H = 480;

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// ---------------------------------------------------------------- canvas

struct Canvas {
  std::vector<Rgb> px = std::vector<Rgb>(size_t(W) * H, Rgb{0, 0, 0});

  void blend(int x, int y, Rgb c, double a) {
    if (x < 0 || y < 0 || x >= W || y >= H || a <= 0) return;
    a = std::min(a, 1.0);
    Rgb& p = px[size_t(y) * W + x];
    p = mix(p, c, a);
  }
  void fill_rect(int x0, int y0, int x1, int y1, Rgb c) {  // x1, y1 excluded
    for (int y = std::max(0, y0); y < std::min(H, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(W, x1); ++x) px[size_t(y) * W + x] = c;
  }
  void vgradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom) {
    for (int y = std::max(0, y0); y < std::min(H, y1); ++y) {
      Rgb c = mix(top, bottom, double(y - y0) / std::max(1, y1 - y0 - 1));
      for (int x = std::max(0, x0); x < std::min(W, x1); ++x) px[size_t(y) * W + x] = c;
    }
  }
};

// Signed distance to a rounded rectangle (negative inside).
double rrect_sd(double x, double y, double x0, double y0, double x1, double y1, double r) {
  double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  double hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
  double qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// Filled rounded rectangle, colour graded from top to bottom.
void rrect(Canvas& c, double x0, double y0, double x1, double y1, double r, Rgb top, Rgb bottom) {
  for (int y = int(y0) - 1; y <= int(y1) + 1; ++y)
    for (int x = int(x0) - 1; x <= int(x1) + 1; ++x) {
      double d = rrect_sd(x + 0.5, y + 0.5, x0, y0, x1, y1, r);
      double a = std::clamp(0.5 - d, 0.0, 1.0);
      c.blend(x, y, mix(top, bottom, std::clamp((y - y0) / (y1 - y0), 0.0, 1.0)), a);
    }
}

// Outline of a rounded rectangle, width w centred on its edge.
void rrect_stroke(Canvas& c, double x0, double y0, double x1, double y1, double r, double w,
                  Rgb col, double alpha = 1) {
  for (int y = int(y0 - w) - 1; y <= int(y1 + w) + 1; ++y)
    for (int x = int(x0 - w) - 1; x <= int(x1 + w) + 1; ++x) {
      double d = std::fabs(rrect_sd(x + 0.5, y + 0.5, x0, y0, x1, y1, r));
      c.blend(x, y, col, alpha * std::clamp(w / 2 + 0.5 - d, 0.0, 1.0));
    }
}

// Anti-aliased segment of width w with round ends.
void line(Canvas& c, Pt a, Pt b, double w, Rgb col, double alpha = 1) {
  int x0 = int(std::floor(std::min(a.x, b.x) - w)) - 1, x1 = int(std::ceil(std::max(a.x, b.x) + w)) + 1;
  int y0 = int(std::floor(std::min(a.y, b.y) - w)) - 1, y1 = int(std::ceil(std::max(a.y, b.y) + w)) + 1;
  double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0;
      double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
      double d = std::sqrt(ex * ex + ey * ey);
      c.blend(x, y, col, alpha * std::clamp(w / 2 + 0.5 - d, 0.0, 1.0));
    }
}

// Coverage of a shape built from many strokes, composited once so that the
// strokes' overlaps do not darken (arcs, bands).
struct Mask {
  std::vector<float> a = std::vector<float>(size_t(W) * H, 0.f);
  void stroke(Pt p, Pt q, double w) {
    int x0 = int(std::floor(std::min(p.x, q.x) - w)) - 1, x1 = int(std::ceil(std::max(p.x, q.x) + w)) + 1;
    int y0 = int(std::floor(std::min(p.y, q.y) - w)) - 1, y1 = int(std::ceil(std::max(p.y, q.y) + w)) + 1;
    double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
    for (int y = std::max(0, y0); y <= std::min(H - 1, y1); ++y)
      for (int x = std::max(0, x0); x <= std::min(W - 1, x1); ++x) {
        double px = x + 0.5, py = y + 0.5;
        double t = len2 > 0 ? std::clamp(((px - p.x) * dx + (py - p.y) * dy) / len2, 0.0, 1.0) : 0;
        double d = std::hypot(p.x + t * dx - px, p.y + t * dy - py);
        float cov = float(std::clamp(w / 2 + 0.5 - d, 0.0, 1.0));
        float& m = a[size_t(y) * W + x];
        m = std::max(m, cov);
      }
  }
  void paint(Canvas& c, Rgb col) const {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (a[size_t(y) * W + x] > 0) c.blend(x, y, col, a[size_t(y) * W + x]);
  }
};

void disc(Canvas& c, Pt o, double r, Rgb inner, Rgb outer) {
  for (int y = int(o.y - r) - 1; y <= int(o.y + r) + 1; ++y)
    for (int x = int(o.x - r) - 1; x <= int(o.x + r) + 1; ++x) {
      double d = std::hypot(x + 0.5 - o.x, y + 0.5 - o.y);
      c.blend(x, y, mix(inner, outer, std::clamp(d / r, 0.0, 1.0)), std::clamp(r + 0.5 - d, 0.0, 1.0));
    }
}

// ---------------------------------------------------------------- text

struct Fonts {
  FT_Library lib{nullptr};
  FT_Face sans{nullptr}, bold{nullptr}, cond{nullptr}, condBold{nullptr};
};

enum Align { LEFT, CENTER, RIGHT };

// Code points of a UTF-8 text (the artwork's own, well-formed texts).
std::vector<unsigned> code_points(const std::string& s) {
  std::vector<unsigned> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    unsigned cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

int text_width(FT_Face f, int size, const std::string& s) {
  FT_Set_Pixel_Sizes(f, 0, size);
  long w = 0;
  for (unsigned ch : code_points(s))
    if (FT_Load_Char(f, ch, FT_LOAD_DEFAULT) == 0) w += f->glyph->advance.x;
  return int(w / 64);
}

// Text with its baseline at y; letter spacing adds pixels between glyphs.
void text(Canvas& c, FT_Face f, int size, double x, double y, const std::string& s, Rgb col,
          Align al = LEFT, double alpha = 1, int spacing = 0) {
  const std::vector<unsigned> cps = code_points(s);
  int w = text_width(f, size, s) + spacing * int(cps.empty() ? 0 : cps.size() - 1);
  if (al == CENTER) x -= w / 2.0;
  if (al == RIGHT) x -= w;
  FT_Set_Pixel_Sizes(f, 0, size);
  double pen = std::round(x);
  for (unsigned ch : cps) {
    if (FT_Load_Char(f, ch, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = f->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned q = 0; q < g->bitmap.width; ++q) {
        double a = g->bitmap.buffer[r * g->bitmap.pitch + q] / 255.0;
        c.blend(int(pen) + g->bitmap_left + int(q), int(std::round(y)) - g->bitmap_top + int(r),
                col, a * alpha);
      }
    pen += g->advance.x / 64.0 + spacing;
  }
}

// ---------------------------------------------------------------- palette

const Rgb kBlack{0, 0, 0};
const Rgb kPanelTop{30, 33, 38}, kPanelBottom{14, 15, 18};
const Rgb kFaceTop{250, 246, 232}, kFaceBottom{232, 224, 200};
const Rgb kInk{22, 22, 24};
const Rgb kRedZone{205, 38, 30};
const Rgb kOrange{250, 150, 0};
const Rgb kSteel{150, 156, 166};
const Rgb kBarGrey{40, 40, 40};

// ---------------------------------------------------------------- pieces

// Dark brushed panel, the ground of every picture.
void panel(Canvas& c) {
  c.vgradient(0, 0, W, H, kPanelTop, kPanelBottom);
  // Faint horizontal brushing.
  for (int y = 0; y < H; ++y) {
    double k = ((y * 7919) % 13) / 13.0 - 0.5;
    for (int x = 0; x < W; ++x) c.blend(x, y, Rgb{255, 255, 255}, 0.012 * (k + 0.5));
  }
}

// The top line: maker's mark on the left; the clock is drawn at the right.
void top_line(Canvas& c, const Fonts& f) {
  text(c, f.condBold, 13, 10, 17, "ZORJIB", kOrange, LEFT, 0.9, 2);
  text(c, f.cond, 12, 74, 17, "HF LINEAR AMPLIFIER  +  ATU", kSteel, LEFT, 0.8);
}

// Ground of the status strip (the program draws the boxes and texts) and of
// the notice line below it.
void status_ground(Canvas& c) {
  rrect(c, 0, 275, 800, 336, 3, Rgb{8, 10, 14}, Rgb{12, 14, 18});
  line(c, {0, 274.5}, {800, 274.5}, 1, Rgb{70, 74, 82}, 0.8);
  line(c, {0, 336.5}, {800, 336.5}, 1, Rgb{0, 0, 0}, 0.8);
}

// Ground of the soft-key bar: six recessed key wells under the key boxes.
void key_ground(Canvas& c) {
  c.fill_rect(0, 416, W, H, Rgb{20, 21, 24});
  line(c, {0, 416.5}, {800, 416.5}, 1, Rgb{60, 63, 70});
  const int from[6] = {0, 133, 266, 399, 532, 665}, to[6] = {130, 263, 396, 529, 662, 799};
  for (int k = 0; k < 6; ++k) rrect(c, from[k], 419, to[k] + 1, 480, 2, kBarGrey, Rgb{34, 34, 34});
}

// One scale mark: a stroke that ends at the needle tip, pointing at the pivot.
struct Mark {
  double pos;   // scale position 0..steps
  int kind;     // 2 major, 1 middle, 0 minor
  const char* label;
};

Pt unit_to_pivot(Pt pivot, Pt tip) {
  double dx = pivot.x - tip.x, dy = pivot.y - tip.y, l = std::hypot(dx, dy);
  return {dx / l, dy / l};
}

Pt tip_at(Pt pivot, double pos, double steps) {
  return meterface::needle_tip(pivot.x, pivot.y, meterface::needle_angle(pos, steps));
}

// The scale of one meter: the arc the needle tips trace, the red zone, the
// marks and their numbers.
void scale(Canvas& c, const Fonts& f, Pt pivot, double steps, const std::vector<Mark>& marks,
           double redFrom) {
  // Red zone, a band just inside the tip arc.
  Mask zone, arc;
  const double ds = steps / 400;
  for (double s = redFrom; s < steps; s += ds) {
    Pt a = tip_at(pivot, s, steps), b = tip_at(pivot, std::min(s + ds, steps), steps);
    Pt ua = unit_to_pivot(pivot, a), ub = unit_to_pivot(pivot, b);
    zone.stroke({a.x + ua.x * 4, a.y + ua.y * 4}, {b.x + ub.x * 4, b.y + ub.y * 4}, 6);
  }
  zone.paint(c, kRedZone);
  // The arc the tips trace.
  for (double s = 0; s < steps; s += ds)
    arc.stroke(tip_at(pivot, s, steps), tip_at(pivot, std::min(s + ds, steps), steps), 1.4);
  arc.paint(c, kInk);
  for (const Mark& m : marks) {
    Pt t = tip_at(pivot, m.pos, steps);
    Pt u = unit_to_pivot(pivot, t);
    double in = m.kind == 2 ? 15 : m.kind == 1 ? 10 : 6;
    double out = m.kind == 2 ? 4 : 1.5;
    double w = m.kind == 2 ? 2.2 : m.kind == 1 ? 1.6 : 1.1;
    line(c, {t.x - u.x * out, t.y - u.y * out}, {t.x + u.x * in, t.y + u.y * in}, w, kInk);
    if (m.label) {
      // Numbers stand outside the arc, beyond the needle's end, so no
      // needle ever crosses them.
      Pt at{t.x - u.x * 17, t.y - u.y * 17};
      text(c, f.condBold, 15, at.x, at.y + 5, m.label, kInk, CENTER);
    }
  }
}

std::vector<Mark> linear_marks(int steps, int majorEvery, int midEvery, int minorEvery) {
  std::vector<Mark> m;
  static std::vector<std::string> keep;  // label texts live for the run
  keep.reserve(64);
  for (int v = 0; v <= steps; v += minorEvery) {
    int kind = v % majorEvery == 0 ? 2 : v % midEvery == 0 ? 1 : 0;
    const char* label = nullptr;
    if (kind == 2) {
      keep.push_back(std::to_string(v));
      label = keep.back().c_str();
    }
    m.push_back({double(v), kind, label});
  }
  return m;
}

std::vector<Mark> swr_marks() {
  std::vector<Mark> m;
  const struct {
    double swr;
    int kind;
    const char* label;
  } kSwr[] = {{1.0, 2, "1"},   {1.1, 0, nullptr}, {1.2, 0, nullptr}, {1.3, 0, nullptr},
              {1.4, 0, nullptr}, {1.5, 2, "1.5"}, {1.6, 0, nullptr}, {1.7, 0, nullptr},
              {1.8, 0, nullptr}, {1.9, 0, nullptr}, {2.0, 2, "2"},  {2.5, 1, nullptr},
              {3.0, 2, "3"},   {3.5, 0, nullptr}, {4.0, 2, "4"},   {5.0, 2, "5"},
              {6.0, 1, nullptr}, {7.0, 1, "7"},   {8.0, 1, nullptr}, {9.0, 1, nullptr},
              {10.0, 2, "10"}, {20.0, 0, nullptr}, {50.0, 0, nullptr}, {100.0, 2, "\xe2\x88\x9e"}};
  for (const auto& s : kSwr) m.push_back({meterface::swr_position(s.swr), s.kind, s.label});
  return m;
}

// The cream face of the dual meter, one window for both scales (the
// frequency is written across its top), with a bezel and a divider.
void face(Canvas& c, double x0, double x1) {
  rrect(c, x0 - 3, 23, x1 + 3, 275, 10, Rgb{70, 72, 78}, Rgb{24, 25, 28});  // bezel
  rrect(c, x0, 26, x1, 272, 8, kFaceTop, kFaceBottom);
  // A soft light from the top of the glass.
  for (int y = 27; y < 90; ++y)
    for (int x = int(x0) + 2; x < int(x1) - 2; ++x)
      c.blend(x, y, Rgb{255, 255, 255}, 0.10 * (1 - (y - 27) / 63.0));
  rrect_stroke(c, x0, 26, x1, 272, 8, 1.2, Rgb{120, 112, 92}, 0.6);
  const double mid = (x0 + x1) / 2;
  line(c, {mid, 96}, {mid, 262}, 1.2, Rgb{150, 140, 116}, 0.8);
}

// Small legend in a lower corner of a meter, away from the needles' sweep.
void legend(Canvas& c, const Fonts& f, double x, const char* top, const char* bottom, Align al) {
  text(c, f.condBold, 13, x, 244, top, Rgb{70, 66, 58}, al, 1, 1);
  text(c, f.cond, 12, x, 260, bottom, Rgb{110, 104, 92}, al);
}

void hub(Canvas& c, Pt p) {
  disc(c, {p.x, p.y + 1}, 12, Rgb{30, 30, 32}, Rgb{60, 60, 62});
  disc(c, p, 9, Rgb{90, 92, 98}, Rgb{20, 20, 22});
  disc(c, p, 3, Rgb{200, 200, 205}, Rgb{120, 120, 125});
}

// Work screens 1-3: forward meter on the left, the right meter's scale given.
void work_screen(Canvas& c, const Fonts& f, int fwdSteps, bool swrRight) {
  panel(c);
  top_line(c, f);
  const Pt left{meterface::kPivotLeftX, meterface::kPivotLeftY};
  const Pt right{meterface::kPivotRightX, meterface::kPivotRightY};
  face(c, 14, 786);
  if (fwdSteps == 120)
    scale(c, f, left, 120, linear_marks(120, 20, 10, 5), 100);
  else
    scale(c, f, left, 60, linear_marks(60, 10, 5, 2), 50);
  legend(c, f, 30, "POWER", fwdSteps == 120 ? "W  0-120" : "W  0-60", LEFT);
  if (swrRight) {
    scale(c, f, right, 60, swr_marks(), meterface::swr_position(3.0));
    legend(c, f, 770, "SWR", "1 : 1 - \xe2\x88\x9e", RIGHT);
  } else {
    scale(c, f, right, 60, linear_marks(60, 10, 5, 2), 50);
    legend(c, f, 770, "POWER", "W  0-60", RIGHT);
  }
  hub(c, left);
  hub(c, right);
  status_ground(c);
  key_ground(c);
}

// Work screens 4 and 5: the frame of the spectrum plot; the program draws the
// grid (x 70..758, y 60..230), its labels, the trace and the frequency.
void plot_screen(Canvas& c, const Fonts& f) {
  panel(c);
  top_line(c, f);
  rrect(c, 12, 24, 788, 268, 8, Rgb{16, 22, 32}, Rgb{10, 13, 20});
  rrect_stroke(c, 12, 24, 788, 268, 8, 1.2, Rgb{70, 80, 96});
  // Grid well, a little darker, its edge one pixel outside the grid lines.
  rrect(c, 68, 58, 761, 233, 2, Rgb{4, 6, 10}, Rgb{6, 9, 14});
  rrect_stroke(c, 68, 58, 761, 233, 2, 1, Rgb{60, 70, 86});
  text(c, f.condBold, 12, 758, 50, "SPECTRUM", Rgb{90, 100, 116}, RIGHT, 1, 2);
  text(c, f.cond, 11, 414, 262, "kHz from centre", Rgb{110, 118, 130}, CENTER);
  status_ground(c);
  key_ground(c);
}

// Start screen: the maker's mark; the countdown ("Loading ..." at 300, 400)
// and error texts (130, 300 and 330, 400) are drawn on the dark lower half.
void start_screen(Canvas& c, const Fonts& f, bool big) {
  c.vgradient(0, 0, W, H, Rgb{18, 20, 26}, Rgb{4, 4, 6});
  // A wave sweeping across, like a carrier on a scope.
  for (int i = 0; i < 3; ++i) {
    Pt prev{0, 0};
    for (int x = 0; x <= W; x += 2) {
      double y = 211 + std::sin(x / 60.0 + i * 0.9) * (11 - i * 3) * std::exp(-std::pow((x - 400) / 330.0, 2));
      Pt p{double(x), y + i * 3};
      if (x > 0) line(c, prev, p, 1.6 - i * 0.4, kOrange, 0.35 - i * 0.1);
      prev = p;
    }
  }
  text(c, f.bold, 84, 400, 150, "ZorJib", Rgb{245, 245, 245}, CENTER);
  text(c, f.condBold, 18, 400, 188, "HF  LINEAR  AMPLIFIER   \xc2\xb7   AUTOMATIC  ANTENNA  TUNER", kSteel, CENTER, 1, 1);
  // Power badge.
  const char* power = big ? "120 W" : "60 W";
  double bw = text_width(f.bold, 26, power) + 36;
  rrect(c, 400 - bw / 2, 232, 400 + bw / 2, 272, 8, Rgb{250, 150, 0}, Rgb{214, 110, 0});
  text(c, f.bold, 26, 400, 262, power, Rgb{20, 16, 10}, CENTER);
}

// Information page: eleven lines of label (x 5) and value (x 180), baselines
// 110 + 22 k; the clock at (300, 400).
void status_page(Canvas& c, const Fonts& f) {
  panel(c);
  top_line(c, f);
  rrect(c, 0, 30, 800, 76, 0, Rgb{44, 48, 56}, Rgb{26, 28, 33});
  text(c, f.bold, 24, 20, 63, "SYSTEM INFORMATION", kOrange);
  for (int k = 0; k < 11; ++k) {
    int base = 110 + 22 * k;
    if (k % 2 == 0) c.fill_rect(0, base - 17, W, base + 5, Rgb{26, 28, 34});
  }
  line(c, {172.5, 90}, {172.5, 360}, 1, Rgb{70, 74, 82}, 0.7);
  key_ground(c);
}

// Bank and filter tables: title at (100 or 250, 50), heading at y 100, rows
// from y 130 every 22 pixels.
void table_page(Canvas& c, const Fonts& f) {
  panel(c);
  top_line(c, f);
  rrect(c, 0, 26, 800, 62, 0, Rgb{44, 48, 56}, Rgb{26, 28, 33});
  line(c, {0, 62.5}, {800, 62.5}, 1, kOrange, 0.7);
  rrect(c, 40, 80, 760, 108, 4, Rgb{36, 40, 48}, Rgb{28, 30, 36});
  line(c, {40, 109.5}, {760, 109.5}, 1, Rgb{90, 96, 108}, 0.8);
  for (int k = 0; k < 12; ++k) {
    int base = 130 + 22 * k;
    if (k % 2 == 1) c.fill_rect(40, base - 17, 760, base + 5, Rgb{24, 26, 31});
  }
  key_ground(c);
}

bool write_png(const Canvas& c, const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(W) * 4);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const Rgb& p = c.px[size_t(y) * W + x];
      row[4 * x + 0] = png_byte(std::clamp(std::lround(p.r), 0L, 255L));
      row[4 * x + 1] = png_byte(std::clamp(std::lround(p.g), 0L, 255L));
      row[4 * x + 2] = png_byte(std::clamp(std::lround(p.b), 0L, 255L));
      row[4 * x + 3] = 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(fp) == 0;
}

FT_Face load(FT_Library lib, const std::string& dir, const char* file) {
  FT_Face f = nullptr;
  if (FT_New_Face(lib, (dir + "/" + file).c_str(), 0, &f) != 0) {
    std::fprintf(stderr, "zj_gen_pictures: cannot load %s/%s\n", dir.c_str(), file);
    return nullptr;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [FONTDIR]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const std::string fontDir = argc > 2 ? argv[2] : "/usr/share/fonts/truetype/dejavu";
  Fonts f;
  if (FT_Init_FreeType(&f.lib) != 0) return 1;
  f.sans = load(f.lib, fontDir, "DejaVuSans.ttf");
  f.bold = load(f.lib, fontDir, "DejaVuSans-Bold.ttf");
  f.cond = load(f.lib, fontDir, "DejaVuSansCondensed.ttf");
  f.condBold = load(f.lib, fontDir, "DejaVuSansCondensed-Bold.ttf");
  if (!f.sans || !f.bold || !f.cond || !f.condBold) {
    FT_Done_FreeType(f.lib);
    return 1;
  }

  struct Job {
    const char* name;
    void (*draw)(Canvas&, const Fonts&);
  } jobs[] = {
      {"start", [](Canvas& c, const Fonts& f) { start_screen(c, f, false); }},
      {"start120", [](Canvas& c, const Fonts& f) { start_screen(c, f, true); }},
      {"statusB", table_page},
      {"status", status_page},
      {"img1", [](Canvas& c, const Fonts& f) { work_screen(c, f, 60, false); }},
      {"img1b", [](Canvas& c, const Fonts& f) { work_screen(c, f, 120, false); }},
      {"img3", [](Canvas& c, const Fonts& f) { work_screen(c, f, 60, true); }},
      {"img3b", [](Canvas& c, const Fonts& f) { work_screen(c, f, 120, true); }},
      {"m5a", plot_screen},
  };
  int rc = 0;
  for (const Job& j : jobs) {
    Canvas c;
    j.draw(c, f);
    std::string path = out + "/" + j.name + ".png";
    if (!write_png(c, path)) {
      std::fprintf(stderr, "zj_gen_pictures: cannot write %s\n", path.c_str());
      rc = 1;
      break;
    }
  }
  FT_Done_FreeType(f.lib);  // frees the faces too
  return rc;
}
