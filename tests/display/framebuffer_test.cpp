// Framebuffer start-up on its back-ends, pixel encodings and line primitives.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "display/framebuffer.h"
#include "platform/command.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/sandbox.h"

namespace {

// ---- a scripted device: what it reports, what it refuses, what it closed.
struct FakeDevice {
  // Each test sets these fields first, then start-up drives the device through the fake_*
  // functions, which consult the flags and record what was asked. A default one is a cooperative
  // 800x480 screen at 32 bits.
  bool openFails = false, getFails = false, putFails = false, mapFails = false;
  uint32_t depth = 32, xres = 800, yres = 480, lineLength = 0;  // 0: packed
  bool takes32 = true;         // accepts a request for 32 bits per pixel
  std::vector<int> closed;
  std::vector<uint32_t> putDepths;  // depths asked for, in order
  std::vector<uint8_t> memory;
};
// FbOps holds plain function pointers with no room for a device argument, so the fakes reach the
// test's device through this global. It is null outside an FbFake test, and calling a fake then
// would dereference null.
FakeDevice* g_dev = nullptr;  // the device the fake ops act on (one test at a time)

// 42 is an arbitrary descriptor that no real file backs. The failure test looks for it in the
// closed list.
int fake_open(const char*) { return g_dev->openFails ? -1 : 42; }
// Answers the three framebuffer requests from the device's fields and returns -1 for any other
// request, so an unexpected call shows up as a failure.
int fake_ioctl(int, unsigned long req, void* arg) {
  FakeDevice& d = *g_dev;
  if (req == FBIOGET_VSCREENINFO) {
    if (d.getFails) return -1;
    auto* v = static_cast<fb_var_screeninfo*>(arg);
    std::memset(v, 0, sizeof *v);
    v->xres = d.xres, v->yres = d.yres, v->bits_per_pixel = d.depth;
    v->xoffset = 3, v->yoffset = 7;  // panned: start-up must reset this
    return 0;
  }
  if (req == FBIOPUT_VSCREENINFO) {
    auto* v = static_cast<fb_var_screeninfo*>(arg);
    // Recorded before the refusals below, so the list holds rejected depths as well as accepted
    // ones.
    d.putDepths.push_back(v->bits_per_pixel);
    // Offsets of 3 and 7 were reported by the get request, so a caller that passes them back
    // unchanged is refused.
    if (d.putFails || v->xoffset != 0 || v->yoffset != 0) return -1;
    // A device already at 32 bits still accepts 32 when takes32 is false. Only a change up to 32
    // is turned down.
    if (v->bits_per_pixel == 32 && !d.takes32 && d.depth != 32) return -1;
    // The accepted depth feeds the packed line length reported later: 800 x 16 / 8 = 1600 bytes,
    // or 800 x 32 / 8 = 3200.
    d.depth = v->bits_per_pixel;
    return 0;
  }
  if (req == FBIOGET_FSCREENINFO) {
    auto* f = static_cast<fb_fix_screeninfo*>(arg);
    std::memset(f, 0, sizeof *f);
    f->line_length = d.lineLength ? d.lineLength : d.xres * d.depth / 8;
    return 0;
  }
  return -1;
}
// The mapping is the device's own vector, zeroed on each call. The pointer stays good until the
// next map or until the device is reset or destroyed.
uint8_t* fake_map(int, size_t len) {
  if (g_dev->mapFails) return nullptr;
  g_dev->memory.assign(len, 0);
  return g_dev->memory.data();
}
// Nothing to release, because FakeDevice owns the memory.
void fake_unmap(uint8_t*, size_t) {}
void fake_close(int fd) { g_dev->closed.push_back(fd); }
// Initialised by position, so the order here must follow the members of FbOps.
const FbOps kFakeOps = {"fake", fake_open, fake_ioctl, fake_map, fake_unmap, fake_close};

// Gives every test a new sandbox, device and log capture, and points the fakes at that device for
// the length of the test.
struct FbFake : ::testing::Test {
  Sandbox sb;
  FakeDevice dev;
  LogCapture log;
  void SetUp() override { g_dev = &dev; }
  void TearDown() override { g_dev = nullptr; }
};

// Each case breaks one step of start-up and expects a null result, the step's messages in the
// error log, and the descriptor closed exactly once if it had been opened. The depth 12 case
// refuses 32 bits but accepts 12, so it gets past the put request and fails on the pixel format.
TEST_F(FbFake, FailuresLogTheirMessagesAndCloseTheDevice) {
  struct Case {
    const char* what;
    void (*arm)(FakeDevice&);
    std::vector<const char*> messages;
    bool opened;
  } cases[] = {
      {"open", [](FakeDevice& d) { d.openFails = true; },
       {"Unable to read framebuffer device: /dev/fb0\n"}, false},
      {"get", [](FakeDevice& d) { d.getFails = true; },
       {"Unable to read screen info.\n", "Do you have read+write privilages to /dev/fb0?\n"}, true},
      {"put", [](FakeDevice& d) { d.putFails = true; },
       {"Unable to change screen data\n", "Do you have write privilages to /dev/fb0?\n",
        "Does your video card support double buffering?\n"},
       true},
      {"depth 12", [](FakeDevice& d) { d.depth = 12, d.takes32 = false; }, {"Unknown pixel format"}, true},
      {"map", [](FakeDevice& d) { d.mapFails = true; },
       {"Unable to map shared memory\n",
        "Make sure, that you have compiled shared memory support into your kernel.\n"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigning in place keeps the address that g_dev holds while clearing the previous case's
    // flags and closed list.
    dev = FakeDevice{};
    // Without this, a message logged by an earlier case could satisfy a later one.
    log.clear();
    c.arm(dev);
    EXPECT_EQ(fbInitWith(&kFakeOps, "/dev/fb0"), nullptr);
    for (const char* m : c.messages) EXPECT_TRUE(log.has(LOG_ERR_LEVEL, m)) << m;
    EXPECT_EQ(dev.closed, c.opened ? std::vector<int>{42} : std::vector<int>{});
  }
}

// With 3328 bytes a row instead of the packed 3200, the size is 3328 x 480 = 1597440, and any code
// that computes rows from the width lands in the wrong place.
TEST_F(FbFake, AsksFor32BitsAndUsesTheDeviceLineLength) {
  dev.depth = 16;       // the console left it at 16 bits
  dev.lineLength = 3328;  // padded rows
  FrameBuffer* fb = fbInitWith(&kFakeOps, "/dev/fb0");
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(dev.putDepths, std::vector<uint32_t>{32});
  EXPECT_EQ(fb->bytesPerPixel, 4);
  EXPECT_EQ(fb->width, 800);
  EXPECT_EQ(fb->height, 480);
  EXPECT_EQ(fb->lineBytes, 3328u);
  EXPECT_EQ(fb->size, 3328u * 480);
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "Pixel size =4"));
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL,
                      "Screen Size x: 800, y: 480, Pixel Size 4 Line size: 3328, Mem size: 1597440"));
  // Row 1 starts at the device's line length, not at 800 x 4.
  DrawHorizontalLine(0, 1, 1, 250, 150, 0, fb, 0);
  fbRealize(fb);
  // Byte 2 of a 32-bit pixel is red, so this is the 250 of pixel (0, 1). Offset 3200 + 2 is where
  // it would land if rows were taken as packed.
  EXPECT_EQ(dev.memory[3328 + 2], 250);
  EXPECT_EQ(dev.memory[3200 + 2], 0);
  // The console cursor is hidden (recorded: the sandbox runs no machine command).
  auto rec = cmd_recorded();
  // Calling front() on an empty vector is undefined, so the test has to stop here if nothing was
  // recorded.
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec.front(), "/bin/echo -e -n '\\e[?25l' >/dev/tty0");
  fbFree(fb);
}

