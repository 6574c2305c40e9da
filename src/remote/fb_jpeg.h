// JPEG form of whole frame-buffer images: the frame buffer's 4 bytes per
// pixel, in memory order, are the picture's 4 channels, so a frame encoded
// here comes back with the same byte order.
#pragma once
#include <cstdint>
#include <vector>

struct works;
struct FrameBuffer;

// Decodes a JPEG image into the back buffer (rows and columns beyond the
// frame buffer's left out, a smaller image copied as far as it reaches);
// 0, or -1 when it is not a picture (the back buffer then unchanged).
int Uncompress(works* w, const uint8_t* jpeg, int len);
// Encodes a 4-byte-per-pixel buffer laid out as the frame buffer's; 0 or -1.
int FbJpegEncode(const FrameBuffer* fb, const uint8_t* pixels, int quality, std::vector<uint8_t>* out);
