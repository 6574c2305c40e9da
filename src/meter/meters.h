// The two needle meters of the work screens: scales, needle geometry, the
// SWR scale, peak holds and their decay, the dBm conversion and the drawing
// pass with its labels.
#pragma once
#include <cstddef>
#include <cstdint>

// The geometry the meter faces are drawn with (shared with the picture generator).
#include "../../assets/generator/meter_geometry.h"

struct works;
struct FrameBuffer;

// Needle pivots of the two meters, in whole pixels.
inline constexpr int kMeterLeftPivotX = int(meterface::kPivotLeftX);
inline constexpr int kMeterLeftPivotY = int(meterface::kPivotLeftY);
inline constexpr int kMeterRightPivotX = int(meterface::kPivotRightX);
inline constexpr int kMeterRightPivotY = int(meterface::kPivotRightY);

// Scale position 0..60 of an SWR value (CONV_SWR pairs, linear between them).
double CalcolaSWR(double swr);

// Needle angle (radians) of value v on a scale of steps (0 left end, steps
// right end); a scale of no steps puts every value at the left end.
double NeedleAngle(double v, int steps);
// End point of a needle from a pivot at an angle, rounded down to whole pixels.
void NeedleEnd(int px, int py, double theta, int* x, int* y);
// Draws a needle: three lines to its end, from one pixel left of the pivot,
// the pivot and one pixel right, into the back buffer.
void DrawNeedle(FrameBuffer* fb, int px, int py, double theta, int red, int green, int blue);

// Peak hold of the forward meter fed with a new value.
void CalcolaPwrPeak(works* w, double value);
// Peak hold of the right meter fed with a new value.
void CalcolaPwrPeak2(works* w, double value);
// One pass of the decay of a peak hold (0 forward, 1 right) after elapsed_ms.
void PeakDecay(works* w, int meter, int32_t elapsed_ms);


// The peak holds fed with the values the meters show now (the refresh loop's
// step before the frame; the first pass with peaks on primes them).
void FeedMeterPeaks(works* w);
// The meters drawn from the values of the moment: both needles (and peaks),
// the frequency and the labels, into the back buffer; reads state only.
// Caller holds frameMut.
void DrawMeterFaces(works* w);
// One whole meter pass: FeedMeterPeaks, then DrawMeterFaces.
void DrawMeters(works* w);
