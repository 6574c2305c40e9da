/*
 * Decodes an 8-bit RGBA PNG into memory, then copies it into the background or back buffer of a
 * 32-bit framebuffer. The picture name travels through works->backgroundName, so setImageName has
 * to run before getPng. For a work screen, LoadWorkPicture picks the name, has getPng fill the
 * background and ends with fbSetBack; SetWorkImg adds a link flag to that. Nothing here locks
 * frameMut, so the caller holds it around these calls.
 */
#include "display/png.h"

#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "setup/setup.h"
#include "state/works.h"
#include "display/framebuffer.h"
#include "display/png_quiet.h"
#include "platform/log.h"

namespace {


// Everything one decode owns, freed in one place whatever path it took.
struct Decode {
  FILE* file{nullptr};
  png_structp png{nullptr};
  png_infop info{nullptr};
  png_bytep* rows{nullptr};
  png_uint_32 nrows{0};
  ~Decode() {
    if (rows) {
      for (png_uint_32 i = 0; i < nrows; ++i) std::free(rows[i]);
      std::free(rows);
    }
    // The info struct may be missing if its creation failed, so its address is passed only when it
    // exists.
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) std::fclose(file);
  }
};

// The header checks and decoding of getPng; the library jumps back here on
// error, so this frame holds no object with a destructor. -1 when refused.
int decode(Decode* d, const char* name, const FrameBuffer* fb, png_uint_32* width,
           png_uint_32* height) {
  png_byte sig[8];
  if (std::fread(sig, 1, 8, d->file) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    zlog_err("%s image is not a PNG file", name);
    return -1;
  }
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error,
                                  png_quiet_warning);
  if (!d->png) {
    zlog_err("%s PNG_create_read_struct failed", name);
    return -1;
  }
  d->info = png_create_info_struct(d->png);
  if (!d->info) {
    zlog_err("%s PNG_create_info_struct failed", name);
    return -1;
  }
  // Armed before the first library call that can fail on file data: png_quiet_error jumps back
  // here, and the owned memory stays reachable through d.
  if (setjmp(png_jmpbuf(d->png))) {
    zlog_err("%s error during init_io", name);
    return -1;
  }
  png_init_io(d->png, d->file);
  // The signature check already consumed 8 bytes of the file, so the library must be told not to
  // expect them again.
  png_set_sig_bytes(d->png, 8);
  png_read_info(d->png, d->info);
  const png_uint_32 w = png_get_image_width(d->png, d->info);
  const png_uint_32 h = png_get_image_height(d->png, d->info);
  const int depth = png_get_bit_depth(d->png, d->info);
  const int colour = png_get_color_type(d->png, d->info);
  // Only larger pictures are refused; a smaller one covers part of the buffer and the rest keeps
  // its pixels.
  if (w > png_uint_32(fb->width)) {
    zlog_err("%s image has %d cols not %d", name, int(w), fb->width);
    return -1;
  }
  if (h > png_uint_32(fb->height)) {
    zlog_err("%s image has %d rows not %d", name, int(h), fb->height);
    return -1;
  }
  // The copy loop in getPng reads and writes 4 bytes per pixel, which holds only for this
  // combination.
  if (depth != 8 || fb->bytesPerPixel != 4 || colour != PNG_COLOR_TYPE_RGB_ALPHA) {
    zlog_err("%s image has %d pixels not %d or color_type is %d not %d", name, depth,
             fb->bytesPerPixel, colour, PNG_COLOR_TYPE_RGB_ALPHA);
    return -1;
  }
  png_set_interlace_handling(d->png);
  png_read_update_info(d->png, d->info);

  // Armed again so that a failure from here on logs its own message.
  if (setjmp(png_jmpbuf(d->png))) {
    zlog_err("%s error during reading image", name);
    return -1;
  }
  const size_t rowBytes = png_get_rowbytes(d->png, d->info);
  d->rows = static_cast<png_bytep*>(std::calloc(h ? h : 1, sizeof(png_bytep)));
  if (!d->rows) {
    zlog_err("%s unable to alloc row_pointers for image", name);
    return -1;
  }
  // Set before the rows are allocated: calloc left every pointer null, so the destructor can free
  // a partly filled table.
  d->nrows = h;
  for (png_uint_32 r = 0; r < h; ++r) {
    d->rows[r] = static_cast<png_bytep>(std::malloc(rowBytes));
    if (!d->rows[r]) {
      zlog_err("%s unable to alloc row_pointers[%d] for image", name, int(r));
      return -1;
    }
  }
  png_read_image(d->png, d->rows);
  *width = w;
  *height = h;
  return 0;
}

}  // namespace

