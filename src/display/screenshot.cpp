#include "display/screenshot.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "display/framebuffer.h"
#include "display/png_quiet.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {


// Encodes an RGB picture (rows of width x 3 bytes) into an open file; the
// library jumps back here on error, so the frame holds no destructors.
// fast: one filter for every row (the sub filter) instead of libpng's trial
// of all five, for pictures made many times a second.
bool encode_to(void* io, png_rw_ptr write, png_flush_ptr flush, int width, int height, png_bytep* rows,
               bool fast = false) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, io, write, flush);
  // Screenshots are taken often (the station's live view): fast beats small.
  png_set_compression_level(png, 1);
  if (fast) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

void file_write(png_structp png, png_bytep data, png_size_t n) {
  if (std::fwrite(data, 1, n, static_cast<FILE*>(png_get_io_ptr(png))) != n) png_error(png, "write");
}
void file_flush(png_structp png) { std::fflush(static_cast<FILE*>(png_get_io_ptr(png))); }

bool encode(FILE* f, int width, int height, png_bytep* rows) {
  return encode_to(f, file_write, file_flush, width, height, rows);
}

void mem_write(png_structp png, png_bytep data, png_size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + n);
}
void mem_flush(png_structp) {}

}  // namespace

void fbCopyScreen(FrameBuffer* fb, std::vector<uint8_t>* raw, uint64_t* gen) {
  std::lock_guard<std::mutex> lk(fb->screenMut);
  raw->assign(fb->screen, fb->screen + fb->size);
  if (gen) *gen = fbScreenGeneration(fb);
}

bool fbEncodePngArea(const FrameBuffer* fb, const uint8_t* buf, int x0, int y0, int w, int h,
                     std::vector<uint8_t>* out) {
  out->clear();
  if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > fb->width || y0 + h > fb->height) return false;
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  uint8_t* o = rgb.data();
  for (int y = y0; y < y0 + h; ++y) {
    if (fb->bytesPerPixel == 4) {
      // The common depth without a call per pixel: blue, green, red, unused.
      const uint8_t* p = buf + size_t(y) * fb->lineBytes + size_t(x0) * 4;
      for (int x = 0; x < w; ++x, p += 4, o += 3) {
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
      }
    } else {
      for (int x = x0; x < x0 + w; ++x, o += 3) fbReadPixel(fb, buf, x, y, o, o + 1, o + 2);
    }
  }
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[size_t(y)] = rgb.data() + size_t(y) * size_t(w) * 3;
  return encode_to(out, mem_write, mem_flush, w, h, rows.data(), true);
}

int fbSavePng(FrameBuffer* fb, FbShotSource source, const char* real_path) {
  if (!fb || !real_path) return -1;
  const int w = fb->width, h = fb->height;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  {
    // The screen is copied under its lock; the back and background buffers
    // belong to the composing thread (the caller, or a holder of frameMut).
    std::unique_lock<std::mutex> scr(fb->screenMut, std::defer_lock);
    const uint8_t* buf = fb->back;
    if (source == FB_SHOT_SCREEN) {
      scr.lock();
      buf = fb->screen;
    } else if (source == FB_SHOT_BACKGROUND) {
      buf = fb->background;
    }
    uint8_t* o = rgb.data();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x, o += 3) fbReadPixel(fb, buf, x, y, o, o + 1, o + 2);
  }
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[size_t(y)] = rgb.data() + size_t(y) * w * 3;
  int rc = atomic_write_file(real_path, [&](FILE* f) { return encode(f, w, h, rows.data()); });
  if (rc != 0) zlog_err("screenshot %s could not be written", real_path);
  return rc == 0 ? 0 : -1;
}

int fbScreenshot(FrameBuffer* fb, const char* sys_path) {
  return fbSavePng(fb, FB_SHOT_SCREEN, plat_path(sys_path).c_str());
}
