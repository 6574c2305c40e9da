#include "display/frame_areas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/framebuffer.h"
#include "display/text.h"

namespace {

struct Rect {
  int x0, y0, x1, y1;
};

constexpr int kMergeGap = 8;        // areas closer than this are repainted as one
constexpr int kMaxAreas = 24;       // more areas than this: the frame is repainted whole
constexpr int kWholeShare_pct = 50; // areas covering more of the screen: repainted whole
constexpr long kMergeSlack_px = 512; // pieces merged when that costs fewer pixels than an area's own work
constexpr int kPieces[] = {40, 96, 0}; // line piece lengths tried in turn (0: bounding boxes)
constexpr int64_t kLongestCut_px = 1 << 14;  // longer lines (far off screen) keep their bounding box

bool Empty(const Rect& r) { return r.x0 >= r.x1 || r.y0 >= r.y1; }

bool Near(const Rect& a, const Rect& b, int gap) {
  return a.x0 < b.x1 + gap && b.x0 < a.x1 + gap && a.y0 < b.y1 + gap && b.y0 < a.y1 + gap;
}

Rect Box(const DrawOp& o) { return {o.bx0, o.by0, o.bx1, o.by1}; }

long Pixels(const Rect& r) { return long(r.x1 - r.x0) * (r.y1 - r.y0); }

// Adds an area, merged with every area it nears. With `sparing` two areas are
// merged only when their joint box costs little more than the two apart: the
// pieces along a slanting line stay pieces.
void AddArea(std::vector<Rect>& areas, Rect r, bool sparing) {
  if (Empty(r)) return;
  for (const Rect& a : areas)
    if (a.x0 <= r.x0 && a.y0 <= r.y0 && r.x1 <= a.x1 && r.y1 <= a.y1) return;  // already covered
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < areas.size(); ++i) {
      if (!Near(areas[i], r, kMergeGap)) continue;
      const Rect u{std::min(r.x0, areas[i].x0), std::min(r.y0, areas[i].y0), std::max(r.x1, areas[i].x1),
                   std::max(r.y1, areas[i].y1)};
      if (sparing && Pixels(u) > Pixels(r) + Pixels(areas[i]) + kMergeSlack_px) continue;
      r = u;
      areas.erase(areas.begin() + long(i));
      merged = true;
      break;
    }
  }
  areas.push_back(r);
}

// Adds the areas of a drawing. A slanting line longer than `piece` pixels
// gives one box per piece of its length instead of its bounding box, each
// holding every pixel the walk plots there (the plotted minor coordinate stays
// within a pixel of the ideal line; one more is kept as margin).
void AddOpAreas(std::vector<Rect>& areas, const DrawOp& o, int piece) {
  const Rect box = Box(o);
  const int64_t dx = std::abs(int64_t(o.c) - o.a), dy = std::abs(int64_t(o.d) - o.b);
  const int64_t maj = std::max(dx, dy), mnr = std::min(dx, dy);
  if (piece <= 0 || o.kind != kOpLine || maj <= piece || mnr < 2 || maj > kLongestCut_px) {
    AddArea(areas, box, piece > 0);
    return;
  }
  const bool xMajor = dy <= dx;
  const int64_t m0 = xMajor ? o.a : o.b, n0 = xMajor ? o.b : o.a;
  const int64_t sm = (xMajor ? o.c > o.a : o.d > o.b) ? 1 : -1, sn = (xMajor ? o.d > o.b : o.c > o.a) ? 1 : -1;
  const int64_t count = (maj + piece - 1) / piece;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t i0 = k * maj / count, i1 = (k + 1) * maj / count;
    const int64_t ma = m0 + sm * i0, mb = m0 + sm * i1;
    const int64_t na = n0 + sn * (i0 * mnr / maj), nb = n0 + sn * (i1 * mnr / maj);
    const int64_t mlo = std::min(ma, mb), mhi = std::max(ma, mb) + 1;
    const int64_t nlo = std::min(na, nb) - 2, nhi = std::max(na, nb) + 3;
    const int lo = int(std::max<int64_t>(nlo, INT32_MIN)), hi = int(std::min<int64_t>(nhi, INT32_MAX));
    Rect r = xMajor ? Rect{int(mlo), lo, int(mhi), hi} : Rect{lo, int(mlo), hi, int(mhi)};
    r = {std::max(r.x0, box.x0), std::max(r.y0, box.y0), std::min(r.x1, box.x1), std::min(r.y1, box.y1)};
    AddArea(areas, r, true);
  }
}

