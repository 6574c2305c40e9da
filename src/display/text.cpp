#include "display/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/framebuffer.h"
#include "display/screen_text.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// One rendered glyph as the drawing loop needs it: the coverage bitmap, its
// left offset from the pen, the bottom-row offset (glyph height minus
// bearing, 26.6) and the advance.
struct Glyph {
  bool ok{false};  // false: the glyph did not load (skipped, pen unmoved)
  int rows{0};
  int width{0};
  int left{0};     // pixels from the pen's whole column to the bitmap's first column
  long dropY{0};   // metrics.height - metrics.horiBearingY
  long advX{0};
  long advY{0};
  std::vector<uint8_t> bits;  // rows x width coverage, top row first
};

struct FontSlot {
  FT_Face face{nullptr};
  int fontSize{0};
  Glyph* low[256]{};  // Latin-1 glyphs, the bulk of every screen
  std::unordered_map<uint32_t, std::unique_ptr<Glyph>> cache;
  // Widths of the texts measured lately: a frame measures the same labels
  // (to fit them to their fields) every time it is composed.
  std::unordered_map<std::string, int> widths;
};

constexpr size_t kWidthsKept = 512;  // texts whose width a slot remembers at most

// The process's font slots: faces, sizes and their glyph caches. FreeType
// faces are single-threaded, so every call holds mut.
struct FontSlots {
  std::mutex mut;
  FT_Library library{nullptr};
  FontSlot slots[kFontSlots];
  std::atomic<bool> cacheOn{true};
};

FontSlots& fonts() {
  static FontSlots f;
  return f;
}

void clear_slot(FontSlot& s) {
  for (Glyph*& g : s.low) g = nullptr;
  s.cache.clear();
  s.widths.clear();
  if (s.face) FT_Done_Face(s.face);
  s.face = nullptr;
  s.fontSize = 0;
}

// Loads and renders one character at the fraction of a pixel a pen position
// (26.6) stands on into g; g.ok false when FreeType cannot load it.
void render(FT_Face face, uint32_t cp, long penX, long penY, Glyph* g) {
  FT_Matrix identity{0x10000, 0, 0, 0x10000};
  FT_Vector pen{penX & 63, penY & 63};
  FT_Set_Transform(face, &identity, &pen);
  g->ok = false;
  if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) return;
  FT_GlyphSlot gs = face->glyph;
  const FT_Bitmap& bm = gs->bitmap;
  g->ok = true;
  g->dropY = gs->metrics.height - gs->metrics.horiBearingY;
  g->advX = gs->advance.x;
  g->advY = gs->advance.y;
  // The ink starts at the glyph's left bearing: without it a narrow letter
  // ("I") is drawn into the one before and the gap after a space shrinks by
  // the next letter's bearing.
  g->left = gs->bitmap_left;
  g->rows = 0;
  g->width = 0;
  g->bits.clear();
  // The smooth renderer gives 8-bit grey rows flowing down; anything else
  // (mono, up-flow) has no coverage to blend and draws nothing.
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.pitch <= 0 || !bm.buffer) return;
  g->rows = int(bm.rows);
  g->width = int(bm.width);
  g->bits.resize(size_t(g->rows) * g->width);
  for (int r = 0; r < g->rows; ++r)
    std::memcpy(&g->bits[size_t(r) * g->width], bm.buffer + size_t(r) * bm.pitch, g->width);
}

// The glyph of a character at a pen position: from the slot's cache when the
// pen stands on a whole pixel (hinted advances keep it there), else rendered.
const Glyph* glyph_at(FontSlot& s, uint32_t cp, long penX, long penY, bool cacheOn,
                      Glyph* scratch) {
  if (!cacheOn || (penX & 63) || (penY & 63)) {
    render(s.face, cp, penX, penY, scratch);
    return scratch;
  }
  if (cp < 256 && s.low[cp]) return s.low[cp];
  auto it = s.cache.find(cp);
  if (it != s.cache.end()) return it->second.get();
  auto g = std::make_unique<Glyph>();
  render(s.face, cp, 0, 0, g.get());
  Glyph* raw = g.get();
  s.cache.emplace(cp, std::move(g));
  if (cp < 256) s.low[cp] = raw;
  return raw;
}

inline uint8_t blend(uint32_t old, uint32_t c, uint32_t a) { return textBlend(old, c, a); }

