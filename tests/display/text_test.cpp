// Text: the font slot table, UTF-8 decoding, glyph placement, blending by
// coverage, clipping, and the glyph cache against fresh rendering.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/framebuffer.h"
#include "display/text.h"
#include "platform/log.h"
#include "support/sandbox.h"

namespace {

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A sandbox root whose font paths resolve as the installer makes them.
struct FontSandbox {
  Sandbox sb;
  FontSandbox() {
    std::string cmd = std::string("sh ") + ZJ_SOURCE_DIR + "/scripts/install-fonts.sh " + sb.root();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
};

struct TextTest : ::testing::Test {
  FontSandbox fonts;
  LogCapture log;
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  void SetUp() override {
    TTFUnloadAll();
    text_set_glyph_cache(true);
  }
  void TearDown() override {
    TTFUnloadAll();
    text_set_glyph_cache(true);
    fbFree(fb);
  }
  std::vector<uint8_t> back() const { return {fb->back, fb->back + fb->size}; }
  const uint8_t* px(int x, int y) const { return fb->back + size_t(y) * fb->lineBytes + size_t(x) * 4; }
};

TEST(Utf8, DecodingTable) {
  struct Step {
    int valid;
    uint32_t cp;
    size_t pos;  // position after the step
  };
  struct Case {
    std::string bytes;
    std::vector<Step> steps;
  } cases[] = {
      {"A", {{1, 'A', 1}}},
      {"\xC2\xB0", {{1, 0xB0, 2}}},                         // degree sign
      {"\xC0\x80", {{0, 0, 1}, {0, 0, 2}}},                 // over-long NUL: two invalid
      {"\x80", {{0, 0, 1}}},                                // stray continuation
      {"\xC2", {{0, 0, 1}}},                                // lead at the end
      {"\xC2\x41", {{0, 0, 1}, {1, 'A', 2}}},
      {"\xE2\x82\xAC", {{1, 0x20AC, 3}}},                   // euro sign
      {"\xE0\x80\x80", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}},  // over-long 3-byte
      {"\xED\xA0\x80", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}},  // surrogate: first byte alone
      {"\xE2\x82", {{0, 0, 2}}},                            // third byte missing
      {"\xE2\x82Z", {{0, 0, 2}, {1, 'Z', 3}}},
      {"\xF0\x9F\x93\xBB", {{1, 0x1F4FB, 4}}},              // 4 bytes
      {"\xF0\x8F\x80\x80", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}}},  // over-long 4-byte
      {"\xF4\x90\x80\x80", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}}},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", {{1, 0x10FFFF, 4}}},
      {"\xF0\x9F\x93", {{0, 0, 3}}},                        // fourth byte missing
      {"\xF0\x9F", {{0, 0, 2}}},                            // third byte missing
      {"\xF5\x80", {{0, 0, 1}, {0, 0, 2}}},
      {"\xFF", {{0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto* t = reinterpret_cast<const uint8_t*>(c.bytes.data());
    size_t pos = 0;
    for (const Step& s : c.steps) {
      int valid = -7;
      uint32_t cp = 99;
      ASSERT_EQ(utf8_get_next_char(t, c.bytes.size(), &pos, &valid, &cp), 1);
      EXPECT_EQ(valid, s.valid);
      EXPECT_EQ(cp, s.cp);
      EXPECT_EQ(pos, s.pos);
    }
    int valid = 5;
    uint32_t cp = 5;
    size_t end = pos;
    EXPECT_EQ(utf8_get_next_char(t, c.bytes.size(), &pos, &valid, &cp), -1);
    EXPECT_EQ(pos, end);
  }
}

TEST(TextBlend, ByCoverage) {
  struct Case {
    uint32_t old, comp, a, expect;
  } cases[] = {
      {77, 250, 0, 77},    {77, 250, 255, 250}, {0, 255, 255, 255}, {0, 250, 128, 125},
      {0, 150, 128, 75},   {0, 0, 128, 0},      {200, 0, 128, 100}, {255, 255, 128, 255},
      {100, 200, 128, 150},
  };
  for (const Case& c : cases)
    EXPECT_EQ(textBlend(c.old, c.comp, c.a), c.expect) << c.old << " " << c.comp << " " << c.a;
}

TEST_F(TextTest, SlotTableLoadsItsFacesAndLeavesSlot3Empty) {
  TTFLoadAll();
  // Slots 12-17: the smaller faces long texts are fitted with.
  const int sizes[kFontSlots] = {24, 22, 22, 0, 24, 8, 14, 24, 20, 30, 18, 21, 20, 17, 16, 18, 15, 12};
  for (int s = 0; s < kFontSlots; ++s) EXPECT_EQ(TTFSlotSize(s), sizes[s]) << "slot " << s;
  EXPECT_EQ(log.count(LOG_INFO_LEVEL, "Face loaded"), 17);
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "Loading face: filename=/opt/fonts/PTS75F_W.ttf"));
  EXPECT_FALSE(log.has(LOG_ERR_LEVEL, ""));

  // A screen asking for slot 3 draws nothing and measures nothing.
  const auto before = back();
  putString(3, 100, 100, "Hello", 255, 255, 255, fb);
  EXPECT_TRUE(back() == before);
  EXPECT_EQ(getStringSpace(3, "Hello"), 0);
  // Out-of-table slots likewise.
  putString(-1, 100, 100, "Hello", 255, 255, 255, fb);
  putString(20, 100, 100, "Hello", 255, 255, 255, fb);
  EXPECT_TRUE(back() == before);
}

