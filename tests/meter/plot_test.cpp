// The spectrum plot and the frequency text: point mapping and its clamps,
// the frequency formats, and the work screens composed by the refresh pass
// with a spectrum holding a signal (stored as a received line is), saved to
// look at.
#include <vector>

#include "display/png.h"
#include "meter/plot.h"
#include "meter/refresh.h"
#include "meter_fixture.h"
#include "platform/clock.h"
#include "radio/serial_link.h"
#include "ui/menu.h"
#include "zor_emu.h"

namespace {

TEST(Plot, PointsLandOnTheGridAndAreClamped) {
  TestContext ctx;
  InitGrid();
  const PlotGrid g = PlotGridFor(ctx.get());
  EXPECT_EQ(g.bound_right, 758);
  EXPECT_EQ(g.b_bottom, 230);
  double bottom, top;
  PlotLevels(ctx.get(), &bottom, &top);
  EXPECT_EQ(bottom, -110);
  EXPECT_EQ(top, -10);
  const struct {
    int index;
    double value, x, y;
  } cases[] = {{0, -110, 70, 230}, {854, -10, 758, 60},  {427, -60, 414, 145},
               {10, 0, 70 + 10 * 688.0 / 854, 60}, {10, -200, 70 + 10 * 688.0 / 854, 230}};
  for (const auto& c : cases) {
    const PlotPoint p = CalculatePoint(g, bottom, top, c.index, c.value);
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.index;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.value;
  }
  // Another reference: -100 dBm at division 2, 5 dB each.
  SetPlotRef(ctx.get(), -100, 2, 5);
  PlotLevels(ctx.get(), &bottom, &top);
  EXPECT_EQ(bottom, -110);
  EXPECT_EQ(top, -60);
  // A division of 0 dB never divides by zero.
  SetPlotRef(ctx.get(), -110, 0, 0);
  PlotLevels(ctx.get(), &bottom, &top);
  EXPECT_LT(bottom, top);
  // Work screen 5: 8 divisions over the central 427 points.
  ctx->plotDivX = 8;
  ctx->plotLastPoint = 427;
  const PlotGrid g5 = PlotGridFor(ctx.get());
  EXPECT_EQ(g5.xRangeStart, 213);
  EXPECT_EQ(g5.xRangeEnd, 640);
  EXPECT_EQ(g5.r_x, 86);
  EXPECT_EQ(g5.bound_right, 758);
  EXPECT_DOUBLE_EQ(CalculatePoint(g5, -110, -10, 213, -50).x, 70);
}

TEST(Plot, FrequencyTexts) {
  const struct {
    double hz;
    const char* text;
  } cases[] = {{14070000, "14.070MHz"}, {7000, "7.000kHz"}, {999, "999Hz"},
               {1000000, "1.000MHz"},   {999999, "999.999kHz"}, {1, "1Hz"}};
  for (const auto& c : cases) {
    char t[32];
    FormatPlotFreq(c.hz, t, sizeof t);
    EXPECT_STREQ(t, c.text);
  }
}

TEST(Plot, FrequencyLabelsFromTheCentre) {
  const struct {
    int span, i;
    const char* text;
    int shift;
  } cases[] = {{160000, 0, "-80", -10}, {160000, 7, "-10", -10}, {160000, 8, "0", 0},
               {160000, 9, "+10", -10}, {160000, 16, "+80", -10}, {80000, 0, "-40", -10},
               {80000, 4, "0", 0},      {80000, 8, "+40", -10}};
  for (const auto& c : cases) {
    char t[16];
    EXPECT_EQ(PlotXLabel(c.i, c.span, t, sizeof t), c.shift);
    EXPECT_STREQ(t, c.text);
  }
}

class PlotScreens : public MeterScreenTest {
 protected:
  void SetUp() override {
    MeterScreenTest::SetUp();
    InitGrid();
  }
  void Show(int ws, uint32_t hz) {
    works* w = ctx.get();
    w->amp.freq_hz = hz;
    w->amp.prevFreq_hz = hz;
    w->screen.workScreen = ws;
    w->screen.pictureReload = 0;
    {
      std::lock_guard<std::mutex> lk(scr.fb->frameMut);
      SetWorkImg(w);
    }
    LogCapture quiet;
    RefreshCompose(w, &rec);
  }
  // Pixels of a colour in a box.
  int Count(int x0, int y0, int x1, int y1, MeterScreen::Rgb c) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        MeterScreen::Rgb p = scr.Screen(x, y);
        n += p.r == c.r && p.g == c.g && p.b == c.b;
      }
    return n;
  }
  // A received line: a floor under the plot's bottom and a signal at bin.
  void StoreSignal(int bin, uint8_t level) {
    std::vector<uint8_t> line(1024, 62);
    line[size_t(bin)] = level;
    line[size_t(bin - 1)] = line[size_t(bin + 1)] = uint8_t(level - 20);
    storeFFT(ctx.get(), 1024, line.data());
  }
};