// One pixel of the 32-bit depth (B, G, R, unused) under coverage a.
inline void blend_px32(uint8_t* p, uint32_t a, uint8_t r, uint8_t g, uint8_t b) {
  if (a == 255) {
    p[0] = b, p[1] = g, p[2] = r;
  } else {
    p[0] = blend(p[0], b, a);
    p[1] = blend(p[1], g, a);
    p[2] = blend(p[2], r, a);
  }
  p[3] = 0;
}

void blend_px(FrameBuffer* fb, uint8_t* p, uint32_t a, uint8_t r, uint8_t g, uint8_t b) {
  if (fb->bytesPerPixel == 4) {
    blend_px32(p, a, r, g, b);
  } else if (fb->bytesPerPixel == 2) {
    // Blend in the device's own 5-6-5 form, never writing a neighbour.
    uint8_t ob, og, orr;
    uint32_t v = p[0] | (uint32_t(p[1]) << 8);
    uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
    orr = uint8_t((r5 << 3) | (r5 >> 2));
    og = uint8_t((g6 << 2) | (g6 >> 4));
    ob = uint8_t((b5 << 3) | (b5 >> 2));
    uint32_t e = fbEncode(fb, blend(orr, r, a), blend(og, g, a), blend(ob, b, a));
    p[0] = uint8_t(e);
    p[1] = uint8_t(e >> 8);
  }
}

// Walks the characters of a NUL-terminated UTF-8 text.
template <typename F>
void for_each_char(const char* text, F&& f) {
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  const size_t len = std::strlen(text);
  size_t pos = 0;
  int valid = 0;
  uint32_t cp = 0;
  while (utf8_get_next_char(t, len, &pos, &valid, &cp) == 1) f(cp);
}

}  // namespace

int TTFLoad(const char* fileName, int pixelSize, int slotNumber) {
  if (!fileName || slotNumber < 0 || slotNumber >= kFontSlots) return -1;
  FontSlots& fs = fonts();
  std::lock_guard<std::mutex> lk(fs.mut);
  zlog_info("Iinitializing FreeType");
  // All slots share one library instance.
  if (!fs.library && FT_Init_FreeType(&fs.library) != 0) {
    fs.library = nullptr;
    zlog_err("Error initializing FreeType");
    return -1;
  }
  FontSlot& s = fs.slots[slotNumber];
  clear_slot(s);
  zlog_info("Loading face: filename=%s", fileName);
  const std::string real = plat_path(fileName);
  FT_Face face = nullptr;
  FT_Error e = FT_New_Face(fs.library, real.c_str(), 0, &face);
  if (e == FT_Err_Unknown_File_Format) {
    zlog_err("FreeType: file format not supported");
    return -1;
  }
  if (e != 0) {
    zlog_err("FreeType: file error");
    return -1;
  }
  zlog_info("Face loaded");
  if (pixelSize <= 0 || FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0) {
    zlog_err("Error Setting Pixel Size");
    FT_Done_Face(face);
    return -1;
  }
  zlog_info("Pixel size sat");
  s.face = face;
  s.fontSize = pixelSize;
  return 0;
}

void TTFLoadAll() {
  static const struct {
    int slot;
    const char* file;
    int size;
  } kTable[] = {
      {0, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24},
      {1, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22},
      {2, "/opt/fonts/PTS55F_W.ttf", 22},
      {4, "/opt/fonts/PTS75F_W.ttf", 24},
      {5, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 8},
      {6, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14},
      {7, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24},
      {8, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20},
      {9, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 30},
      {10, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18},
      {11, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21},
      // The smaller faces a text too long for its field is fitted with.
      {12, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 20},
      {13, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 17},
      {14, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16},
      {15, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 18},
      {16, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 15},
      {17, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12},
  };
  for (const auto& e : kTable) TTFLoad(e.file, e.size, e.slot);
}

void TTFUnloadAll() {
  FontSlots& fs = fonts();
  std::lock_guard<std::mutex> lk(fs.mut);
  for (FontSlot& s : fs.slots) clear_slot(s);
}

int TTFSlotSize(int slotNumber) {
  if (slotNumber < 0 || slotNumber >= kFontSlots) return 0;
  FontSlots& fs = fonts();
  std::lock_guard<std::mutex> lk(fs.mut);
  return fs.slots[slotNumber].face ? fs.slots[slotNumber].fontSize : 0;
}