TEST_F(TextTest, LoadFailuresLeaveTheSlotEmpty) {
  fonts.sb.write("/tmp/notafont.ttf", "this is not a font file");
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"/nowhere/missing.ttf", "FreeType: file error"},
      {"/tmp/notafont.ttf", "FreeType: file format not supported"},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(TTFLoad(c.file, 20, 8), -1);
    EXPECT_TRUE(log.has(LOG_ERR_LEVEL, c.message)) << c.file;
    EXPECT_EQ(TTFSlotSize(8), 0);
    EXPECT_EQ(getStringSpace(8, "abc"), 0);
  }
}

TEST_F(TextTest, MeasuresAdvancesWithoutKerning) {
  ASSERT_EQ(TTFLoad(kSans, 20, 8), 0);
  EXPECT_EQ(getStringSpace(8, ""), 0);
  const int a = getStringSpace(8, "A"), b = getStringSpace(8, "B"), v = getStringSpace(8, "V");
  EXPECT_GT(a, 0);
  EXPECT_EQ(getStringSpace(8, "AB"), a + b);
  EXPECT_EQ(getStringSpace(8, "AV"), a + v);  // a kerning pair, not kerned
  // Invalid bytes draw as the missing glyph: each is one missing-glyph advance.
  const int missing = getStringSpace(8, "\xFF");
  EXPECT_GT(missing, 0);
  EXPECT_EQ(getStringSpace(8, "\xC0\x80"), 2 * missing);
  const auto before = back();
  putString(8, 10, 50, "", 255, 255, 255, fb);
  EXPECT_TRUE(back() == before);
}

