// Geometry of the two needle meters, shared by the picture generator (which
// puts the scale marks where the needles end) and the tests that check it.
#pragma once
#include <cmath>

namespace meterface {

constexpr double kPivotLeftX = 210, kPivotLeftY = 260;
constexpr double kPivotRightX = 590, kPivotRightY = 260;
constexpr double kNeedleLength = 200, kNeedleOffset = 15;

struct Pt {
  double x, y;
};

// Needle angle (radians) of value v on a scale of S steps: +0.24 of a half
// turn at 0 (left end), -0.24 at S (right end).
inline double needle_angle(double v, double steps) {
  return (0.24 - v * 0.48 / steps) * 3.141692653;
}

// End point of the needle from a pivot at an angle, before rounding down.
inline Pt needle_tip(double px, double py, double theta) {
  return {px - kNeedleLength * std::sin(theta) + kNeedleOffset * std::cos(theta + 1.5708463265),
          py - kNeedleLength * std::cos(theta) + kNeedleOffset * std::sin(theta + 1.5708463265)};
}

// Scale position (0..60) of an SWR value: the pairs of the SWR scale,
// interpolated linearly; below 1.0 is 0, 100 and above is 60.
inline double swr_position(double swr) {
  static const double kConv[12][2] = {{1.0, 0},  {1.5, 11}, {2.0, 20}, {3.0, 30},
                                      {4.0, 36}, {5.0, 40}, {6.0, 43}, {7.0, 45},
                                      {8.0, 47}, {9.0, 48}, {10.0, 50}, {100.0, 60}};
  if (swr < 1.0) return 0;
  if (swr >= 100.0) return 60;
  for (int i = 1; i < 12; ++i)
    if (kConv[i][0] > swr)
      return kConv[i - 1][1] + (swr - kConv[i - 1][0]) * (kConv[i][1] - kConv[i - 1][1]) /
                                   (kConv[i][0] - kConv[i - 1][0]);
  return 60;
}

}  // namespace meterface