TEST_F(FbFake, DeviceRefusing32BitsKeepsItsDepth) {
  dev.depth = 16;
  dev.takes32 = false;
  FrameBuffer* fb = fbInitWith(&kFakeOps, "/dev/fb0");
  ASSERT_NE(fb, nullptr);
  // 32 is tried first and refused, then the device's own 16 is requested. That gives 2 bytes a
  // pixel and rows of 1600 bytes.
  EXPECT_EQ(dev.putDepths, (std::vector<uint32_t>{32, 16}));
  EXPECT_EQ(fb->bytesPerPixel, 2);
  EXPECT_EQ(fb->lineBytes, 1600u);
  EXPECT_EQ(fb->size, 1600u * 480);
  fbFree(fb);
}

TEST(FbFile, FileFramebufferIsMappedAndFlushedToTheFile) {
  Sandbox sb;
  plat_settings().framebuffer = "file:/tmp/fb.raw";
  FrameBuffer* fb = fbInit();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->width, 800);
  EXPECT_EQ(fb->height, 480);
  EXPECT_EQ(fb->bytesPerPixel, 4);
  EXPECT_EQ(fb->lineBytes, 3200u);
  DrawHorizontalLine(10, 20, 12, 250, 150, 0, fb, 1);  // into the background
  // Copies the background over the back buffer, so it must come before the line drawn straight
  // into the back buffer, which it would otherwise wipe.
  fbSetBack(fb);
  DrawLine(0, 479, 799, 479, 1, 2, 3, fb, 0);
  fbRealize(fb);
  fbFree(fb);

  std::string raw = sb.read("/tmp/fb.raw");
  ASSERT_EQ(raw.size(), 800u * 480 * 4);
  // Cuts one pixel's 4 bytes out of the file. Pixel (799, 479) starts at 479 x 3200 + 799 x 4 =
  // 1535996, the last 4 of 1536000 bytes.
  auto at = [&](int x, int y) { return raw.substr(size_t(y) * 3200 + size_t(x) * 4, 4); };
  // The explicit length is needed because the first byte is zero and would end a C string at once.
  EXPECT_EQ(at(10, 20), std::string("\x00\x96\xFA\x00", 4));
  EXPECT_EQ(at(11, 20), std::string("\x00\x96\xFA\x00", 4));
  EXPECT_EQ(at(12, 20), std::string(4, '\0'));
  EXPECT_EQ(at(799, 479), std::string("\x03\x02\x01\x00", 4));  // the very last pixel too
}

