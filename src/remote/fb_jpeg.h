// JPEG form of whole frame-buffer images: the frame buffer's 4 bytes per
// pixel, in memory order, are the picture's 4 channels, so a frame encoded
// here comes back with the same byte order.
#pragma once
#include <cstdint>
#include <vector>

struct works;
struct FrameBuffer;

constexpr long kJpegMemoryCap = 32L << 20;  // the codec's own working memory, bytes
constexpr int kJpegScanLimit = 100;         // progressive scans (an encoder makes about 10)

// A decoded picture held apart from the frame buffer: rows of cols x 4
// bytes, packed; its area, once sized to the screen, is reused.
struct FbPicture {
  std::vector<uint8_t> pixels;
  uint32_t cols = 0, rows = 0;
};

// Decodes a JPEG image no larger than the frame buffer into pic (its area
// the screen's size). A header wider or taller than the screen is refused
// before the codec decodes or allocates anything for the picture; so are a
// truncated or corrupt stream, one needing more than kJpegMemoryCap of codec
// memory and one of more than kJpegScanLimit scans.
// 0, or -1 (pic then holds nothing to show).
int FbJpegDecode(const FrameBuffer* fb, const uint8_t* jpeg, int len, FbPicture* pic);
// Copies a decoded picture into the back buffer from its top left corner,
// as far as it reaches (the caller holds frameMut).
void FbPictureToBack(FrameBuffer* fb, const FbPicture& pic);
// Both in one: decodes into the back buffer; 0, or -1 when it is not such
// a picture (the back buffer then unchanged).
int Uncompress(works* w, const uint8_t* jpeg, int len);
// Encodes a 4-byte-per-pixel buffer laid out as the frame buffer's; 0 or -1.
int FbJpegEncode(const FrameBuffer* fb, const uint8_t* pixels, int quality, std::vector<uint8_t>* out);
