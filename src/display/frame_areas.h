// Frame work in proportion to what changed. While areas are on, the drawing
// primitives aimed at the back buffer record what they would draw instead of
// drawing it; fbRealize compares the frame's list with the one on the screen
// and repaints only the areas where they differ: background restored, every
// drawing that touches the area replayed in order, clipped to it, and the
// area copied to the screen. A frame equal to the one shown costs the list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FrameBuffer;

// One recorded drawing, with the pixels it may touch (half-open box, on screen).
struct DrawOp {
  uint8_t kind;                    // kOpHLine, kOpLine, kOpFill, kOpText, kOpRect
  int32_t a, b, c, d;              // hline x0 y x1; line x0 y0 x1 y1; fill x0 y0 x1 y1; text x y;
                                   // rect outline x0 y0 x1 y1 (corners included)
  int32_t slot;                    // font slot of a text
  uint8_t r, g, bl;                // colour
  std::string text;
  int32_t bx0, by0, bx1, by1;      // box; empty when bx0 >= bx1
  bool operator==(const DrawOp& o) const {
    return kind == o.kind && a == o.a && b == o.b && c == o.c && d == o.d && slot == o.slot && r == o.r &&
           g == o.g && bl == o.bl && text == o.text;
  }
};
enum : uint8_t { kOpHLine = 1, kOpLine = 2, kOpFill = 3, kOpText = 4, kOpRect = 5 };

// Counters of the area path (frame composer's thread, under frameMut).
struct FrameAreaStats {
  uint64_t frames{0};              // realizes in area mode
  uint64_t unchanged{0};           // frames equal to the one shown: nothing drawn or copied
  uint64_t partial{0};             // frames repainted in areas
  uint64_t full{0};                // frames repainted whole
  uint64_t pixels{0};              // pixels repainted
  uint64_t mismatches{0};          // verify mode: frames that differed from a full redraw
};

// Area state of a framebuffer (guarded by the caller's frameMut).
struct FrameAreas {
  bool on{false};                  // record and repaint in areas (else every frame is drawn whole)
  bool verify{false};              // after each area repaint, compare with a full redraw (tests)
  bool replaying{false};           // the primitives draw for real while a list is replayed
  bool fullNext{true};             // the screen no longer matches the last list: repaint whole
  bool backDirect{false};          // a picture went into the back buffer as it is: show it whole
  uint64_t bgGen{0}, shownBgGen{0};  // background changes; the one the screen was painted on
  std::vector<DrawOp> ops;         // the frame being composed since fbSetBack
  std::vector<DrawOp> shown;       // the list the screen shows
  std::vector<uint8_t> scratch;    // verify mode: the full redraw
  FrameAreaStats stats;
};

// Turns the area path on or off; either way the next frame is drawn whole.
void fbSetAreas(FrameBuffer* fb, bool on);
// true when a primitive aimed at the back buffer is to be recorded, not drawn.
bool fbRecording(const FrameBuffer* fb);
// Records a drawing (its box is computed here, or given for texts).
void fbRecord(FrameBuffer* fb, DrawOp op);
// The box of the text at this place of the list on the screen, when it is the
// same text drawn at the same point in the same face: a frame that repeats
// the one shown needs no second walk over its glyphs. false otherwise.
bool fbRepeatedTextBox(const FrameBuffer* fb, int slot, int x, int y, const char* text, int32_t box[4]);
// Marks the background as changed (a primitive or picture drew into it).
void fbBackgroundChanged(FrameBuffer* fb);
// Marks the back buffer as written outside the list (a picture loaded into
// it): the next frame is repainted whole.
void fbBackWritten(FrameBuffer* fb);
// The area flush of fbRealize: repaints and copies what changed.
void fbRealizeAreas(FrameBuffer* fb);
