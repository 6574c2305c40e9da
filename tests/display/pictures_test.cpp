// Screenshots, and the nine generated pictures under the overlays the
// screens draw on them: the needles at 0, half and full scale must end on
// the scale marks. The composed frames are saved as PNG for looking at.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/framebuffer.h"
#include "display/png.h"
#include "display/screenshot.h"
#include "display/text.h"
#include "meter_geometry.h"
#include "platform/log.h"
#include "png_util.h"
#include "support/context.h"
#include "support/sandbox.h"

namespace {

// Row 0 is drawn red, copied to the screen by fbRealize, then redrawn green in the back buffer
// alone. A picture that starts green therefore came from the back buffer and one that starts red
// from the screen. The second half checks a save that cannot succeed.
TEST(Screenshot, SavesTheChosenBufferAsRgbPng) {
  Sandbox sb;
  // Both pixel sizes must give the same RGB bytes. The colours use only 0 and 255, so the coarser
  // 16-bit channels still have to read back exactly.
  for (int bpp : {4, 2}) {
    SCOPED_TRACE(bpp);
    FrameBuffer* fb = fbCreateMemory(800, 480, bpp);
    DrawHorizontalLine(0, 0, 800, 255, 0, 0, fb, 0);
    // Starts at row 1 so that pixel (799, 0) keeps the colour of the horizontal line. The last
    // pixel of the picture, (799, 479), becomes blue.
    DrawLine(799, 1, 799, 479, 0, 0, 255, fb, 0);
    fbRealize(fb);
    DrawHorizontalLine(0, 0, 800, 0, 255, 0, fb, 0);  // back now differs from the screen
    const std::string back = sb.root() + "/back.png", screen = sb.root() + "/screen.png";
    // fbSavePng gets the full path inside the sandbox, while fbScreenshot below gets the path
    // without the sandbox root and must still end up in the same folder.
    ASSERT_EQ(fbSavePng(fb, FB_SHOT_BACK, back.c_str()), 0);
    ASSERT_EQ(fbScreenshot(fb, "/screen.png"), 0);  // a system path under the root
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(test_png::read_rgb(back.c_str(), &w, &h, &rgb));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 480);
    EXPECT_EQ((std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3)), (std::vector<uint8_t>{0, 255, 0}));
    // Offset of the last pixel in tightly packed RGB rows: (479 * 800 + 799) * 3 = 1151997, three
    // bytes before the end at 1152000.
    const size_t last = (size_t(479) * 800 + 799) * 3;
    EXPECT_EQ((std::vector<uint8_t>(rgb.begin() + last, rgb.begin() + last + 3)),
              (std::vector<uint8_t>{0, 0, 255}));
    ASSERT_TRUE(test_png::read_rgb(screen.c_str(), &w, &h, &rgb));
    EXPECT_EQ((std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3)), (std::vector<uint8_t>{255, 0, 0}));
    fbFree(fb);
  }
  FrameBuffer* fb = fbCreateMemory(8, 8, 4);
  LogCapture log;
  // A regular file stands where the path needs a folder, so opening plain/x.png must fail. The
  // call has to return -1 and name the full path in its error message.
  sb.write("/plain", "a file, not a folder");
  const std::string bad = sb.root() + "/plain/x.png";
  EXPECT_EQ(fbSavePng(fb, FB_SHOT_BACK, bad.c_str()), -1);
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "screenshot " + bad + " could not be written"));
  fbFree(fb);
}

// ---- the pictures

struct Meter {
  // Pivot of the needle in picture pixels, and the number of scale steps from zero to full scale.
  // A position passed with a Meter counts in these steps: half scale is 30 on a 60-step meter and
  // 60 on a 120-step one.
  double px, py, steps;
};

// Weights red, green and blue 3:6:1 in integer arithmetic, so the result stays within 0 to 255.
// Pure red gives 765 / 10 = 76, white gives 255. The caller chooses the buffer, which lets a check
// look at the picture without the overlays.
int luminance(FrameBuffer* fb, const uint8_t* buf, int x, int y) {
  uint8_t r, g, b;
  fbReadPixel(fb, buf, x, y, &r, &g, &b);
  return (r * 3 + g * 6 + b) / 10;
}