// The areas where the frame differs from the one shown, with lines cut in
// pieces of `piece` pixels (0: whole boxes, merged whenever near). false when
// there are more than kMaxAreas.
bool ChangedAreas(const FrameAreas& A, int piece, std::vector<Rect>& areas) {
  areas.clear();
  const size_t n = std::max(A.ops.size(), A.shown.size());
  for (size_t i = 0; i < n && areas.size() <= size_t(kMaxAreas); ++i) {
    const bool inNew = i < A.ops.size(), inOld = i < A.shown.size();
    if (inNew && inOld && A.ops[i] == A.shown[i]) continue;
    if (inOld) AddOpAreas(areas, A.shown[i], piece);
    if (inNew) AddOpAreas(areas, A.ops[i], piece);
  }
  return areas.size() <= size_t(kMaxAreas);
}

void CopyRect(const FrameBuffer* fb, const uint8_t* from, uint8_t* to, const Rect& r) {
  const size_t off = size_t(r.x0) * size_t(fb->bytesPerPixel);
  const size_t len = size_t(r.x1 - r.x0) * size_t(fb->bytesPerPixel);
  for (int y = r.y0; y < r.y1; ++y) {
    const size_t row = size_t(y) * fb->lineBytes + off;
    std::memcpy(to + row, from + row, len);
  }
}

// Draws every recorded drawing that touches the area, in order, clipped to it.
void Replay(FrameBuffer* fb, const std::vector<DrawOp>& ops, const Rect& area) {
  fb->areas.replaying = true;
  fb->clipX0 = area.x0, fb->clipY0 = area.y0, fb->clipX1 = area.x1, fb->clipY1 = area.y1;
  for (const DrawOp& o : ops) {
    if (Empty(Box(o)) || !Near(Box(o), area, 0)) continue;
    switch (o.kind) {
      case kOpHLine: DrawHorizontalLine(o.a, o.b, o.c, o.r, o.g, o.bl, fb, 0); break;
      case kOpLine: DrawLine(o.a, o.b, o.c, o.d, o.r, o.g, o.bl, fb, 0); break;
      case kOpFill: fbFillRect(fb, o.a, o.b, o.c, o.d, o.r, o.g, o.bl, 0); break;
      case kOpText: putString(o.slot, o.a, o.b, o.text.c_str(), o.r, o.g, o.bl, fb); break;
      case kOpRect: fbRectOutline(fb, o.a, o.b, o.c, o.d, o.r, o.g, o.bl); break;
      default: break;
    }
  }
  fb->clipX0 = 0, fb->clipY0 = 0, fb->clipX1 = INT32_MAX, fb->clipY1 = INT32_MAX;
  fb->areas.replaying = false;
}

// Verify mode: the whole frame drawn from the background into the scratch
// buffer, compared with what the area path left on the screen.
void Verify(FrameBuffer* fb) {
  FrameAreas& A = fb->areas;
  A.scratch.assign(fb->background, fb->background + fb->size);
  uint8_t* back = fb->back;
  fb->back = A.scratch.data();
  Replay(fb, A.ops, Rect{0, 0, fb->width, fb->height});
  fb->back = back;
  std::lock_guard<std::mutex> lk(fb->screenMut);
  if (std::memcmp(A.scratch.data(), fb->screen, fb->size) != 0) ++A.stats.mismatches;
}

}  // namespace

void fbSetAreas(FrameBuffer* fb, bool on) {
  FrameAreas& A = fb->areas;
  A.on = on;
  A.fullNext = true;
  A.backDirect = false;
  A.ops.clear();
  A.shown.clear();
}

