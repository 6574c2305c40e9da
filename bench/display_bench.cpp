// One typical frame of the work screen (restore the background, key bar,
// status strip, two meters of three needles each, about 30 texts, flush)
// against the floor of two full-buffer copies, with and without the glyph
// cache. Counter x_floor: the frame's time in units of the two-copy floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "display/framebuffer.h"
#include "display/text.h"
#include "platform/log.h"

namespace {

constexpr double kPi = 3.141692653;

// The fonts of the slot table; PT Sans straight from its package when the
// /opt/fonts links are not installed on this machine.
void load_fonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    zlog_quiet_trace(true);
    TTFLoadAll();
    if (TTFSlotSize(2) == 0) TTFLoad("/usr/share/fonts/truetype/paratype/PTS55F.ttf", 22, 2);
    if (TTFSlotSize(4) == 0) TTFLoad("/usr/share/fonts/truetype/paratype/PTS75F.ttf", 24, 4);
  });
}

FrameBuffer* make_fb() {
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  for (uint32_t i = 0; i < fb->size; ++i) fb->background[i] = uint8_t(i * 31 + (i >> 12));
  return fb;
}

void needle(FrameBuffer* fb, int px, int py, double value, double steps, int r, int g, int b) {
  const double th = (0.24 - value * 0.48 / steps) * kPi;
  const int ex = int(std::floor(px - 200 * std::sin(th) + 15 * std::cos(th + 1.5708463265)));
  const int ey = int(std::floor(py - 200 * std::cos(th) + 15 * std::sin(th + 1.5708463265)));
  for (int d = -1; d <= 1; ++d) DrawLine(px + d, py, ex, ey, r, g, b, fb, 0);
}

// Composes and flushes one work-screen frame; the values change each frame.
void frame(FrameBuffer* fb, int n) {
  std::lock_guard<std::mutex> lk(fb->frameMut);
  fbSetBack(fb);
  char buf[96];
  // Clock.
  std::snprintf(buf, sizeof buf, "18/12/2025 11:%02d:%02d", (n / 60) % 60, n % 60);
  putString(6, 780 - getStringSpace(6, buf), 17, buf, 255, 255, 255, fb);
  // Key bar: 60 rows of six boxes, frames, twelve labels.
  const int from[6] = {0, 133, 266, 399, 532, 665}, to[6] = {130, 263, 396, 529, 662, 799};
  for (int y = 420; y < 480; ++y)
    for (int k = 0; k < 6; ++k) DrawHorizontalLine(from[k], y, to[k], 40, 40, 40, fb, 0);
  for (int k = 0; k < 6; ++k) DrawHorizontalLine(from[k] + 1, 420, to[k], 120, 120, 120, fb, 0);
  for (int x : {130, 263, 396, 529, 662, 799}) DrawLine(x, 420, x, 479, 120, 120, 120, fb, 0);
  const char* l1[6] = {"MENU", "ATT", "ANT", "TUNE", "BYP", "VIEW"};
  const char* l2[6] = {"BANK1", "  0dB", "     1", "   Off", "   On", "    1"};
  for (int k = 0; k < 6; ++k) {
    putString(0, from[k] + 20, 445, l1[k], 250, 150, 0, fb);
    putString(1, from[k] + 30, 472, l2[k], 250, 150, 0, fb);
  }
  // Status strip: nine boxes and their texts.
  const int a[7] = {1, 115, 265, 405, 525, 605, 715}, b[7] = {110, 260, 400, 520, 600, 710, 799};
  const char* t[7] = {"ZIVOVE", "  Coax:RTX", "Band:20m", "Att 0dB", "Ant 1", "Atu: On", "Local"};
  for (int k = 0; k < 7; ++k) {
    DrawLine(a[k], 278, a[k], 303, 200, 200, 200, fb, 0);
    DrawLine(b[k], 278, b[k], 303, 200, 200, 200, fb, 0);
    DrawHorizontalLine(a[k], 278, b[k], 200, 200, 200, fb, 0);
    DrawHorizontalLine(a[k], 303, b[k], 200, 200, 200, fb, 0);
    putString(8, a[k] + 10, 298, t[k], 0, 200, 255, fb);
  }
  std::snprintf(buf, sizeof buf, "PA Temp1: %04.01f\xC2\xB0" "C      Temp2: %04.01f\xC2\xB0" "C",
                35.0 + (n % 10) / 10.0, 41.0 + (n % 7) / 10.0);
  putString(8, 10, 327, buf, 0, 200, 0, fb);
  std::snprintf(buf, sizeof buf, "PA Voltage: %04.01fV       Current: %04.01fA", 13.8, 8.0 + (n % 5) / 10.0);
  putString(8, 415, 327, buf, 0, 200, 0, fb);
  // Two meters, value, peak and a third needle each, with labels and values.
  const double fwd = 30 + 25 * std::sin(n / 20.0), refl = 3 + 2 * std::sin(n / 13.0);
  needle(fb, 210, 260, fwd, 60, 255, 0, 0);
  needle(fb, 210, 260, fwd + 4, 60, 0, 0, 0);
  needle(fb, 210, 260, 60, 60, 0, 0, 0);
  needle(fb, 590, 260, refl, 60, 255, 0, 0);
  needle(fb, 590, 260, refl + 1, 60, 0, 0, 0);
  needle(fb, 590, 260, 0, 60, 0, 0, 0);
  putString(8, 155, 160, "FORWARD", 0, 0, 0, fb);
  std::snprintf(buf, sizeof buf, "%02.01fW", fwd);
  putString(8, 180, 180, buf, 0, 0, 0, fb);
  putString(8, 535, 160, "REFLECTED", 0, 0, 0, fb);
  std::snprintf(buf, sizeof buf, "%02.01fW", refl);
  putString(8, 565, 180, buf, 0, 0, 0, fb);
  putString(4, 339, 52, "14.070MHz", 0, 0, 0, fb);
  putString(8, 5, 350, "Entering second function...", 250, 250, 250, fb);
  fbRealize(fb);
}

// Per-iteration time of the two-copy floor, measured once.
double floor_ns(FrameBuffer* fb) {
  const int n = 300;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    std::memcpy(fb->back, fb->background, fb->size);
    std::memcpy(fb->screen, fb->back, fb->size);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_TwoCopies(benchmark::State& state) {
  FrameBuffer* fb = make_fb();
  for (auto _ : state) {
    std::memcpy(fb->back, fb->background, fb->size);
    std::memcpy(fb->screen, fb->back, fb->size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * fb->size);
  fbFree(fb);
}

void BM_WorkFrame(benchmark::State& state) {
  load_fonts();
  const bool cache = state.range(0) != 0;
  text_set_glyph_cache(cache);
  FrameBuffer* fb = make_fb();
  frame(fb, 0);  // warm: the cache holds the screen's glyphs after one frame
  const double floorNs = floor_ns(fb);
  int n = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) frame(fb, ++n);
  const double frameNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
      double(state.iterations());
  state.counters["floor_us"] = floorNs / 1000;
  state.counters["x_floor"] = frameNs / floorNs;
  state.SetLabel(cache ? "glyph cache" : "rendered each time");
  text_set_glyph_cache(true);
  fbFree(fb);
}

BENCHMARK(BM_TwoCopies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkFrame)->Arg(1)->Arg(0)->ArgName("cache")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