int TTFFitSlot(int slotNumber, const char* text, int maxWidth) {
  // Each face from its largest size down (the slots TTFLoadAll fills).
  static constexpr int kSans[] = {9, 1, 8, 10, 14, 6, 17};
  static constexpr int kBold[] = {0, 11, 15, 16};
  static constexpr int kOblique[] = {7, 12, 13};
  struct Chain {
    const int* slots;
    int n;
  };
  static constexpr Chain kChains[] = {{kSans, 7}, {kBold, 4}, {kOblique, 3}};
  if (!text || getStringSpace(slotNumber, text) <= maxWidth) return slotNumber;
  for (const Chain& c : kChains)
    for (int i = 0; i < c.n; ++i) {
      if (c.slots[i] != slotNumber) continue;
      int best = slotNumber;
      for (int j = i + 1; j < c.n; ++j) {
        if (TTFSlotSize(c.slots[j]) == 0) continue;  // not loaded: the next smaller one
        best = c.slots[j];
        if (getStringSpace(best, text) <= maxWidth) break;
      }
      return best;
    }
  return slotNumber;
}

void text_set_glyph_cache(bool on) { fonts().cacheOn.store(on); }

void putString(int slotNumber, int x, int y, const char* text, int red, int green, int blue,
               FrameBuffer* fb) {
  if (!fb || !text || slotNumber < 0 || slotNumber >= kFontSlots) return;
  const uint8_t r = uint8_t(red), g = uint8_t(green), b = uint8_t(blue);
  const bool record = fbRecording(fb);
  // The text the screen shows at this place of the list: its box is known, its
  // face was loaded when it was drawn, and the fonts stay loaded for the run.
  int32_t seen[4];
  if (record && fbRepeatedTextBox(fb, slotNumber, x, y, text, seen)) {
    screen_text_add(slotNumber, x, y, text);  // simulated station: texts of the frame (off on the unit)
    fbRecord(fb, DrawOp{kOpText, x, y, 0, 0, slotNumber, r, g, b, text, seen[0], seen[1], seen[2], seen[3]});
    return;
  }
  FontSlots& fs = fonts();
  std::lock_guard<std::mutex> lk(fs.mut);
  FontSlot& s = fs.slots[slotNumber];
  if (!s.face) return;
  const bool replay = fb->areas.replaying;
  if (!replay) screen_text_add(slotNumber, x, y, text);  // simulated station: texts of the frame (off on the unit)
  const bool cacheOn = fs.cacheOn.load(std::memory_order_relaxed);
  // While recording, the walk only measures the pixels the glyphs cover.
  int bx0 = INT_MAX, by0 = INT_MAX, bx1 = INT_MIN, by1 = INT_MIN;
  const int cx0 = std::max(0, fb->clipX0), cy0 = std::max(0, fb->clipY0);
  const int cx1 = std::min(fb->width, fb->clipX1), cy1 = std::min(fb->height, fb->clipY1);
  const int bpp = fb->bytesPerPixel;
  uint8_t* back = fb->back;
  long penX = long(x) * 64, penY = long(y) * 64;
  Glyph scratch;
  for_each_char(text, [&](uint32_t cp) {
    const Glyph* gl = glyph_at(s, cp, penX, penY, cacheOn, &scratch);
    if (!gl->ok) return;
    const int col0 = int(penX >> 6) + gl->left;
    const int bottom = int((penY + gl->dropY) / 64);  // row of the bitmap's last line
    const int top = bottom - (gl->rows - 1);
    penX += gl->advX;
    penY += gl->advY;
    if (record) {
      if (gl->width > 0 && gl->rows > 0) {
        bx0 = std::min(bx0, col0);
        bx1 = std::max(bx1, col0 + gl->width);
        by0 = std::min(by0, top);
        by1 = std::max(by1, top + gl->rows);
      }
      return;
    }
    const int j0 = std::max(cx0 - col0, 0), j1 = std::min(gl->width, cx1 - col0);
    for (int rr = std::max(0, cy0 - top); j0 < j1 && rr < gl->rows; ++rr) {
      const int row = top + rr;
      if (row >= cy1) break;
      const uint8_t* cov = &gl->bits[size_t(rr) * gl->width];
      uint8_t* line = back + size_t(row) * fb->lineBytes;
      if (bpp == 4) {
        // The common depth in plain locals: the stores may alias the framebuffer record.
        uint8_t* p = line + size_t(col0 + j0) * 4;
        for (int j = j0; j < j1; ++j, p += 4) {
          const uint32_t a = cov[j];
          if (a != 0) blend_px32(p, a, r, g, b);
        }
        continue;
      }
      for (int j = j0; j < j1; ++j) {
        const uint32_t a = cov[j];
        if (a) blend_px(fb, line + size_t(col0 + j) * bpp, a, r, g, b);
      }
    }
  });
  if (record) {
    DrawOp op{kOpText, x, y, 0, 0, slotNumber, r, g, b, text, bx0, by0, bx1, by1};
    if (bx0 >= bx1) op.bx0 = op.bx1 = op.by0 = op.by1 = 0;  // nothing visible
    fbRecord(fb, std::move(op));
  }
}