// ---- encodings and lines on memory framebuffers.

std::vector<uint8_t> bytes_at(FrameBuffer* fb, int x, int y) {
  const uint8_t* p = fb->back + size_t(y) * fb->lineBytes + size_t(x) * fb->bytesPerPixel;
  return std::vector<uint8_t>(p, p + fb->bytesPerPixel);
}

// At 16 bits the value is 5-6-5 stored low byte first: full red is 0xF800, kept as 00 F8. At 32
// bits the order is blue, green, red, zero.
TEST(FbEncoding, StoredBytesAt16And32Bits) {
  struct Case {
    int bpp, r, g, b;
    std::vector<uint8_t> stored;
  } cases[] = {
      {2, 255, 255, 255, {0xFF, 0xFF}}, {2, 255, 0, 0, {0x00, 0xF8}},
      {2, 0, 0, 255, {0x1F, 0x00}},     {2, 0, 255, 0, {0xE0, 0x07}},
      {4, 250, 150, 0, {0x00, 0x96, 0xFA, 0x00}}, {4, 1, 2, 3, {0x03, 0x02, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bytes " << c.r << "," << c.g << "," << c.b);
    FrameBuffer* fb = fbCreateMemory(800, 480, c.bpp);
    ASSERT_NE(fb, nullptr);
    DrawHorizontalLine(5, 6, 6, c.r, c.g, c.b, fb, 0);
    // A vertical line over rows 6 to 8. Its middle pixel is checked, so both line routines must
    // encode a colour the same way.
    DrawLine(7, 6, 7, 8, c.r, c.g, c.b, fb, 0);
    EXPECT_EQ(bytes_at(fb, 5, 6), c.stored);
    EXPECT_EQ(bytes_at(fb, 7, 7), c.stored);
    fbFree(fb);
  }
}

struct FbLines : ::testing::Test {
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  void TearDown() override { fbFree(fb); }
  // Every set pixel of the back buffer (any non-zero byte).
  std::set<std::pair<int, int>> lit() const {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < fb->height; ++y)
      for (int x = 0; x < fb->width; ++x) {
        const uint8_t* p = fb->back + size_t(y) * fb->lineBytes + size_t(x) * 4;
        // A pixel drawn in black would not count as lit, so tests using this draw in other
        // colours.
        if (p[0] | p[1] | p[2] | p[3]) s.insert({x, y});
      }
    return s;
  }
};

using Pixels = std::set<std::pair<int, int>>;

// For (0,0) to (3,1) the exact heights are 0, 1/3, 2/3 and 1, which round to rows 0, 0, 1, 1.
// Drawing from the other end must give the same set.
TEST_F(FbLines, LineEndPointsAndSteps) {
  struct Case {
    int x0, y0, x1, y1;
    Pixels expect;
  } cases[] = {
      {5, 5, 5, 5, {}},                                         // zero length: nothing
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},           // both ends included
      {3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},           // same pixels backwards
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},           // y major
      {2, 2, 5, 5, {{2, 2}, {3, 3}, {4, 4}, {5, 5}}},           // 45 degrees
      {0, 0, 0, 2, {{0, 0}, {0, 1}, {0, 2}}},                   // top-left pixel is drawn
      {-2, 10, 1, 10, {{0, 10}, {1, 10}}},                      // clipped, no wrap onto row 9
      {797, 3, 802, 3, {{797, 3}, {798, 3}, {799, 3}}},         // clipped, no wrap onto row 4
      {799, 476, 799, 479, {{799, 476}, {799, 477}, {799, 478}, {799, 479}}},  // last pixel
      {-50, -50, -10, -3, {}},                                  // wholly off screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    std::memset(fb->back, 0, fb->size);
    DrawLine(c.x0, c.y0, c.x1, c.y1, 255, 255, 255, fb, 0);
    EXPECT_EQ(lit(), c.expect);
  }
}