// The pixels of a glyph follow FreeType's coverage blended onto the old value.
TEST_F(TextTest, GlyphIsPlacedOnTheBaselineAndBlendedByCoverage) {
  ASSERT_EQ(TTFLoad(kSans, 30, 9), 0);
  // FreeType's own rendering of the same glyph for comparison.
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, kSans, 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, 30);
  ASSERT_EQ(FT_Load_Char(face, 'O', FT_LOAD_RENDER), 0);
  const FT_Bitmap& bm = face->glyph->bitmap;
  const int bottom = 200 + int((face->glyph->metrics.height - face->glyph->metrics.horiBearingY) / 64);
  const int left = 100 + face->glyph->bitmap_left;  // the ink starts at the left bearing
  ASSERT_GT(face->glyph->bitmap_left, 0);

  std::memset(fb->back, 40, fb->size);  // grey ground
  putString(9, 100, 200, "O", 250, 150, 0, fb);
  int seen0 = 0, seen255 = 0, seenMid = 0;
  for (unsigned r = 0; r < bm.rows; ++r)
    for (unsigned j = 0; j < bm.width; ++j) {
      const uint32_t a = bm.buffer[r * bm.pitch + j];
      const int x = left + int(j), y = bottom - int(bm.rows - 1 - r);
      const uint8_t* p = px(x, y);
      ASSERT_EQ(p[0], textBlend(40, 0, a)) << x << "," << y;
      ASSERT_EQ(p[1], textBlend(40, 150, a)) << x << "," << y;
      ASSERT_EQ(p[2], textBlend(40, 250, a)) << x << "," << y;
      ASSERT_EQ(p[3], a ? 0 : 40);
      seen0 += a == 0;
      seen255 += a == 255;
      seenMid += a > 0 && a < 255;
    }
  EXPECT_GT(seen0, 0);
  EXPECT_GT(seen255, 0);
  EXPECT_GT(seenMid, 0);
  // Nothing drawn outside the glyph's box.
  EXPECT_EQ(px(left - 1, bottom)[2], 40);
  EXPECT_EQ(px(100, bottom + 1)[2], 40);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// Each letter of a text stands where FreeType lays it out: at the pen plus