bool fbRecording(const FrameBuffer* fb) { return fb->areas.on && !fb->areas.replaying; }

void fbRecord(FrameBuffer* fb, DrawOp op) {
  if (op.kind != kOpText) {
    int x0 = std::min(op.a, op.c), x1 = std::max(op.a, op.c);
    int y0 = op.b, y1 = op.b + 1;  // a horizontal line: x0 <= x < x1 on row y
    if (op.kind == kOpLine) y0 = std::min(op.b, op.d), y1 = std::max(op.b, op.d) + 1, x1 += 1;
    if (op.kind == kOpFill) y0 = op.b, y1 = op.d, x0 = op.a, x1 = op.c;
    // An outline: both corner columns and rows, whichever way round they are given.
    if (op.kind == kOpRect) y0 = std::min(op.b, op.d), y1 = std::max(op.b, op.d) + 1, x1 += 1;
    op.bx0 = x0, op.by0 = y0, op.bx1 = x1, op.by1 = y1;
  }
  op.bx0 = std::max(op.bx0, 0);
  op.by0 = std::max(op.by0, 0);
  op.bx1 = std::min(op.bx1, fb->width);
  op.by1 = std::min(op.by1, fb->height);
  fb->areas.ops.push_back(std::move(op));
}

bool fbRepeatedTextBox(const FrameBuffer* fb, int slot, int x, int y, const char* text, int32_t box[4]) {
  const FrameAreas& A = fb->areas;
  const size_t i = A.ops.size();
  if (i >= A.shown.size()) return false;
  const DrawOp& o = A.shown[i];
  if (o.kind != kOpText || o.slot != slot || o.a != x || o.b != y || o.text != text) return false;
  box[0] = o.bx0, box[1] = o.by0, box[2] = o.bx1, box[3] = o.by1;
  return true;
}

void fbBackgroundChanged(FrameBuffer* fb) {
  ++fb->areas.bgGen;
  fb->bufferGen.fetch_add(1);
}

void fbBackWritten(FrameBuffer* fb) {
  fb->areas.backDirect = true;
  fb->bufferGen.fetch_add(1);
}

void fbRealizeAreas(FrameBuffer* fb) {
  FrameAreas& A = fb->areas;
  ++A.stats.frames;
  const Rect whole{0, 0, fb->width, fb->height};
  if (A.backDirect) {
    // A picture was put into the back buffer as it is: shown whole, and the
    // next frame repainted whole from its list.
    std::lock_guard<std::mutex> lk(fb->screenMut);
    std::memcpy(fb->screen, fb->back, fb->size);
    A.backDirect = false;
    A.fullNext = true;
    ++A.stats.full;
    return;
  }
  std::vector<Rect> areas;
  bool full = A.fullNext || A.bgGen != A.shownBgGen;
  if (!full) {
    // The finest cut that stays within kMaxAreas; bounding boxes as before when none does.
    for (int piece : kPieces)
      if (ChangedAreas(A, piece, areas)) break;
    long covered = 0;
    for (const Rect& r : areas) covered += long(r.x1 - r.x0) * (r.y1 - r.y0);
    if (areas.size() > size_t(kMaxAreas) || covered * 100 > long(fb->width) * fb->height * kWholeShare_pct)
      full = true;
  }
  if (full) areas.assign(1, whole);
  if (areas.empty()) {
    ++A.stats.unchanged;
  } else {
    for (const Rect& r : areas) {
      CopyRect(fb, fb->background, fb->back, r);
      Replay(fb, A.ops, r);
      A.stats.pixels += uint64_t(r.x1 - r.x0) * uint64_t(r.y1 - r.y0);
    }
    {
      std::lock_guard<std::mutex> lk(fb->screenMut);
      for (const Rect& r : areas) CopyRect(fb, fb->back, fb->screen, r);
      }
    ++(full ? A.stats.full : A.stats.partial);
    A.shown = A.ops;
    A.shownBgGen = A.bgGen;
    A.fullNext = false;
  }
  if (A.verify) Verify(fb);
}