// The mark under a needle at a scale position: dark ink at the needle's end
// and along its last pixels, on the picture alone.
void expect_mark_under_needle(FrameBuffer* fb, const Meter& m, double pos, const char* what) {
  using namespace meterface;
  // The same geometry functions place the needle in needle(), so the pixels tested here are the
  // ones the drawn needle ends on.
  const Pt tip = needle_tip(m.px, m.py, needle_angle(pos, m.steps));
  // The vector from the tip back to the pivot. Divided by its length it becomes a step of one
  // pixel, so k below is a distance in pixels along the needle. Tip and pivot must differ, or the
  // division has no meaning.
  const double dx = m.px - tip.x, dy = m.py - tip.y, len = std::hypot(dx, dy);
  int dark = 0;
  for (int k = 0; k <= 10; ++k) {
    const int x = int(std::floor(tip.x + dx / len * k)), y = int(std::floor(tip.y + dy / len * k));
    // Reads the background buffer, which the overlay drawing leaves alone, so a needle drawn
    // earlier cannot pass for a mark. The comparison adds 1 for a dark sample and 0 otherwise.
    dark += luminance(fb, fb->background, x, y) < 110;
  }
  // There are 11 samples, k = 0 to 10, and two may miss the ink, which leaves room for smoothed
  // edges and for rounding to whole pixels.
  EXPECT_GE(dark, 9) << what << " at " << pos << " of " << m.steps << ": tip " << tip.x << ","
                     << tip.y;
}

void needle(FrameBuffer* fb, const Meter& m, double pos, int r, int g, int b) {
  using namespace meterface;
  const Pt tip = needle_tip(m.px, m.py, needle_angle(pos, m.steps));
  const int ex = int(std::floor(tip.x)), ey = int(std::floor(tip.y));
  const int px = int(m.px), py = int(m.py);
  // Three lines start side by side at the pivot and meet in one end pixel, which makes a needle
  // that is thick at the base and pointed at the tip.
  for (int d = -1; d <= 1; ++d) DrawLine(px + d, py, ex, ey, r, g, b, fb, 0);
}

// The key bar and status strip as the screens lay them out.
void key_bar(FrameBuffer* fb, const char* const labels[6][2]) {
  // First and last column of each key. The fill passes to + 1 as the end of the line, and columns
  // 130 to 132 lie between the first key and the second.
  const int from[6] = {0, 133, 266, 399, 532, 665}, to[6] = {129, 262, 395, 528, 661, 798};
  const int l1[6] = {20, 143, 276, 409, 542, 675}, l2[6] = {30, 153, 286, 419, 552, 695};
  for (int y = 420; y < 480; ++y)
    for (int k = 0; k < 6; ++k) DrawHorizontalLine(from[k], y, to[k] + 1, 40, 40, 40, fb, 0);
  // The light top edge shares row 420 with the fill, so it has to be drawn after it. The right
  // edges below stand at to + 1, for example 129 + 1 = 130 and 798 + 1 = 799.
  for (int k = 0; k < 6; ++k) DrawHorizontalLine(from[k] + 1, 420, to[k] + 1, 120, 120, 120, fb, 0);
  for (int x : {130, 263, 396, 529, 662, 799}) DrawLine(x, 420, x, 479, 120, 120, 120, fb, 0);
  for (int k = 0; k < 6; ++k) {
    // The text starts at a fixed column for each key, so a shorter label is moved right by leading
    // spaces in the string itself.
    putString(0, l1[k], 445, labels[k][0], 250, 150, 0, fb);
    putString(1, l2[k], 472, labels[k][1], 250, 150, 0, fb);
  }
}