// A line drawn into a clip box (an area being repainted) starts its walk
// inside the box: it must plot exactly the whole line's pixels there.
TEST_F(FbLines, ClippedLineIsTheWholeLineCutToTheBox) {
  struct Line {
    int x0, y0, x1, y1;
  } lines[] = {
      {210, 260, 61, 126},  {211, 260, 362, 131}, {590, 260, 760, 150}, {400, 10, 380, 470},  // every octant
      {380, 470, 400, 10},  {10, 300, 790, 310},  {790, 310, 10, 300},  {-300, -90, 900, 600},  // ends off screen
      {5, 5, 6, 400},       {100, 100, 101, 100},
  };
  const int step = 37;  // boxes of a few sizes and offsets against the lines' steps
  for (const Line& l : lines) {
    SCOPED_TRACE(testing::Message() << l.x0 << "," << l.y0 << " -> " << l.x1 << "," << l.y1);
    std::memset(fb->back, 0, fb->size);
    DrawLine(l.x0, l.y0, l.x1, l.y1, 255, 255, 255, fb, 0);
    // The reference set, taken while no clip box is in force.
    const Pixels whole = lit();
    for (int bx = -20; bx < 800; bx += 3 * step)
      for (int by = -20; by < 480; by += 2 * step) {
        // Sizes vary with the position: the box at 91,54 is 11 + 145 % 53 = 50 wide and 7 + 327 %
        // 61 = 29 high. The remainder keeps the sign of a negative sum, so the box at -20,-20
        // comes out as -29 by -12, which is empty and must light nothing.
        const int bw = 11 + (bx + by) % 53, bh = 7 + (bx * 3 + by) % 61;
        std::memset(fb->back, 0, fb->size);
        fb->clipX0 = bx, fb->clipY0 = by, fb->clipX1 = bx + bw, fb->clipY1 = by + bh;
        DrawLine(l.x0, l.y0, l.x1, l.y1, 255, 255, 255, fb, 0);
        // Opens the clip again, or the next line's reference drawing would be cut to this box.
        fb->clipX0 = 0, fb->clipY0 = 0, fb->clipX1 = INT32_MAX, fb->clipY1 = INT32_MAX;
        Pixels cut;
        // The box is half open: its left and top edges belong to it, while clipX1 and clipY1 lie
        // one past the last pixel.
        for (const auto& p : whole)
          if (p.first >= bx && p.first < bx + bw && p.second >= by && p.second < by + bh) cut.insert(p);
        ASSERT_EQ(lit(), cut) << "box " << bx << "," << by << " " << bw << "x" << bh;
      }
  }
}

