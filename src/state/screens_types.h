// Plain records the screens keep in works->screen: the texts of the last
// composed menu layer, and the stand-in store of the tables the screens show
// that no table holds (plot reference settings, the tuner trace label).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One text drawn by the menu layer (position is the baseline start actually used).
struct DrawnText {
  int slot;
  int x, y;
  uint8_t r, g, b;
  std::string text;
};

// Texts of the menu layer: filled while LoadButtons composes, published at its end.
struct ScreenTextRecord {
  std::mutex mut;                                  // guards last
  std::vector<DrawnText> building;                 // refresh thread only (composer): the first count entries
  size_t count{0};                                 // entries of building in the layer being composed
  std::vector<DrawnText> last;                     // texts of the last whole layer
  uint64_t frames{0};                              // layers published (under mut)
};

