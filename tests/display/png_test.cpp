// Background pictures: the acceptance rules of getPng with their messages,
// the copy into the buffers, and the choice of SetWorkImg.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/setup.h"
#include "display/framebuffer.h"
#include "display/png.h"
#include "platform/log.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "png_util.h"

namespace {

// Each test runs in a sandbox folder as its working directory: pictures are
// read from there.
struct PngTest : ::testing::Test {
  Sandbox sb;
  TestContext ctx;
  LogCapture log;
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  std::string oldCwd;

  void SetUp() override {
    char buf[4096];
    oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    // The PNG writers of the tests and getPng both use bare file names, so they meet in this
    // folder, and each test starts without pictures left by another.
    ASSERT_EQ(chdir(sb.root().c_str()), 0);
    ctx->fb = fb;
    // A recognisable old picture in both buffers.
    for (uint32_t i = 0; i < fb->size; ++i) fb->background[i] = fb->back[i] = uint8_t(i * 7 + 1);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldCwd.c_str()), 0);
    fbFree(fb);
  }
  // Copies the whole buffer, so a later comparison shows a change in any byte, not just in the
  // visible corner.
  std::vector<uint8_t> snapshot(const uint8_t* buf) const { return {buf, buf + fb->size}; }
};

// A 400 x 240 picture on an 800 x 480 buffer must replace exactly the top left quarter and leave
// the old pattern everywhere else.
TEST_F(PngTest, QuarterPictureFillsTopLeftOpaque) {
  ASSERT_TRUE(test_png::write_solid("quarter.png", 400, 240, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                                    {250, 150, 0, 128}));  // half transparent
  std::vector<uint8_t> before = snapshot(fb->background);
  setImageName(ctx.get(), "quarter");
  EXPECT_EQ(getPng(ctx.get(), 1), 0);
  EXPECT_FALSE(log.has(LOG_ERR_LEVEL, ""));
  // Steps of 7 rows and 5 columns keep the number of assertions down and still land on both sides
  // of the picture's edges, for example at rows 238 and 245.
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 800; x += 5) {
      size_t o = size_t(y) * fb->lineBytes + size_t(x) * 4;
      if (x < 400 && y < 240) {
        // Pixels are stored blue first, so the colour 250, 150, 0 appears as 0, 150, 250. The
        // fourth byte is 0 although the file says 128.
        ASSERT_EQ(std::vector<uint8_t>(fb->background + o, fb->background + o + 4),
                  (std::vector<uint8_t>{0, 150, 250, 0}))
            << x << "," << y;  // colour at full strength, alpha dropped
      } else {
        ASSERT_EQ(std::memcmp(fb->background + o, before.data() + o, 4), 0) << x << "," << y;
      }
    }
  // The back buffer and the screen are not touched by a background load.
  EXPECT_EQ(fb->back[0], before[0]);
}

TEST_F(PngTest, LoadIntoBackFlushes) {
  ASSERT_TRUE(test_png::write_solid("full.png", 800, 480, 8, PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 255}));
  setImageName(ctx.get(), "full");
  // With 0 as the last argument the picture goes to the back buffer and on to the screen in the
  // same call; the test makes no fbRealize call of its own.
  EXPECT_EQ(getPng(ctx.get(), 0), 0);
  EXPECT_EQ(fb->back[0], 3);
  EXPECT_EQ(std::memcmp(fb->screen, fb->back, fb->size), 0);
}

TEST_F(PngTest, RefusalsKeepThePreviousPicture) {
  // make writes the file for its case and returns whether that worked; for the missing picture it
  // writes nothing. The expected messages print both the depth and the colour type whichever of
  // them was refused, hence "6 not 6" for the 16-bit file.
  struct Case {
    const char* name;
    bool (*make)();
    std::string message;
  } cases[] = {
      {"missing", [] { return true; }, "missing.png image could not be opened"},
      {"text", [] { return test_png::write_bytes("text.png", "not a picture at all"); },
       "text.png image is not a PNG file"},
      {"wide", [] { return test_png::write_solid("wide.png", 801, 10, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}); },
       "wide.png image has 801 cols not 800"},
      {"tall", [] { return test_png::write_solid("tall.png", 10, 481, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}); },
       "tall.png image has 481 rows not 480"},
      {"rgb", [] { return test_png::write_solid("rgb.png", 10, 10, 8, PNG_COLOR_TYPE_RGB, {}); },
       "rgb.png image has 8 pixels not 4 or color_type is 2 not 6"},
      {"deep", [] { return test_png::write_solid("deep.png", 10, 10, 16, PNG_COLOR_TYPE_RGB_ALPHA, {}); },
       "deep.png image has 16 pixels not 4 or color_type is 6 not 6"},
      {"cut", [] { return test_png::write_truncated("cut.png", 200, 200); },
       "cut.png error during reading image"},
      {"badhead", [] { return test_png::write_bytes("badhead.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage!"); },
       "badhead.png error during init_io"},
  };
  // Taken once before the loop, so the buffers must survive the whole series of refusals,
  // including the file that breaks off in the middle of its image data.
  const std::vector<uint8_t> bg = snapshot(fb->background), back = snapshot(fb->back);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the count afresh, because each case must log exactly one line.
    log.clear();
    ASSERT_TRUE(c.make());
    setImageName(ctx.get(), c.name);
    EXPECT_EQ(getPng(ctx.get(), 1), -1);
    EXPECT_TRUE(log.has(LOG_ERR_LEVEL, c.message)) << c.message;
    EXPECT_EQ(log.lines().size(), 1u);  // only our message, never the library's
    EXPECT_TRUE(snapshot(fb->background) == bg);
    EXPECT_TRUE(snapshot(fb->back) == back);
  }
}

