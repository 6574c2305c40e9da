// Small PNG writers and a reader for the display tests.
#pragma once
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace test_png {

struct Rgba {
  uint8_t r{0}, g{0}, b{0}, a{255};
};

inline bool write_bytes(const char* path, const std::string& bytes) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline void to_string_sink(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
inline void no_flush(png_structp) {}

// Encodes a picture of one colour (RGB or RGBA, 8 or 16 bits) into memory.
inline std::string encode_solid(int w, int h, int depth, int colourType, Rgba c) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "";
  }
  png_set_write_fn(png, &out, to_string_sink, no_flush);
  png_set_IHDR(png, info, w, h, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  const int bytes = depth / 8;
  std::vector<png_byte> row(size_t(w) * channels * bytes);
  const uint8_t comp[4] = {c.r, c.g, c.b, c.a};
  for (int x = 0; x < w; ++x)
    for (int k = 0; k < channels; ++k)
      for (int b = 0; b < bytes; ++b) row[(size_t(x) * channels + k) * bytes + b] = comp[k];
  for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline bool write_solid(const char* path, int w, int h, int depth, int colourType, Rgba c) {
  std::string s = encode_solid(w, h, depth, colourType, c);
  return !s.empty() && write_bytes(path, s);
}

// A valid RGBA picture cut off in the middle of its image data.
inline bool write_truncated(const char* path, int w, int h) {
  std::string s = encode_solid(w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, {10, 20, 30, 255});
  return !s.empty() && write_bytes(path, s.substr(0, s.size() / 2));
}

// Reads an 8-bit RGB or RGBA PNG into rows of RGB bytes; false on failure.
inline bool read_rgb(const char* path, int* w, int* h, std::vector<uint8_t>* rgb) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return false;
  img.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr)) return false;
  *w = int(img.width);
  *h = int(img.height);
  return true;
}

}  // namespace test_png
