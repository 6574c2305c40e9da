// The framebuffer record, its device back-ends and the drawing primitives.
// Frame cycle: fbSetBack (back := background), draw into back, fbRealize
// (screen := back). A thread that composes or changes a frame (restore,
// picture load, SetWorkImg, drawing, flush) holds frameMut around it, so a
// flush never copies a frame another thread is still composing. The display
// functions do not take frameMut themselves; fbRealize takes screenMut.
#pragma once
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <climits>
#include <mutex>

#include "display/frame_areas.h"

struct works;

// A framebuffer device reached through plain functions: the Linux fbdev
// device ("/dev/fb0") or a plain file of width x height x 4 bytes
// ("file:PATH"). Tests may hand fbInitWith a record of their own.
struct FbOps {
  const char* name;
  // Opens the device by its real path; descriptor or -1.
  int (*open)(const char* real_path);
  // FBIOGET_VSCREENINFO / FBIOPUT_VSCREENINFO / FBIOGET_FSCREENINFO; 0 or -1.
  int (*ioctl)(int fd, unsigned long request, void* arg);
  // Maps len bytes shared read-write at offset 0; nullptr on failure.
  uint8_t* (*map)(int fd, size_t len);
  void (*unmap)(uint8_t* mem, size_t len);
  void (*close)(int fd);
};

extern const FbOps kFbDeviceOps;  // /dev/fb0 and its ioctls
extern const FbOps kFbFileOps;    // a mapped file that answers the same ioctls

// Size of a file framebuffer (the panel of the unit).
constexpr int kFbFileWidth = 800;
constexpr int kFbFileHeight = 480;

struct FrameBuffer {
  int32_t width{0};            // visible width in pixels
  int32_t height{0};           // visible height in pixels
  uint32_t size{0};            // bytes of each buffer: lineBytes x height
  uint32_t lineBytes{0};       // bytes per pixel row, as the device reports it
  int32_t bytesPerPixel{0};    // 1, 2, 3 or 4
  uint8_t* screen{nullptr};    // device memory, mapped shared
  uint8_t* back{nullptr};      // back buffer: the normal drawing target
  uint8_t* background{nullptr};  // the current background picture

  const FbOps* ops{nullptr};   // back-end the screen came from
  int fd{-1};                  // device descriptor, -1 none
  std::mutex frameMut;         // held by the caller around restore, draw, flush
  std::mutex screenMut;        // held inside fbRealize and while the screen is read

  FrameAreas areas;            // repaint in areas (frame_areas.h); under frameMut
  // Frame generations, read by any thread without a lock (the refresh loop,
  // a panel that mirrors the screen).
  std::atomic<uint64_t> screenGen{0};  // flushes that changed the screen (fbScreenGeneration)
  std::atomic<uint64_t> bufferGen{0};  // pictures or pixels put into the background or back buffer outside a frame's list
  // Clip of the primitives (half-open); the whole screen except while an
  // area is repainted.
  int32_t clipX0{0}, clipY0{0}, clipX1{INT32_MAX}, clipY1{INT32_MAX};
};

// Opens the framebuffer named by the platform setting framebuffer
// ("/dev/fb0" or "file:PATH", paths under the root); nullptr on failure.
FrameBuffer* fbInit();
// The same start-up steps on a given back-end and system path.
FrameBuffer* fbInitWith(const FbOps* ops, const char* sys_path);
// A framebuffer whose screen is ordinary memory (tests, benchmarks, tools).
FrameBuffer* fbCreateMemory(int width, int height, int bytesPerPixel);
// Releases what fbInit obtained (tests, benchmarks; the program never frees).
void fbFree(FrameBuffer* fb);

// Copies the back buffer to the screen: the only way pixels reach the panel.
void fbRealize(FrameBuffer* fb);
// Flushes so far that changed the screen (in areas: those not equal to the
// frame shown; drawn whole: every flush). A reader that saw a value has seen
// every frame flushed before it. Any thread.
inline uint64_t fbScreenGeneration(const FrameBuffer* fb) { return fb ? fb->screenGen.load() : 0; }
// Copies the background to the back buffer, wiping all overlays.
void fbSetBack(FrameBuffer* fb);

// Sets (x, y) for x0 <= x < x1; clipped to the visible screen.
void DrawHorizontalLine(int x0, int y, int x1, int red, int green, int blue, FrameBuffer* fb,
                        int toBackground);
// A Bresenham line with both end points; pixels off the visible screen skipped.
void DrawLine(int x0, int y0, int x1, int y1, int red, int green, int blue, FrameBuffer* fb,
              int toBackground);
// Unfilled rectangle in the back buffer of works->fb (verticals include corners).
void DrawRect(works* w, int x0, int y0, int x1, int y1, int red, int green, int blue);
// The same outline on a framebuffer; recorded as one drawing while areas are on.
void fbRectOutline(FrameBuffer* fb, int x0, int y0, int x1, int y1, int red, int green, int blue);
// Fills x0 <= x < x1, y0 <= y < y1 (one horizontal line per row), clipped.
void fbFillRect(FrameBuffer* fb, int x0, int y0, int x1, int y1, int red, int green, int blue,
                int toBackground);

// The buffer a primitive writes: background when toBackground, else back.
inline uint8_t* fbTarget(FrameBuffer* fb, int toBackground) {
  return toBackground ? fb->background : fb->back;
}
// Encodes a colour in the stored byte form of the record's depth (2 or 4
// bytes, lowest address first, packed into the low bytes of the result).
uint32_t fbEncode(const FrameBuffer* fb, int red, int green, int blue);
// Reads the colour stored at (x, y) of a buffer (tests, screenshots).
void fbReadPixel(const FrameBuffer* fb, const uint8_t* buf, int x, int y, uint8_t* red,
                 uint8_t* green, uint8_t* blue);