void setImageName(works* w, const char* name) {
  // A null name becomes an empty one, and a name too long for the field is cut.
  std::snprintf(w->backgroundName, sizeof w->backgroundName, "%s", name ? name : "");
}

int getPng(works* w, int toBackground) {
  if (!w || !w->fb) return -1;
  FrameBuffer* fb = w->fb;
  char name[200];
  std::snprintf(name, sizeof name, "%s.png", w->backgroundName);

  Decode d;
  d.file = std::fopen(name, "rb");
  if (!d.file) {
    zlog_err("%s image could not be opened", name);
    return -1;
  }
  png_uint_32 width = 0, height = 0;
  if (decode(&d, name, fb, &width, &height) != 0) return -1;

  // The whole picture is decoded: only now is the target touched, opaque,
  // placed at the image origin and clipped to the buffer.
  uint8_t* target = fbTarget(fb, toBackground);
  if (toBackground) {
    fbBackgroundChanged(fb);
    std::snprintf(w->backgroundShown, sizeof w->backgroundShown, "%s", w->backgroundName);
  } else {
    fbBackWritten(fb);
  }
  // Offsets may be negative: with ox = -10, columns 0 to 9 are skipped and column 10 lands at x =
  // 0.
  const int ox = w->screen.imgOffset[0].load(), oy = w->screen.imgOffset[1].load();
  for (png_uint_32 r = 0; r < height; ++r) {
    const int y = int(r) + oy;
    if (y < 0 || y >= fb->height) continue;
    const png_bytep src = d.rows[r];
    uint8_t* row = target + size_t(y) * fb->lineBytes;
    for (png_uint_32 c = 0; c < width; ++c) {
      const int x = int(c) + ox;
      if (x < 0 || x >= fb->width) continue;
      uint8_t* p = row + size_t(x) * 4;
      // RGBA in the file becomes blue, green, red, 0, the layout fbEncode uses: 10 20 30 255 is
      // stored as 30 20 10 0. Alpha is dropped, not blended.
      p[0] = src[4 * c + 2];
      p[1] = src[4 * c + 1];
      p[2] = src[4 * c + 0];
      p[3] = 0;
    }
  }
  // A background picture is not flushed here; it reaches the screen through a later fbSetBack and
  // fbRealize.
  if (!toBackground) fbRealize(fb);
  return 0;
}

namespace {

const char* PictureOfScreen(int ws, bool big) {
  switch (ws) {
    case 1:
    case 3: return big ? "img1b" : "img1";
    case 2: return big ? "img3b" : "img3";
    case 4:
    case 5: return "m5a";
    default: return nullptr;
  }
}

}  // namespace

const char* WorkPictureName(works* w) {
  // variantPower holds a character, so the test is against '1', not the number 1.
  return PictureOfScreen(w->screen.workScreen.load(), w->amp.variantPower.load() == '1');
}

void LoadWorkPicture(works* w) {
  if (!w || !w->fb) return;
  const int ws = w->screen.workScreen.load();
  const char* name = PictureOfScreen(ws, w->amp.variantPower.load() == '1');
  if (name) {  // no work screen of that number: the current picture stays
    setImageName(w, name);
    // Screen 4 uses exactly twice the values of screen 5, so divisor, span and last point must
    // change together.
    if (ws == 4 || ws == 5) {
      w->plotDivX.store(ws == 4 ? 16 : 8);
      w->remote.span_hz.store(ws == 4 ? 160000 : 80000);
      w->plotLastPoint.store(ws == 4 ? 854 : 427);
    }
    // If the load is refused, the previous background stays and fbSetBack below works with that.
    getPng(w, 1);
  }
  fbSetBack(w->fb);
}

void SetWorkImg(works* w) {
  if (!w || !w->fb) return;
  LoadWorkPicture(w);
  if (w->tables.modeWorkIdx.load() != kBankInterfaceZor) SetSetupFlag(w, SP_XcvrLinkRun, '0');
}