int getStringSpace(int slotNumber, const char* text) {
  if (!text || slotNumber < 0 || slotNumber >= kFontSlots) return 0;
  FontSlots& fs = fonts();
  std::lock_guard<std::mutex> lk(fs.mut);
  FontSlot& s = fs.slots[slotNumber];
  if (!s.face) return 0;
  const bool cacheOn = fs.cacheOn.load(std::memory_order_relaxed);
  std::string key;
  if (cacheOn) {
    key.assign(text);
    const auto it = s.widths.find(key);
    if (it != s.widths.end()) return it->second;
  }
  long sumX = 0, penY = 0;
  Glyph scratch;
  for_each_char(text, [&](uint32_t cp) {
    const Glyph* gl = glyph_at(s, cp, sumX, penY, cacheOn, &scratch);
    if (!gl->ok) return;
    sumX += gl->advX;
    penY += gl->advY;
  });
  const int width = int(sumX / 64);
  if (cacheOn) {
    // Values that keep changing would fill it: it starts again when full.
    if (s.widths.size() >= kWidthsKept) s.widths.clear();
    s.widths.emplace(std::move(key), width);
  }
  return width;
}

int utf8_get_next_char(const uint8_t* text, size_t length, size_t* position, int* valid,
                       uint32_t* codePoint) {
  *codePoint = 0;
  *valid = 1;
  size_t p = *position;
  if (p >= length) return -1;
  const uint32_t b0 = text[p];
  auto cont = [&](size_t i) { return i < length && (text[i] & 0xC0) == 0x80; };
  auto in = [&](size_t i, uint32_t lo, uint32_t hi) {
    return i < length && text[i] >= lo && text[i] <= hi;
  };
  if (b0 < 0x80) {
    *codePoint = b0;
    *position = p + 1;
  } else if (b0 <= 0xC1) {
    *valid = 0;
    *position = p + 1;
  } else if (b0 <= 0xDF) {
    if (cont(p + 1)) {
      *codePoint = ((b0 & 0x1F) << 6) | (text[p + 1] & 0x3F);
      *position = p + 2;
    } else {
      *valid = 0;
      *position = p + 1;
    }
  } else if (b0 <= 0xEF) {
    const uint32_t lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!in(p + 1, lo, hi)) {
      *valid = 0;
      *position = p + 1;
    } else if (cont(p + 2)) {
      *codePoint = ((b0 & 0x0F) << 12) | ((text[p + 1] & 0x3Fu) << 6) | (text[p + 2] & 0x3F);
      *position = p + 3;
    } else {
      *valid = 0;
      *position = p + 2;
    }
  } else if (b0 <= 0xF4) {
    const uint32_t lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!in(p + 1, lo, hi)) {
      *valid = 0;
      *position = p + 1;
    } else if (!cont(p + 2)) {
      *valid = 0;
      *position = p + 2;
    } else if (cont(p + 3)) {
      *codePoint = ((b0 & 0x07) << 18) | ((text[p + 1] & 0x3Fu) << 12) |
                   ((text[p + 2] & 0x3Fu) << 6) | (text[p + 3] & 0x3F);
      *position = p + 4;
    } else {
      *valid = 0;
      *position = p + 3;
    }
  } else {
    *valid = 0;
    *position = p + 1;
  }
  return 1;
}