// its left bearing. Without the bearing a narrow letter runs into the one
// before ("ZOR JIB" read "ZOR JB") and a space shrinks ("SETPOWER").
TEST_F(TextTest, LettersStandAtTheirLeftBearing) {
  TTFLoadAll();
  struct Face {
    int slot;
    const char* file;
    int size;
  } faces[] = {
      {0, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24},
      {1, kSans, 22},
      {7, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24},
      {8, kSans, 20},
  };
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const Face& f : faces) {
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, f.file, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, f.size);
    const char* text = "ZOR JIB SET POWER";
    int pen = 50;
    for (const char* c = text; *c; ++c) {
      ASSERT_EQ(FT_Load_Char(face, uint8_t(*c), FT_LOAD_RENDER), 0);
      const int advance = int(face->glyph->advance.x / 64);
      if (*c != ' ') {
        // The first inked column of FreeType's own bitmap, drawn alone.
        const FT_Bitmap& bm = face->glyph->bitmap;
        int first = INT32_MAX;
        for (unsigned r = 0; r < bm.rows; ++r)
          for (unsigned j = 0; j < bm.width; ++j)
            if (bm.buffer[r * bm.pitch + j]) first = std::min(first, int(j));
        std::memset(fb->back, 0, fb->size);
        const std::string prefix(text, c - text);
        ASSERT_EQ(getStringSpace(f.slot, prefix.c_str()), pen - 50);
        putString(f.slot, pen, 200, std::string(1, *c).c_str(), 255, 255, 255, fb);
        int seen = INT32_MAX;
        for (int y = 150; y < 220; ++y)
          for (int x = 0; x < 800; ++x)
            if (px(x, y)[0]) seen = std::min(seen, x);
        EXPECT_EQ(seen, pen + face->glyph->bitmap_left + first) << "'" << *c << "' in slot " << f.slot;
      }
      pen += advance;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

// A text too long for its field is drawn in the largest smaller size of its
// own face that fits; the smallest when none does; other slots stay.
TEST_F(TextTest, FitsATextIntoItsFieldWithASmallerSizeOfItsFace) {
  TTFLoadAll();
  const char* t = "1-TEMPERATURE ALARM";
  const int full = getStringSpace(7, t);
  EXPECT_EQ(TTFFitSlot(7, t, full), 7);
  EXPECT_EQ(TTFFitSlot(7, t, full - 1), 12);  // oblique 20
  EXPECT_LE(getStringSpace(12, t), full - 1);
  EXPECT_EQ(TTFFitSlot(7, t, getStringSpace(13, t)), 13);
  EXPECT_EQ(TTFFitSlot(7, t, 10), 13);  // nothing fits: the smallest oblique
  struct Case {
    int slot, smaller;
  } cases[] = {{0, 11}, {11, 15}, {8, 10}, {1, 8}, {9, 1}, {6, 17}};
  for (const Case& c : cases)
    EXPECT_EQ(TTFFitSlot(c.slot, "Remote", getStringSpace(c.slot, "Remote") - 1), c.smaller) << c.slot;
  EXPECT_EQ(TTFFitSlot(4, "Remote", 1), 4);  // not one of the fitted faces
}

TEST_F(TextTest, ClippedToTheVisibleScreen) {
  ASSERT_EQ(TTFLoad(kSans, 30, 9), 0);
  // Left of the screen: nothing lands at the end of the rows above.
  putString(9, -12, 100, "WWW", 255, 255, 255, fb);
  // Right edge: nothing wraps onto the start of the next rows.
  putString(9, 790, 200, "WWW", 255, 255, 255, fb);
  // Over the top and bottom edges: no write outside the buffer (sanitizers).
  putString(9, 300, 5, "Wg", 255, 255, 255, fb);
  putString(9, 300, 478, "Wg", 255, 255, 255, fb);
  for (int y = 60; y < 230; ++y) {
    for (int x = 760; x < 800 && y < 110; ++x) ASSERT_EQ(px(x, y)[0], 0) << x << "," << y;
    for (int x = 0; x < 40 && y > 150; ++x) ASSERT_EQ(px(x, y)[0], 0) << x << "," << y;
  }
  EXPECT_NE(px(0, 90)[0] | px(5, 90)[0] | px(10, 90)[0], 0);  // the visible part is drawn
  EXPECT_NE(px(795, 190)[0] | px(798, 190)[0] | px(792, 190)[0], 0);
}

TEST_F(TextTest, CacheDrawsExactlyWhatFreshRenderingDraws) {
  TTFLoadAll();
  const char* texts[] = {"FORWARD 60.0W", "PA Temp1: 035.5\xC2\xB0" "C", "Band:20m \xE2\x82\xAC",
                         "\xC0\x80 bad \xFF", "Loading ... 5", "gjpqy|"};
  const int slots[] = {0, 1, 4, 6, 7, 8, 9, 10, 11};
  std::vector<uint8_t> cached, fresh;
  std::vector<int> widthsCached, widthsFresh;
  for (bool cache : {true, false}) {
    text_set_glyph_cache(cache);
    std::memset(fb->back, 30, fb->size);
    int y = 30;
    for (int s : slots)
      for (const char* t : texts) {
        putString(s, 7 + (y % 50), y % 470, t, 250, 150, 0, fb);
        (cache ? widthsCached : widthsFresh).push_back(getStringSpace(s, t));
        y += 9;
      }
    (cache ? cached : fresh) = back();
  }
  EXPECT_TRUE(cached == fresh);
  EXPECT_EQ(widthsCached, widthsFresh);
}

TEST_F(TextTest, SixteenBitTextWritesOnlyItsOwnPixels) {
  ASSERT_EQ(TTFLoad(kSans, 30, 9), 0);
  FrameBuffer* fb16 = fbCreateMemory(800, 480, 2);
  putString(9, 100, 100, "I", 255, 255, 255, fb16);
  int white = 0;
  for (int y = 60; y < 110; ++y)
    for (int x = 90; x < 130; ++x) {
      const uint8_t* p = fb16->back + size_t(y) * fb16->lineBytes + size_t(x) * 2;
      if (p[0] == 0xFF && p[1] == 0xFF) ++white;
    }
  EXPECT_GT(white, 20);
  // The stem is a few pixels wide: nothing is written beyond a glyph's box.
  for (int x = 120; x < 800; ++x)
    ASSERT_EQ(fb16->back[size_t(90) * fb16->lineBytes + size_t(x) * 2], 0) << x;
  fbFree(fb16);
}

}  // namespace