constexpr MeterScreen::Rgb kTrace{250, 0, 150}, kOrange{250, 150, 0}, kGrid{120, 120, 120};

TEST_F(PlotScreens, WorkScreensOneToThreeShowTheFrequency) {
  for (int ws = 1; ws <= 3; ++ws) {
    Show(ws, 0);
    const int blank = Count(339, 30, 520, 54, kNeedleBlack);
    Show(ws, 14070000);
    scr.Save("work" + std::to_string(ws) + "_freq");
    EXPECT_GT(Count(339, 30, 520, 54, kNeedleBlack), blank + 40) << "black frequency text on screen " << ws;
    EXPECT_EQ(Count(70, 60, 758, 230, kTrace), 0) << "no trace over the meters";
  }
}

// Work screen 4: 854 points; the signal at input bin 512 is plot point 427,
// in the middle of the grid at -30 dBm.
TEST_F(PlotScreens, WorkScreenFourShowsTheSpectrumWithItsSignal) {
  StoreSignal(512, 162);
  Show(4, 14070000);
  scr.Save("work4_spectrum");
  EXPECT_GT(Count(410, 90, 418, 98, kTrace), 0) << "the signal's peak";
  EXPECT_GT(Count(70, 226, 758, 230, kTrace), 300) << "the floor on the bottom line";
  EXPECT_GT(Count(339, 30, 520, 54, kOrange), 40) << "orange frequency text";
  EXPECT_GT(Count(199, 100, 199, 200, kGrid), 50) << "a vertical grid line";
  EXPECT_GT(Count(100, 77, 180, 77, kGrid), 50) << "a horizontal grid line";
  // The points above the top are held on the top line.
  StoreSignal(512, 250);
  Show(4, 14070000);
  EXPECT_GT(Count(410, 58, 418, 62, kTrace), 0);
  EXPECT_EQ(Count(0, 0, 799, 57, kTrace), 0);
}

// The line the emulated transceiver sends, its noise floor above the
// bottom line, as a received spectrum shows it on both screens.
TEST_F(PlotScreens, ATransceiverLineOnBothSpectrumScreens) {
  zjsim::ZorEmuState st;
  st.floor_level = 88;
  st.signal_bin = 530;
  st.signal_level = 150;
  const std::vector<uint8_t> line = zjsim::zor_spectrum_line(st);
  storeFFT(ctx.get(), int(line.size()), line.data());
  Show(4, 14074000);
  scr.Save("work4_transceiver_line");
  EXPECT_GT(Count(70, 180, 758, 215, kTrace), 300) << "the floor at -104 dBm";
  Show(5, 14074000);
  scr.Save("work5_transceiver_line");
  EXPECT_GT(Count(70, 180, 758, 215, kTrace), 300);
}

// Work screen 5: the central 427 points over the whole grid width, the
// signal at the centre, nothing drawn beyond the window's first and last point.
TEST_F(PlotScreens, WorkScreenFiveShowsTheCentreOfTheLine) {
  StoreSignal(512, 162);
  Show(5, 7074000);
  scr.Save("work5_spectrum");
  EXPECT_EQ(ctx->plotLastPoint.load(), 427);
  EXPECT_GT(Count(410, 90, 418, 98, kTrace), 0);
  EXPECT_EQ(Count(0, 0, 68, 479, kTrace), 0);
  EXPECT_EQ(Count(760, 0, 799, 479, kTrace), 0);
  // A signal outside the central window is not on the screen.
  StoreSignal(150, 162);
  Show(5, 7074000);
  EXPECT_EQ(Count(70, 60, 758, 200, kTrace), 0);
}

}  // namespace
