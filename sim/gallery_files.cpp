// The gallery's files: PNGs of RGB pixels, the index page, and the pixel
// comparison with the reviewed copies.
#include <png.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "gallery.h"

namespace fs = std::filesystem;

// The picture is written to a ".tmp" file beside the target and renamed over it only after it has
// been flushed and closed, so a failed save returns -1 and leaves an earlier picture at that path
// as it was.
int gallery_save_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
  // The row pointers below are computed from width and height alone, so the buffer must hold
  // exactly that many bytes: 800 x 480 needs 1,152,000. Widening to size_t first keeps the product
  // out of int arithmetic.
  if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * height * 3) return -1;
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error in any of the calls below by jumping back to this setjmp, so this one
  // branch cleans up after a failed allocation as well as a failed header or row.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::remove(tmp.c_str());
    return -1;
  }
  png_init_io(png, f);
  // The repository keeps these pictures: the smallest files, whatever it costs.
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rgb.data() + size_t(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  const bool ok = std::fflush(f) == 0;
  // fclose comes first in the condition so that the file is closed even when the flush failed; the
  // rename runs only if both succeeded.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return -1;
  }
  return 0;
}

// The outputs width and height are set only on success, while rgb may already have been resized
// when decoding fails.
bool gallery_load_png(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // The format has to be chosen before PNG_IMAGE_SIZE, which depends on it. libpng converts other
  // pixel layouts to three 8-bit channels, so the result compares directly with a shot.
  img.format = PNG_FORMAT_RGB;
  rgb->assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  *width = int(img.width);
  *height = int(img.height);
  return true;
}

namespace {

// Working byte by byte is fine for UTF-8 captions: the bytes of a degree sign never equal one of
// these three ASCII characters.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// The name must end in a four-character extension: "info_page-60w_c.png" gives "info_page-60w_c".
std::string stem(const std::string& file) { return file.substr(0, file.size() - 4); }

}  // namespace

int gallery_write(const std::vector<GalleryShot>& shots, const std::string& dir, std::string* why) {
  std::error_code ec;
  // An error here is not checked, because a folder that could not be made shows up as the first
  // file that cannot be written.
  fs::create_directories(dir, ec);
  for (const GalleryShot& s : shots)
    if (gallery_save_png(dir + "/" + s.file, s.width, s.height, s.rgb) != 0) {
      *why = "cannot write " + dir + "/" + s.file;
      return -1;
    }
  // Pictures of screens that are no longer made would mislead a reader.
  std::set<std::string> made;
  for (const GalleryShot& s : shots) made.insert(s.file);
  // This deletes every .png directly in dir that no shot names, so the folder should hold nothing
  // but gallery pictures. It runs only after all shots were saved.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".png" && !made.count(e.path().filename().string())) fs::remove(e.path(), ec);
  const std::string index = dir + "/index.html";
  FILE* f = std::fopen((index + ".tmp").c_str(), "w");
  if (!f) {
    *why = "cannot write " + index;
    return -1;
  }
  std::fprintf(f,
               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ZorJib front panel</title>\n"
               "<style>body{background:#222;color:#ddd;font-family:sans-serif}"
               "figure{display:inline-block;margin:8px}img{width:400px;border:1px solid #555}</style>\n"
               "</head><body>\n<h1>ZorJib front panel: every screen</h1>\n");
  // The links are bare file names, relative to index.html, so the folder can be moved as a whole.
  for (const GalleryShot& s : shots)
    std::fprintf(f, "<figure><a href=\"%s\"><img src=\"%s\" alt=\"%s\"></a><figcaption>%s</figcaption></figure>\n",
                 s.file.c_str(), s.file.c_str(), html_escape(s.caption).c_str(), html_escape(s.caption).c_str());
  std::fprintf(f, "</body></html>\n");
  if (std::fclose(f) != 0 || std::rename((index + ".tmp").c_str(), index.c_str()) != 0) {
    *why = "cannot write " + index;
    return -1;
  }
  return 0;
}

int gallery_check(const std::vector<GalleryShot>& shots, const std::string& ref_dir, const std::string& out_dir) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  // Pairs of an earlier run would pass for differences of this one.
  for (const auto& e : fs::directory_iterator(out_dir, ec)) {
    const std::string n = e.path().filename().string();
    // Only names with these endings go; other files in out_dir stay. The size test keeps the
    // subtraction from wrapping on short names.
    for (const char* end : {".new.png", ".ref.png", ".diff.png"})
      if (n.size() > std::strlen(end) && n.compare(n.size() - std::strlen(end), std::string::npos, end) == 0)
        fs::remove(e.path(), ec);
  }
  int differ = 0;
  std::set<std::string> made;
  for (const GalleryShot& s : shots) {
    made.insert(s.file);
    int rw = 0, rh = 0;
    std::vector<uint8_t> ref;
    const std::string base = out_dir + "/" + stem(s.file);
    // A reviewed copy that exists but cannot be decoded also lands here and counts as new.
    if (!gallery_load_png(ref_dir + "/" + s.file, &rw, &rh, &ref)) {
      gallery_save_png(base + ".new.png", s.width, s.height, s.rgb);
      std::printf("NEW     %s: no reviewed copy in %s; the new picture is %s.new.png\n", s.file.c_str(),
                  ref_dir.c_str(), base.c_str());
      ++differ;
      continue;
    }
    // Sizes must match before the pixel loop, which uses one index for both buffers.
    if (rw != s.width || rh != s.height) {
      gallery_save_png(base + ".new.png", s.width, s.height, s.rgb);
      std::printf("DIFFERS %s: %dx%d, reviewed copy %dx%d; new picture %s.new.png\n", s.file.c_str(), s.width,
                  s.height, rw, rh, base.c_str());
      ++differ;
      continue;
    }
    // The differing pixels in red over a dimmed grey copy of the reviewed picture.
    std::vector<uint8_t> diff(ref.size());
    long count = 0;
    // The box starts inside out, so the first differing pixel sets all four edges.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const size_t i = (size_t(y) * s.width + x) * 3;
        const bool same = ref[i] == s.rgb[i] && ref[i + 1] == s.rgb[i + 1] && ref[i + 2] == s.rgb[i + 2];
        // Dividing the sum of three channels by 9 gives a third of their average: white, 765,
        // becomes 85, dark enough for the red to stand out.
        const uint8_t grey = uint8_t((ref[i] + ref[i + 1] + ref[i + 2]) / 9);
        diff[i] = same ? grey : 255;
        diff[i + 1] = diff[i + 2] = same ? grey : 0;
        if (same) continue;
        ++count;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    if (count == 0) continue;
    ++differ;
    gallery_save_png(base + ".new.png", s.width, s.height, s.rgb);
    gallery_save_png(base + ".ref.png", rw, rh, ref);
    gallery_save_png(base + ".diff.png", s.width, s.height, diff);
    std::printf("DIFFERS %s: %ld pixels in x %d-%d, y %d-%d; wrote %s.{new,ref,diff}.png\n", s.file.c_str(), count,
                x0, x1, y0, y1, base.c_str());
  }
  // A reviewed picture without a shot adds to the count too, so removing a screen alone makes the
  // check fail.
  for (const auto& e : fs::directory_iterator(ref_dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".png" && !made.count(name)) {
      std::printf("GONE    %s: reviewed, but no screen makes it any more\n", name.c_str());
      ++differ;
    }
  }
  return differ;
}
