// The panel gallery: every screen and state of the unit composed in-process
// from a fixed state (fixed drive, fixed clock) with the real composition
// functions, for the 60 W and 120 W units in degrees C and F. Written as PNGs
// with an index page, and compared pixel for pixel with reviewed copies.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One composed screen: file name (no folder, ".png"), caption, RGB pixels.
struct GalleryShot {
  std::string file;
  std::string caption;
  int width{0}, height{0};
  std::vector<uint8_t> rgb;  // width x height x 3, top row first
};

// Composes every screen; the panel pictures are read from pictures_dir.
// Empty (and *why set) when the pictures or fonts are missing.
std::vector<GalleryShot> gallery_compose(const std::string& pictures_dir, std::string* why);

// Writes the shots and index.html into dir (made when missing). 0 on success.
int gallery_write(const std::vector<GalleryShot>& shots, const std::string& dir, std::string* why);

// Compares the shots with the reviewed copies in ref_dir, pixel for pixel.
// For each that differs (or has no reviewed copy) writes NAME.new.png, the
// reviewed NAME.ref.png and NAME.diff.png (differing pixels red over a grey
// copy) into out_dir and prints a line naming it and the box of the change.
// Reviewed pictures that no shot makes any more are reported too. Returns
// the number of pictures that differ.
int gallery_check(const std::vector<GalleryShot>& shots, const std::string& ref_dir,
                  const std::string& out_dir);

// PNG files of RGB pixels (level 9 compression), and back.
int gallery_save_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);
bool gallery_load_png(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb);
