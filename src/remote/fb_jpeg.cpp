#include "remote/fb_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "state/works.h"
#include "display/framebuffer.h"
#include "platform/log.h"

namespace {

// A decoding error returns to the caller instead of ending the program.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf back;
};

void on_error(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  c->err->format_message(c, text);
  zlog_err("JPEG: %s", text);
  std::longjmp(reinterpret_cast<JpegError*>(c->err)->back, 1);
}

// A warning is corrupt or missing data (a truncated stream among them): the
// picture is refused rather than shown half made up.
void on_message(j_common_ptr c, int level) {
  if (level < 0) c->err->error_exit(c);
}

// Every scan of a progressive image runs over the whole picture: a stream
// of thousands of tiny scans would hold the receiving thread for seconds.
void on_progress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kJpegScanLimit) {
    zlog_err("JPEG: more than %d scans", kJpegScanLimit);
    std::longjmp(reinterpret_cast<JpegError*>(c->err)->back, 1);
  }
}

// Only plain records live between setjmp and longjmp; pic's area is sized
// by the caller before.
int decode(const FrameBuffer* fb, const uint8_t* jpeg, unsigned long len, FbPicture* pic) {
  jpeg_decompress_struct d;
  JpegError err;
  jpeg_progress_mgr progress{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = on_message;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&d);
    return -1;
  }
  jpeg_create_decompress(&d);
  d.mem->max_memory_to_use = kJpegMemoryCap;
  progress.progress_monitor = on_progress;
  d.progress = &progress;
  jpeg_mem_src(&d, jpeg, len);
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.image_width > uint32_t(fb->width) ||
      d.image_height > uint32_t(fb->height)) {
    zlog_err("JPEG: %ux%u picture refused", unsigned(d.image_width), unsigned(d.image_height));
    jpeg_destroy_decompress(&d);
    return -1;
  }
  d.out_color_space = JCS_EXT_RGBX;  // 4 components, taken as the pixel's bytes
  jpeg_start_decompress(&d);
  const uint32_t cols = d.output_width;
  const size_t rowBytes = size_t(cols) * 4;
  if (d.output_components != 4 || cols > uint32_t(fb->width) || d.output_height > uint32_t(fb->height)) {
    jpeg_destroy_decompress(&d);
    return -1;
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {pic->pixels.data() + size_t(d.output_scanline) * rowBytes};
    jpeg_read_scanlines(&d, rows, 1);
  }
  jpeg_finish_decompress(&d);  // the rest of the stream is checked too
  pic->cols = cols;
  pic->rows = d.output_height;
  jpeg_destroy_decompress(&d);
  return 0;
}

}  // namespace

int FbJpegDecode(const FrameBuffer* fb, const uint8_t* jpeg, int len, FbPicture* pic) {
  pic->cols = pic->rows = 0;
  if (!fb || fb->bytesPerPixel != 4 || !jpeg || len <= 0) return -1;
  pic->pixels.resize(size_t(fb->width) * size_t(fb->height) * 4);
  return decode(fb, jpeg, static_cast<unsigned long>(len), pic);
}

void FbPictureToBack(FrameBuffer* fb, const FbPicture& pic) {
  const uint32_t cols = pic.cols < uint32_t(fb->width) ? pic.cols : uint32_t(fb->width);
  const uint32_t rows = pic.rows < uint32_t(fb->height) ? pic.rows : uint32_t(fb->height);
  for (uint32_t y = 0; y < rows; ++y)
    std::memcpy(fb->back + size_t(y) * fb->lineBytes, pic.pixels.data() + size_t(y) * pic.cols * 4, size_t(cols) * 4);
}

int Uncompress(works* w, const uint8_t* jpeg, int len) {
  FbPicture pic;
  if (FbJpegDecode(w->fb, jpeg, len, &pic) != 0) return -1;
  FbPictureToBack(w->fb, pic);
  return 0;
}

int FbJpegEncode(const FrameBuffer* fb, const uint8_t* pixels, int quality, std::vector<uint8_t>* out) {
  if (!fb || fb->bytesPerPixel != 4) return -1;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(fb->width);
  c.image_height = JDIMENSION(fb->height);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[1] = {const_cast<uint8_t*>(pixels) + size_t(c.next_scanline) * fb->lineBytes};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  out->assign(mem, mem + size);
  std::free(mem);
  return 0;
}