TEST_F(PngTest, SixteenBitFramebufferRefusesPictures) {
  FrameBuffer* fb16 = fbCreateMemory(800, 480, 2);
  ctx->fb = fb16;
  ASSERT_TRUE(test_png::write_solid("p.png", 10, 10, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}));
  setImageName(ctx.get(), "p");
  EXPECT_EQ(getPng(ctx.get(), 1), -1);
  // The number after the first "not" is the buffer's bytes per pixel, 2 here and 4 in the other
  // refusals. The file itself is of the kind the 4-byte buffer accepts.
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "p.png image has 8 pixels not 2 or color_type is 6 not 6"));
  // The context goes back to the fixture's buffer before fb16 is freed, so it never points at
  // released memory.
  ctx->fb = fb;
  fbFree(fb16);
}

TEST_F(PngTest, PictureAtAnOriginIsClippedToTheBuffer) {
  ASSERT_TRUE(test_png::write_solid("big.png", 400, 240, 8, PNG_COLOR_TYPE_RGB_ALPHA, {9, 9, 9, 255}));
  // From column 700 and row 400 only 100 x 80 pixels of the 400 x 240 picture fit, so both the
  // right and the bottom edge have to cut it.
  ctx->screen.imgOffset[0] = 700;
  ctx->screen.imgOffset[1] = 400;
  setImageName(ctx.get(), "big");
  EXPECT_EQ(getPng(ctx.get(), 1), 0);
  EXPECT_EQ(fb->background[size_t(400) * fb->lineBytes + 700 * 4], 9);
  EXPECT_EQ(fb->background[fb->size - 4], 9);                              // last pixel
  // With 3200 bytes per row the old pattern holds 129 at this offset, so a 9 here could only come
  // from a row running over its end.
  EXPECT_NE(fb->background[size_t(401) * fb->lineBytes + 0], 9);          // no wrap to the next row
}

TEST_F(PngTest, SetWorkImgChoosesByScreenAndVariant) {
  // Each picture has its own red value, so a single byte of the buffer tells which file was
  // loaded.
  struct Picture {
    const char* name;
    uint8_t red;
  } pictures[] = {{"img1", 11}, {"img1b", 12}, {"img3", 13}, {"img3b", 14}, {"m5a", 15}};
  for (const Picture& p : pictures)
    ASSERT_TRUE(test_png::write_solid((std::string(p.name) + ".png").c_str(), 800, 480, 8,
                                      PNG_COLOR_TYPE_RGB_ALPHA, {p.red, 0, 0, 255}));
  // Screens 1 and 3 share one pair of pictures, and a variant of 255 gets the same picture as '0'.
  // Screens 4 and 5 share m5a whatever the variant; halving the divisions from 16 to 8 also halves
  // the span, so a division stays at 160000 / 16 = 80000 / 8 = 10000.
  struct Case {
    int screen;
    uint8_t variant;
    uint8_t red;
    int div, span, last;
  } cases[] = {
      {1, '0', 11, 0, 0, 0}, {1, '1', 12, 0, 0, 0}, {2, '0', 13, 0, 0, 0}, {2, '1', 14, 0, 0, 0},
      {3, 255, 11, 0, 0, 0}, {3, '1', 12, 0, 0, 0}, {4, '1', 15, 16, 160000, 854},
      {5, '0', 15, 8, 80000, 427},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "screen " << c.screen << " variant " << int(c.variant));
    ctx->screen.workScreen = c.screen;
    ctx->amp.variantPower = c.variant;
    // Cleared for every case, so the zeros expected for screens 1 to 3 show that SetWorkImg left
    // the plot values at zero, not that an earlier case did.
    ctx->plotDivX = 0, ctx->remote.span_hz = 0, ctx->plotLastPoint = 0;
    SetWorkImg(ctx.get());
    // Offset 2 is the red byte of the first pixel, as the pixels are stored blue first.
    EXPECT_EQ(fb->background[2], c.red);
    EXPECT_EQ(fb->back[2], c.red);  // copied to the back buffer at once
    EXPECT_EQ(ctx->plotDivX.load(), c.div);
    EXPECT_EQ(ctx->remote.span_hz.load(), c.span);
    EXPECT_EQ(ctx->plotLastPoint.load(), c.last);
  }
}

TEST_F(PngTest, SetWorkImgStopsTheTransceiverLinkUnlessItIsTheInterface) {
  ASSERT_TRUE(test_png::write_solid("img1.png", 8, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}));
  ctx->screen.workScreen = 1;
  for (int mode : {-1, 0, 1, 2}) {
    SCOPED_TRACE(mode);
    // Set again on every pass, because a pass with another mode clears the flag and would hide
    // whether mode 1 keeps it.
    SetSetupFlag(ctx.get(), SP_XcvrLinkRun, '1');
    ctx->tables.modeWorkIdx = mode;
    SetWorkImg(ctx.get());
    EXPECT_EQ(SetupFlag(ctx.get(), SP_XcvrLinkRun), mode == 1 ? '1' : '0');
  }
}

}  // namespace
