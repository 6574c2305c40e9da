#include "display/framebuffer.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "state/works.h"
#include "display/screen_text.h"
#include "platform/command.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

// ---- /dev/fb0 back-end: the kernel's own calls.

int dev_open(const char* real_path) { return ::open(real_path, O_RDWR | O_CLOEXEC); }

int dev_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

uint8_t* map_shared(int fd, size_t len) {
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void unmap_shared(uint8_t* mem, size_t len) {
  if (mem) ::munmap(mem, len);
}

void fd_close(int fd) {
  if (fd >= 0) ::close(fd);
}

// ---- file back-end: an 800 x 480 x 32-bit picture in a plain file, which
// answers the screen-information calls as a fixed 32-bit device would.

constexpr uint32_t kFileLine = kFbFileWidth * 4;
constexpr off_t kFileBytes = off_t(kFileLine) * kFbFileHeight;

int file_open(const char* real_path) {
  std::string dir(real_path);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) plat_mkdirs(dir.substr(0, slash));
  int fd = ::open(real_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || (st.st_size < kFileBytes && ::ftruncate(fd, kFileBytes) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void file_var(fb_var_screeninfo* v) {
  std::memset(v, 0, sizeof *v);
  v->xres = v->xres_virtual = kFbFileWidth;
  v->yres = v->yres_virtual = kFbFileHeight;
  v->bits_per_pixel = 32;
  v->blue = {0, 8, 0};
  v->green = {8, 8, 0};
  v->red = {16, 8, 0};
}

int file_ioctl(int fd, unsigned long request, void* arg) {
  if (fd < 0 || arg == nullptr) return errno = EBADF, -1;
  if (request == FBIOGET_VSCREENINFO) {
    file_var(static_cast<fb_var_screeninfo*>(arg));
    return 0;
  }
  if (request == FBIOPUT_VSCREENINFO) {
    auto* v = static_cast<fb_var_screeninfo*>(arg);
    if (v->bits_per_pixel != 32 || v->xoffset != 0 || v->yoffset != 0) return errno = EINVAL, -1;
    file_var(v);  // the device reports back what it took
    return 0;
  }
  if (request == FBIOGET_FSCREENINFO) {
    auto* f = static_cast<fb_fix_screeninfo*>(arg);
    std::memset(f, 0, sizeof *f);
    std::strncpy(f->id, "zj-file", sizeof f->id - 1);
    f->smem_len = uint32_t(kFileBytes);
    f->line_length = kFileLine;
    f->visual = FB_VISUAL_TRUECOLOR;
    return 0;
  }
  return errno = ENOTTY, -1;
}

// ---- memory back-end of fbCreateMemory: the screen is a heap block.

uint8_t* heap_map(int, size_t len) { return static_cast<uint8_t*>(std::calloc(len, 1)); }
void heap_unmap(uint8_t* mem, size_t) { std::free(mem); }
int none_open(const char*) { return -1; }
int none_ioctl(int, unsigned long, void*) { return errno = ENOTTY, -1; }
const FbOps kFbMemoryOps = {"memory", none_open, none_ioctl, heap_map, heap_unmap, fd_close};

int depth_to_bytes(uint32_t bpp) {
  switch (bpp) {
    case 4: case 8: return 1;
    case 5: case 15: case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

// Stores one encoded pixel (2 or 4 bytes; other depths write nothing).
inline void store_px(uint8_t* p, int bpp, uint32_t v) {
  if (bpp == 4) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
  } else if (bpp == 2) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
}

void release(FrameBuffer* fb) {
  if (!fb) return;
  if (fb->ops && fb->screen) fb->ops->unmap(fb->screen, fb->size);
  if (fb->ops && fb->fd >= 0) fb->ops->close(fb->fd);
  std::free(fb->back);
  std::free(fb->background);
  delete fb;
}

// Rejects lines whose bounding box misses the screen before walking them.
bool box_misses(const FrameBuffer* fb, int x0, int y0, int x1, int y1) {
  return std::max(x0, x1) < 0 || std::min(x0, x1) >= fb->width || std::max(y0, y1) < 0 ||
         std::min(y0, y1) >= fb->height;
}

}  // namespace

const FbOps kFbDeviceOps = {"fbdev", dev_open, dev_ioctl, map_shared, unmap_shared, fd_close};
const FbOps kFbFileOps = {"file", file_open, file_ioctl, map_shared, unmap_shared, fd_close};

FrameBuffer* fbInit() {
  const std::string& setting = plat_settings().framebuffer;
  if (setting.rfind("file:", 0) == 0) return fbInitWith(&kFbFileOps, setting.c_str() + 5);
  return fbInitWith(&kFbDeviceOps, setting.empty() ? "/dev/fb0" : setting.c_str());
}

FrameBuffer* fbInitWith(const FbOps* ops, const char* sys_path) {
  cmd_run("/bin/echo -e -n '\\e[?25l' >/dev/tty0", CMD_MACHINE);

  FrameBuffer* fb = new (std::nothrow) FrameBuffer;
  if (!fb) {
    zlog_err("Unable to allocate framebuffer structure");
    return nullptr;
  }
  fb->ops = ops;
  // A relative file path is the caller's own (tests, tools); absolute ones
  // are system paths under the root.
  std::string real = sys_path[0] == '/' ? plat_path(sys_path) : std::string(sys_path);
  fb->fd = ops->open(real.c_str());
  if (fb->fd < 0) {
    zlog_err("Unable to read framebuffer device: %s\n", sys_path);
    release(fb);
    return nullptr;
  }

  fb_var_screeninfo var{};
  if (ops->ioctl(fb->fd, FBIOGET_VSCREENINFO, &var) != 0) {
    zlog_err("Unable to read screen info.\n");
    zlog_err("Do you have read+write privilages to /dev/fb0?\n");
    release(fb);
    return nullptr;
  }
  // Ask for 32 bits per pixel (images and text need it); a device that
  // refuses keeps its own depth, with only the panning reset.
  const uint32_t ownDepth = var.bits_per_pixel;
  var.xoffset = 0;
  var.yoffset = 0;
  var.bits_per_pixel = 32;
  if (ops->ioctl(fb->fd, FBIOPUT_VSCREENINFO, &var) != 0) {
    var.bits_per_pixel = ownDepth;
    if (ops->ioctl(fb->fd, FBIOPUT_VSCREENINFO, &var) != 0) {
      zlog_err("Unable to change screen data\n");
      zlog_err("Do you have write privilages to /dev/fb0?\n");
      zlog_err("Does your video card support double buffering?\n");
      release(fb);
      return nullptr;
    }
  }

  const int bpp = depth_to_bytes(var.bits_per_pixel);
  if (bpp == 0) {
    zlog_err("Unknown pixel format");
    release(fb);
    return nullptr;
  }
  zlog_info("Pixel size =%d", bpp);

  fb->width = int32_t(uint16_t(var.xres));
  fb->height = int32_t(uint16_t(var.yres));
  fb->bytesPerPixel = bpp;
  // Rows are addressed by the line length the device reports (it may pad).
  uint32_t packed = uint32_t(fb->width) * uint32_t(bpp);
  fb_fix_screeninfo fix{};
  fb->lineBytes = packed;
  if (ops->ioctl(fb->fd, FBIOGET_FSCREENINFO, &fix) == 0 && fix.line_length >= packed)
    fb->lineBytes = fix.line_length;
  fb->size = fb->lineBytes * uint32_t(fb->height);

  fb->screen = ops->map(fb->fd, fb->size);
  if (!fb->screen) {
    zlog_err("Unable to map shared memory\n");
    zlog_err("Make sure, that you have compiled shared memory support into your kernel.\n");
    release(fb);
    return nullptr;
  }
  fb->back = static_cast<uint8_t*>(std::calloc(fb->size, 1));
  fb->background = static_cast<uint8_t*>(std::calloc(fb->size, 1));
  if (!fb->back || !fb->background) {
    zlog_err("Unable to allocate framebuffer structure");
    release(fb);
    return nullptr;
  }
  fbSetAreas(fb, plat_settings().frame_areas);
  zlog_info("Screen Size x: %d, y: %d, Pixel Size %d Line size: %d, Mem size: %d\n", fb->width,
            fb->height, fb->bytesPerPixel, int(fb->lineBytes), int(fb->size));
  return fb;
}

FrameBuffer* fbCreateMemory(int width, int height, int bytesPerPixel) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
      (bytesPerPixel != 2 && bytesPerPixel != 4))
    return nullptr;
  FrameBuffer* fb = new (std::nothrow) FrameBuffer;
  if (!fb) return nullptr;
  fb->ops = &kFbMemoryOps;
  fb->width = width;
  fb->height = height;
  fb->bytesPerPixel = bytesPerPixel;
  fb->lineBytes = uint32_t(width * bytesPerPixel);
  fb->size = fb->lineBytes * uint32_t(height);
  fb->screen = heap_map(-1, fb->size);
  fb->back = static_cast<uint8_t*>(std::calloc(fb->size, 1));
  fb->background = static_cast<uint8_t*>(std::calloc(fb->size, 1));
  if (!fb->screen || !fb->back || !fb->background) {
    release(fb);
    return nullptr;
  }
  return fb;
}

void fbFree(FrameBuffer* fb) { release(fb); }

void fbRealize(FrameBuffer* fb) {
  if (!fb) return;
  if (fb->areas.on) {
    const uint64_t same = fb->areas.stats.unchanged;
    fbRealizeAreas(fb);
    if (fb->areas.stats.unchanged == same) fb->screenGen.fetch_add(1);
  } else {
    std::lock_guard<std::mutex> lk(fb->screenMut);
    std::memcpy(fb->screen, fb->back, fb->size);
    fb->screenGen.fetch_add(1);
  }
  screen_text_publish();  // simulated station: texts of the flushed frame (off on the unit)
}

void fbSetBack(FrameBuffer* fb) {
  if (!fb) return;
  if (fb->areas.on)
    fb->areas.ops.clear();  // the restore happens where the frame is repainted
  else
    std::memcpy(fb->back, fb->background, fb->size);
  screen_text_clear();  // the restore wipes the drawn texts too
}

uint32_t fbEncode(const FrameBuffer* fb, int red, int green, int blue) {
  const uint32_t r = uint32_t(red) & 0xFF, g = uint32_t(green) & 0xFF, b = uint32_t(blue) & 0xFF;
  if (fb->bytesPerPixel == 2) {
    uint32_t lo = ((g & 0x1C) << 3) | (b >> 3);
    uint32_t hi = (r & 0xF8) | (g >> 5);
    return lo | (hi << 8);
  }
  return b | (g << 8) | (r << 16);  // byte 3 stays 0
}

void fbReadPixel(const FrameBuffer* fb, const uint8_t* buf, int x, int y, uint8_t* red,
                 uint8_t* green, uint8_t* blue) {
  *red = *green = *blue = 0;
  if (x < 0 || y < 0 || x >= fb->width || y >= fb->height) return;
  const uint8_t* p = buf + size_t(y) * fb->lineBytes + size_t(x) * fb->bytesPerPixel;
  if (fb->bytesPerPixel == 4) {
    *blue = p[0];
    *green = p[1];
    *red = p[2];
  } else if (fb->bytesPerPixel == 2) {
    // Widen 5-6-5 so that full components read back as 255.
    uint32_t v = p[0] | (uint32_t(p[1]) << 8);
    uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
    *red = uint8_t((r5 << 3) | (r5 >> 2));
    *green = uint8_t((g6 << 2) | (g6 >> 4));
    *blue = uint8_t((b5 << 3) | (b5 >> 2));
  }
}

void DrawHorizontalLine(int x0, int y, int x1, int red, int green, int blue, FrameBuffer* fb,
                        int toBackground) {
  if (!fb) return;
  if (!toBackground && fbRecording(fb)) {
    fbRecord(fb, DrawOp{kOpHLine, x0, y, x1, 0, 0, uint8_t(red), uint8_t(green), uint8_t(blue), {}, 0, 0, 0, 0});
    return;
  }
  if (toBackground) fbBackgroundChanged(fb);
  if (y < std::max(0, fb->clipY0) || y >= std::min(fb->height, fb->clipY1)) return;
  x0 = std::max({x0, 0, fb->clipX0});
  x1 = std::min({x1, fb->width, fb->clipX1});
  if (x0 >= x1) return;
  const int bpp = fb->bytesPerPixel;
  if (bpp != 2 && bpp != 4) return;
  const uint32_t v = fbEncode(fb, red, green, blue);
  uint8_t* p = fbTarget(fb, toBackground) + size_t(y) * fb->lineBytes + size_t(x0) * bpp;
  if (bpp == 4) {
    uint8_t px[4];
    store_px(px, 4, v);
    uint32_t word;
    std::memcpy(&word, px, 4);
    for (int x = x0; x < x1; ++x, p += 4) std::memcpy(p, &word, 4);
  } else {
    for (int x = x0; x < x1; ++x, p += 2) store_px(p, 2, v);
  }
}

void fbFillRect(FrameBuffer* fb, int x0, int y0, int x1, int y1, int red, int green, int blue,
                int toBackground) {
  if (!fb) return;
  if (!toBackground && fbRecording(fb)) {
    fbRecord(fb, DrawOp{kOpFill, x0, y0, x1, y1, 0, uint8_t(red), uint8_t(green), uint8_t(blue), {}, 0, 0, 0, 0});
    return;
  }
  // Drawn row by row for real, even while recording is on.
  const bool replaying = fb->areas.replaying;
  fb->areas.replaying = true;
  for (int y = std::max(y0, 0); y < std::min(y1, fb->height); ++y)
    DrawHorizontalLine(x0, y, x1, red, green, blue, fb, toBackground);
  fb->areas.replaying = replaying;
}

void DrawLine(int x0, int y0, int x1, int y1, int red, int green, int blue, FrameBuffer* fb,
              int toBackground) {
  if (!fb || (x0 == x1 && y0 == y1)) return;
  if (!toBackground && fbRecording(fb)) {
    fbRecord(fb, DrawOp{kOpLine, x0, y0, x1, y1, 0, uint8_t(red), uint8_t(green), uint8_t(blue), {}, 0, 0, 0, 0});
    return;
  }
  if (toBackground) fbBackgroundChanged(fb);
  const int bpp = fb->bytesPerPixel;
  if ((bpp != 2 && bpp != 4) || box_misses(fb, x0, y0, x1, y1)) return;
  const uint32_t v = fbEncode(fb, red, green, blue);
  uint8_t* buf = fbTarget(fb, toBackground);
  const int cx0 = std::max(0, fb->clipX0), cy0 = std::max(0, fb->clipY0);
  const int cx1 = std::min(fb->width, fb->clipX1), cy1 = std::min(fb->height, fb->clipY1);
  // 64-bit error terms: coordinates may be anything a caller computed.
  int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
  const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
  dx = dx < 0 ? -dx : dx;
  dy = dy < 0 ? -dy : dy;
  // The walk runs along the longer side; only the steps whose major
  // coordinate lies inside the clip are taken, entered with the error term
  // and minor coordinate the full walk would have there (a line replayed
  // into a small area costs that area's share of it).
  const bool xMajor = dy <= dx;
  const int64_t maj = xMajor ? dx : dy, mnr = xMajor ? dy : dx;
  const int64_t m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
  const int sm = xMajor ? sx : sy, sn = xMajor ? sy : sx;
  const int64_t c0 = xMajor ? cx0 : cy0, c1 = xMajor ? cx1 : cy1;
  int64_t first = sm > 0 ? c0 - m0 : m0 - (c1 - 1), last = sm > 0 ? c1 - 1 - m0 : m0 - c0;
  // The minor coordinate plotted at step i stays within a pixel of
  // n0 + sn*i*mnr/maj: steps whose line is more than that outside the clip's
  // minor range are not walked either.
  const int64_t k0 = xMajor ? cy0 : cx0, k1 = xMajor ? cy1 : cx1;
  const int64_t offLo = sn > 0 ? k0 - n0 : n0 - (k1 - 1), offHi = sn > 0 ? k1 - 1 - n0 : n0 - k0;
  if (mnr == 0) {
    if (offLo > 0 || offHi < 0) return;
  } else {
    if (offHi < -1) return;
    if (offLo > 1) first = std::max(first, (offLo - 1) * maj / mnr - 1);
    last = std::min(last, (offHi + 2) * maj / mnr + 1);
  }
  first = std::max<int64_t>(first, 0);
  last = std::min(last, maj);
  if (first > last) return;
  const int64_t e0 = 2 * mnr - maj;
  // Minor steps taken before step i: the least k >= 0 with e0 + 2*mnr*(i-1) - 2*maj*k < 0.
  const int64_t num = e0 + 2 * mnr * (first - 1), den = 2 * maj;
  const int64_t k = std::max<int64_t>(0, (num >= 0 ? num / den : -((-num + den - 1) / den)) + 1);
  int64_t err = e0 + 2 * mnr * first - 2 * maj * k;
  int64_t m = m0 + sm * first, n = n0 + sn * k;
  // Plain locals in the walk: the pixel stores may alias anything reached
  // through a pointer, which would reload it each step.
  const size_t lineBytes = fb->lineBytes;
  for (int64_t i = first; i <= last; ++i) {
    // The major coordinate is inside the clip for every step taken.
    if (n >= k0 && n < k1) {
      const size_t px = size_t(xMajor ? m : n), py = size_t(xMajor ? n : m);
      store_px(buf + py * lineBytes + px * size_t(bpp), bpp, v);
    }
    while (err >= 0) {
      n += sn;
      err -= 2 * maj;
    }
    m += sm;
    err += 2 * mnr;
  }
}

void DrawRect(works* w, int x0, int y0, int x1, int y1, int red, int green, int blue) {
  if (!w) return;
  fbRectOutline(w->fb, x0, y0, x1, y1, red, green, blue);
}

void fbRectOutline(FrameBuffer* fb, int x0, int y0, int x1, int y1, int red, int green, int blue) {
  if (!fb) return;
  if (fbRecording(fb)) {
    fbRecord(fb, DrawOp{kOpRect, x0, y0, x1, y1, 0, uint8_t(red), uint8_t(green), uint8_t(blue), {}, 0, 0, 0, 0});
    return;
  }
  DrawLine(x0, y0, x0, y1, red, green, blue, fb, 0);
  DrawLine(x1, y0, x1, y1, red, green, blue, fb, 0);
  DrawHorizontalLine(x0, y0, x1, red, green, blue, fb, 0);
  DrawHorizontalLine(x0, y1, x1, red, green, blue, fb, 0);
}