// DrawRect takes the context and putString takes the framebuffer. The context passed in must have
// this same fb attached, as SetUp does, for boxes and texts to land in one frame.
void status_strip(FrameBuffer* fb, works* w) {
  const int a[7] = {1, 115, 265, 405, 525, 605, 715}, b[7] = {110, 260, 400, 520, 600, 710, 799};
  const int tx[7] = {10, 125, 275, 415, 535, 615, 725};
  const char* t[7] = {"ZIVOVE", "  Coax:RTX", "Band:20m", "Att 0dB", "Ant 1", "Atu: On", "Local"};
  for (int k = 0; k < 7; ++k) {
    DrawRect(w, a[k], 278, b[k], 303, 200, 200, 200);
    putString(8, tx[k], 298, t[k], 0, 200, 255, fb);
  }
  DrawRect(w, 1, 307, 400, 332, 100, 100, 100);
  DrawRect(w, 405, 307, 799, 332, 100, 100, 100);
  // The literal is split before the C because a hex escape takes every hex digit that follows:
  // written in one piece, \xB0C would be read as a single escape.
  putString(8, 10, 327, "PA Temp1: 035.5\xC2\xB0" "C      Temp2: 041.0\xC2\xB0" "C", 0, 200, 0, fb);
  putString(8, 415, 327, "PA Voltage: 13.8V       Current: 08.2A", 0, 200, 0, fb);
}

void clock_text(FrameBuffer* fb) {
  const char* clk = "18/12/2025 11:45:07";
  // Right-aligned: the measured width is subtracted from column 780, so a text 150 pixels wide
  // would start at 630.
  putString(6, 780 - getStringSpace(6, clk), 17, clk, 255, 255, 255, fb);
}

const char* const kWorkKeys[6][2] = {{"MENU", "BANK1"}, {"ATT", "  0dB"}, {"ANT", "     1"},
                                     {"TUNE", "   Off"}, {"BYP", "   On"}, {"VIEW", "    1"}};

// Gives each test a blank 800 x 480 buffer with 4 bytes per pixel, fonts installed under the
// sandbox root, and the folder of generated pictures as working directory. A test calls load,
// draws its overlays, then calls save.
struct PictureTest : ::testing::Test {
  Sandbox sb;
  TestContext ctx;
  LogCapture log;
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  std::string oldCwd;
  std::string shots = ZJ_SHOTS_DIR;
  void SetUp() override {
    std::string cmd = std::string("sh ") + ZJ_SOURCE_DIR + "/scripts/install-fonts.sh " + sb.root();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The font slots outlive a single test, so they are emptied before the faces are loaded from
    // the new sandbox.
    TTFUnloadAll();
    TTFLoadAll();
    char buf[4096];
    oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    // load passes bare picture names, which are looked up in the working directory. The old
    // directory is kept because this setting belongs to the whole process and TearDown must
    // restore it.
    ASSERT_EQ(chdir(ZJ_PICTURES_DIR), 0) << "pictures not generated in " << ZJ_PICTURES_DIR;
    std::filesystem::create_directories(shots);
    ctx->fb = fb;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldCwd.c_str()), 0);
    TTFUnloadAll();
    fbFree(fb);
  }
  // getPng with 1 fills only the background, and fbSetBack then brings it into the back buffer
  // that the overlays are drawn on. A failed ASSERT_EQ leaves this helper only; the calling test
  // carries on.
  void load(const char* name) {
    setImageName(ctx.get(), name);
    ASSERT_EQ(getPng(ctx.get(), 1), 0) << name;
    fbSetBack(fb);
  }
  void save(const char* name) {
    // Saves the back buffer, since these tests compose their frames there and never call
    // fbRealize.
    EXPECT_EQ(fbSavePng(fb, FB_SHOT_BACK, (shots + "/" + name + ".png").c_str()), 0);
  }
};