TEST_F(FbLines, HorizontalLineExcludesItsEndAndIsClipped) {
  struct Case {
    int x0, y, x1;
    Pixels expect;
  } cases[] = {
      {10, 4, 10, {}},
      {12, 4, 10, {}},
      {10, 4, 11, {{10, 4}}},
      {-3, 4, 2, {{0, 4}, {1, 4}}},
      {798, 4, 900, {{798, 4}, {799, 4}}},
      {0, -1, 5, {}},
      {0, 480, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << ".." << c.x1 << " row " << c.y);
    std::memset(fb->back, 0, fb->size);
    DrawHorizontalLine(c.x0, c.y, c.x1, 255, 255, 255, fb, 0);
    EXPECT_EQ(lit(), c.expect);
  }
}

TEST_F(FbLines, RectIsAClosedOutlineWithItsCorners) {
  TestContext ctx;
  // DrawRect takes its buffer from the context. The fixture still frees it in TearDown.
  ctx->fb = fb;
  DrawRect(ctx.get(), 10, 10, 20, 20, 200, 200, 200);
  Pixels expect;
  for (int i = 10; i <= 20; ++i) {
    expect.insert({i, 10});
    expect.insert({i, 20});
    expect.insert({10, i});
    expect.insert({20, i});
  }
  EXPECT_EQ(lit(), expect);
  // Four sides of 11 pixels make 44, less the 4 corners counted twice.
  EXPECT_EQ(expect.size(), 40u);
  // The right-hand corners come from the vertical line: the horizontal rows
  // stop before x1.
  std::memset(fb->back, 0, fb->size);
  DrawHorizontalLine(10, 10, 20, 1, 1, 1, fb, 0);
  EXPECT_EQ(lit().count({20, 10}), 0u);
}

TEST_F(FbLines, BackgroundFlagRestoreAndFlush) {
  DrawLine(0, 0, 9, 0, 255, 0, 0, fb, 1);
  EXPECT_TRUE(lit().empty());  // the back buffer is untouched
  DrawLine(0, 1, 9, 1, 0, 255, 0, fb, 0);
  fbRealize(fb);
  EXPECT_EQ(std::memcmp(fb->screen, fb->back, fb->size), 0);
  fbSetBack(fb);
  // This comparison shows which line survived: the red background line and the green one both
  // light 10 pixels, so the count below could not tell them apart.
  EXPECT_EQ(std::memcmp(fb->back, fb->background, fb->size), 0);
  EXPECT_EQ(lit().size(), 10u);
  EXPECT_NE(std::memcmp(fb->screen, fb->back, fb->size), 0);  // screen keeps the flushed frame
}

}  // namespace
