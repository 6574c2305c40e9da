// Screenshots of the framebuffer as RGB PNG files (tests, the simulated
// station, the keyboard's screenshot key).
#pragma once
#include <cstdint>
#include <vector>

struct FrameBuffer;

enum FbShotSource { FB_SHOT_BACK = 0, FB_SHOT_SCREEN = 1, FB_SHOT_BACKGROUND = 2 };

// Writes one buffer of the framebuffer to a real file path as PNG, atomically
// (temporary file renamed over). 0 on success, -1 on failure (logged).
// The screen is read under screenMut; for the back or background buffer the
// caller is the composing thread or holds frameMut.
int fbSavePng(FrameBuffer* fb, FbShotSource source, const char* real_path);
// The keyboard's screenshot: the screen to a system path under the root.
int fbScreenshot(FrameBuffer* fb, const char* sys_path);
// Copies the screen as it is stored (fb->size bytes) under screenMut, with
// the frame generation (fbScreenGeneration) it belongs to.
void fbCopyScreen(FrameBuffer* fb, std::vector<uint8_t>* raw, uint64_t* gen);
// Encodes an area of a buffer laid out as the screen (raw, or a copy from
// fbCopyScreen) as an RGB PNG into out; false when the area is off the
// screen or encoding failed.
bool fbEncodePngArea(const FrameBuffer* fb, const uint8_t* buf, int x, int y, int w, int h,
                     std::vector<uint8_t>* out);