TEST_F(PictureTest, MeterFacesPutTheirMarksUnderTheNeedles) {
  // The forward scale has 60 or 120 steps depending on the picture, while the right meter has 60
  // on all four. swr selects the extra mark checks and the matching labels.
  struct Face {
    const char* picture;
    double fwdSteps;
    bool swr;
    const char* rightLabel;
  } faces[] = {
      {"img1", 60, false, "REFLECTED"},
      {"img1b", 120, false, "REFLECTED"},
      {"img3", 60, true, "SWR"},
      {"img3b", 120, true, "SWR"},
  };
  for (const Face& f : faces) {
    SCOPED_TRACE(f.picture);
    load(f.picture);
    const Meter left{meterface::kPivotLeftX, meterface::kPivotLeftY, f.fwdSteps};
    const Meter right{meterface::kPivotRightX, meterface::kPivotRightY, 60};
    for (double frac : {0.0, 0.5, 1.0}) {
      expect_mark_under_needle(fb, left, frac * f.fwdSteps, "forward");
      expect_mark_under_needle(fb, right, frac * 60, f.rightLabel);
    }
    // Every SWR figure of the scale table has its mark too.
    if (f.swr)
      for (double swr : {1.5, 2.0, 3.0, 4.0, 5.0, 10.0})
        expect_mark_under_needle(fb, right, meterface::swr_position(swr), "SWR figure");

    // The frame as the work screen composes it: three needles per meter (0,
    // half, full), labels and values, frequency, clock, strip and keys.
    clock_text(fb);
    key_bar(fb, kWorkKeys);
    status_strip(fb, ctx.get());
    for (double frac : {0.0, 0.5, 1.0}) {
      needle(fb, left, frac * f.fwdSteps, 255, 0, 0);
      // The half-scale needle of the right meter is black and the other two are red.
      needle(fb, right, frac * 60, frac == 0.5 ? 0 : 255, 0, 0);
    }
    putString(8, 155, 160, "FORWARD", 0, 0, 0, fb);
    putString(8, 180, 180, "30.0W", 0, 0, 0, fb);
    if (f.swr) {
      putString(8, 570, 160, "SWR", 0, 0, 0, fb);
      putString(8, 580, 180, "3.0", 0, 0, 0, fb);
    } else {
      putString(8, 535, 160, "REFLECTED", 0, 0, 0, fb);
      putString(8, 565, 180, "30.0W", 0, 0, 0, fb);
    }
    // Works out to x = 344 + 70 - 75 = 339 and y = 60 - 8 = 52: 75 pixels left of column 414, the
    // middle of the range 70 to 758.
    putString(4, (758 - 70) / 2 + 70 - 75, 60 - 17 / 2, "14.070MHz", 0, 0, 0, fb);
    // The TX marker between the meters.
    for (int y = 175; y <= 209; ++y) DrawHorizontalLine(375, y, 430, 250, 0, 0, fb, 0);
    putString(8, 390, 200, "TX", 255, 255, 255, fb);
    save(f.picture);
  }
}

TEST_F(PictureTest, SpectrumFrameHoldsTheGrid) {
  load("m5a");
  // The grid of the plot: 16 x 10 divisions of 43 x 17 pixels from (70, 60).
  putString(8, 35, 43, "dBm", 180, 180, 180, fb);
  for (int i = 0; i <= 10; ++i) {
    DrawLine(70, 60 + 17 * i, 758, 60 + 17 * i, 120, 120, 120, fb, 0);
    // Labels run from -10 at y = 60 down to -110 at y = 230, one step of 10 for every 17 pixels.
    putString(6, 35, 60 + 17 * i, std::to_string(-10 - 10 * i).c_str(), 180, 180, 180, fb);
  }
  for (int i = 0; i <= 16; ++i) {
    DrawLine(70 + 43 * i, 60, 70 + 43 * i, 230, 120, 120, 120, fb, 0);
    const int m = 10 * i - 80;
    // std::to_string writes the minus sign itself, so only positive values need a sign added. m
    // runs from -80 to 80, with 0 at column 414.
    std::string t = m == 0 ? "0" : (m > 0 ? "+" : "") + std::to_string(m);
    putString(6, m == 0 ? 70 + 43 * i : 70 + 43 * i - 10, 243, t.c_str(), 180, 180, 180, fb);
  }
  int px = 0, py = 0;
  // A made-up trace of 854 points: a sine ripple around -100 with a tall peak at point 427, which
  // lands on the middle column 414, and a smaller one at point 250.
  for (int i = 0; i < 854; ++i) {
    const double v = -100 + 8 * std::sin(i / 9.0) + 55 * std::exp(-std::pow((i - 427) / 6.0, 2)) +
                     25 * std::exp(-std::pow((i - 250) / 4.0, 2));
    const int x = int(70 + i / 854.0 * (758 - 70));
    // Uses the scale of the grid labels: -110 maps to 230 and -10 to 60, so -60 gives 230 - 0.5 *
    // 170 = 145. The clamp keeps every point inside the plot.
    const int y = int(std::clamp(230 - (v + 110) / 100.0 * 170, 60.0, 230.0));
    // The first point has no predecessor to join, so it only sets the start of the trace.
    if (i) DrawLine(px, py, x, y, 250, 0, 150, fb, 0);
    px = x, py = y;
  }
  putString(4, (758 - 70) / 2 + 70 - 75, 60 - 17 / 2, "14.070MHz", 250, 150, 0, fb);
  clock_text(fb);
  status_strip(fb, ctx.get());
  key_bar(fb, kWorkKeys);
  // The grid lines stand inside the darker well of the picture.
  EXPECT_LT(luminance(fb, fb->background, 400, 150), 20);
  // One pixel inside the grid corner at (70, 60), so the dark area must reach right up to the
  // corner and not only cover the middle.
  EXPECT_LT(luminance(fb, fb->background, 71, 61), 20);
  save("m5a");
}

