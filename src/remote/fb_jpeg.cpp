#include "remote/fb_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "core/works.h"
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

void quiet(j_common_ptr, int) {}

// Decodes into back; only plain records live between setjmp and longjmp.
int decode(FrameBuffer* fb, const uint8_t* jpeg, unsigned long len, uint8_t* row) {
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = quiet;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&d);
    return -1;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg, len);
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return -1;
  }
  d.out_color_space = JCS_EXT_RGBX;  // 4 components, taken as the pixel's bytes
  jpeg_start_decompress(&d);
  const uint32_t width = d.output_width;
  if (width > uint32_t(fb->width) * 8) {  // rows longer than the scratch row: refused
    jpeg_destroy_decompress(&d);
    return -1;
  }
  const uint32_t cols = width < uint32_t(fb->width) ? width : uint32_t(fb->width);
  while (d.output_scanline < d.output_height && d.output_scanline < uint32_t(fb->height)) {
    const uint32_t y = d.output_scanline;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&d, rows, 1);
    std::memcpy(fb->back + size_t(y) * fb->lineBytes, row, size_t(cols) * 4);
  }
  jpeg_abort_decompress(&d);  // rows past the screen are not decoded
  jpeg_destroy_decompress(&d);
  return 0;
}

}  // namespace

int Uncompress(works* w, const uint8_t* jpeg, int len) {
  FrameBuffer* fb = w->fb;
  if (!fb || fb->bytesPerPixel != 4 || !jpeg || len <= 0) return -1;
  std::vector<uint8_t> row(size_t(fb->width) * 8 * 4);
  return decode(fb, jpeg, static_cast<unsigned long>(len), row.data());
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