// One buffer serves all four frames: each load puts a new full picture into the back buffer, which
// removes the overlays of the frame before.
TEST_F(PictureTest, StartStatusAndTablePictures) {
  load("start");
  putString(9, 300, 400, "Loading ... 5", 255, 255, 255, fb);
  save("start");

  load("start120");
  putString(9, 130, 300, "Error! Linear: Unable to open device /dev/ttyAMA0", 255, 255, 255, fb);
  const char* const errKeys[6][2] = {{"RETRY", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"CANCEL", ""}};
  key_bar(fb, errKeys);
  save("start120");

  load("status");
  // An empty label marks a row whose value continues the subject above it. The 11 rows stand 22
  // pixels apart, from y = 110 to 330.
  const char* labels[11] = {"VERSION", "SN", "POWER", "FREQUENCY", "TEMPERATURE", "", "", "LAN", "", "STATUS", ""};
  const char* values[11] = {"SW ver. 0.051, FW ver. 1.20", "ZJ00042 (A1), TYPE: EU, MAXPOWER: 60W",
                            "FWD:30.0, RFL:1.2 , PW:2.0, SWR:1.2", "14070000Hz(14070000)",
                            "Current:008.2A (2400.0), Tbrd:35.50\xC2\xB0" "C, Thsk:41.00\xC2\xB0" "C",
                            "CPU:48.3\xC2\xB0" "C, GPU:47.8\xC2\xB0" "C", "Set Point Alarm 60.00\xC2\xB0" "C",
                            "IP:192.168.1.10, NetMask:255.255.255.0 ", "Gateway:192.168.1.1, DNS:8.8.8.8 ",
                            "State 0x00 0x04,ES:0,ER:0", "EXT IO connected"};
  for (int k = 0; k < 11; ++k) {
    putString(8, 5, 110 + 22 * k, labels[k], 255, 255, 255, fb);
    putString(8, 180, 110 + 22 * k, values[k], 255, 255, 255, fb);
  }
  putString(8, 300, 400, "18/12/2025 11:45:07", 255, 255, 255, fb);
  key_bar(fb, kWorkKeys);
  save("status");

  load("statusB");
  putString(0, 100, 50, " Memory Table Bank 1 - Interface: ZIVOVE", 250, 150, 0, fb);
  putString(8, 50, 100, "N     Band     Pwr    Att(dB)  AmpEnable    Ant       Atu", 250, 250, 250, fb);
  const char* bands[11] = {"160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
  for (int i = 0; i < 11; ++i) {
    const int y = 22 * i + 130;
    // Row 4, the 40m band, is drawn in orange as the highlighted one; the others are near white.
    const int r = i == 3 ? 250 : 250, g = i == 3 ? 150 : 250, b = i == 3 ? 0 : 250;
    putString(8, 50, y, std::to_string(i + 1).c_str(), r, g, b, fb);
    putString(8, 90, y, bands[i], r, g, b, fb);
    putString(8, 170, y, "60.0", r, g, b, fb);
    putString(8, 250, y, "0", r, g, b, fb);
    putString(8, 350, y, "On", r, g, b, fb);
    putString(8, 470, y, "1", r, g, b, fb);
    putString(8, 540, y, "On", r, g, b, fb);
  }
  key_bar(fb, kWorkKeys);
  save("statusB");
  EXPECT_FALSE(log.has(LOG_ERR_LEVEL, ""));
}

}  // namespace
