// A peer's "FB" JPEG objects: what the decoder refuses before it allocates,
// what it shows, and that the refresh loop's frame lock is not held while a
// picture decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>  // after cstddef and cstdio: it uses size_t and FILE

#include "display/framebuffer.h"
#include "remote/fb_jpeg.h"
#include "remote/messages.h"
#include "support/context.h"

namespace {

// A progressive JPEG of a w x h picture (gradients), whose frame header then
// says hdrW x hdrH: the picture's data stays as made. With manyScans each
// AC coefficient of each component comes in a scan of its own (190 scans).
std::vector<uint8_t> ProgressiveJpeg(int w, int h, int hdrW, int hdrH, bool manyScans = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_simple_progression(&c);
  std::vector<jpeg_scan_info> scans;
  if (manyScans) {
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int ci = 0; ci < 3; ++ci)
      for (int k = 1; k < 64; ++k) scans.push_back({1, {ci, 0, 0, 0}, k, k, 0, 0});
    c.scan_info = scans.data();
    c.num_scans = int(scans.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      row[size_t(x) * 3] = uint8_t(x * 255 / w);
      row[size_t(x) * 3 + 1] = uint8_t(c.next_scanline * 255 / unsigned(h));
      row[size_t(x) * 3 + 2] = ((x / 40 + int(c.next_scanline) / 40) & 1) ? 220 : 30;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(mem, mem + size);
  std::free(mem);
  for (size_t i = 0; i + 9 < out.size(); ++i)
    if (out[i] == 0xFF && out[i + 1] == 0xC2) {  // progressive frame header: height, then width
      out[i + 5] = uint8_t(hdrH >> 8), out[i + 6] = uint8_t(hdrH);
      out[i + 7] = uint8_t(hdrW >> 8), out[i + 8] = uint8_t(hdrW);
      break;
    }
  return out;
}

// Waits (generously) until cond holds.
template <class F>
bool Eventually(F cond) {
  for (int i = 0; i < 1500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

// The process's resident peak, kB, after the peak was reset to the present;
// -1 where the kernel does not offer it.
long ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream s("/proc/self/status");
  for (std::string line; std::getline(s, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
long Peak() {
  std::ifstream s("/proc/self/status");
  for (std::string line; std::getline(s, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Sends an object as the peer does, chunk by chunk, through the receive handler.
void SendChunks(works* w, RemoteRx* rx, const std::vector<uint8_t>& object) {
  uint8_t f[kChunkFrame];
  for (int off = 0; off < int(object.size()); off += kChunkData) {
    BuildChunk("FB", object.data(), int(object.size()), off, f);
    ASSERT_EQ(RemoteHandleBinary(w, rx, f, sizeof f), 0);
  }
}

struct PeerPicture : ::testing::Test {
  PeerPicture() {
    ctx->fb = fbCreateMemory(800, 480, 4);
    std::memset(ctx->fb->back, 0x77, ctx->fb->size);
  }
  ~PeerPicture() override { fbFree(ctx->fb); }
  bool BackUntouched() {
    for (size_t i = 0; i < ctx->fb->size; ++i)
      if (ctx->fb->back[i] != 0x77) return false;
    return true;
  }
  TestContext ctx;
  RemoteRx rx;
};

// Headers larger than the screen, truncated streams and junk are refused
// and leave the back buffer as it was; the picture bomb does so without
// the memory its header asks for (2.5 GB for 6400 x 65500).
TEST_F(PeerPicture, OversizeTruncatedAndJunkRefused) {
  const auto whole = ProgressiveJpeg(800, 480, 800, 480);
  const struct {
    const char* what;
    std::vector<uint8_t> jpeg;
  } bad[] = {
      {"6400 x 65500 bomb", ProgressiveJpeg(16, 16, 6400, 65500)},
      {"one column too wide", ProgressiveJpeg(16, 16, 801, 480)},
      {"one row too tall", ProgressiveJpeg(16, 16, 800, 481)},
      {"190 scans", ProgressiveJpeg(64, 64, 64, 64, true)},
      {"cut in half", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2))},
      {"last bytes missing", std::vector<uint8_t>(whole.begin(), whole.end() - 2)},
      {"start marker only", {0xFF, 0xD8}},
      {"junk", std::vector<uint8_t>(1945, 0x5A)},
  };
  for (const auto& b : bad) {
    const long before = ResetPeak();
    FbPicture pic;
    EXPECT_EQ(FbJpegDecode(ctx->fb, b.jpeg.data(), int(b.jpeg.size()), &pic), -1) << b.what;
    EXPECT_EQ(pic.cols * pic.rows, 0u) << b.what;
    if (before > 0) {
      EXPECT_LT(Peak() - before, 64L * 1024) << b.what << ": kB more at the peak";
    }
    SendChunks(ctx.get(), &rx, b.jpeg);
    EXPECT_TRUE(BackUntouched()) << b.what;
  }
  EXPECT_EQ(ctx->remote.framesShown.load(), 0u);
}

// A full-screen progressive picture shows whole; a smaller one only as far
// as it reaches.
TEST_F(PeerPicture, PicturesUpToTheScreenShow) {
  const auto small = ProgressiveJpeg(400, 200, 400, 200);
  SendChunks(ctx.get(), &rx, small);
  ASSERT_EQ(ctx->remote.framesShown.load(), 1u);
  const FrameBuffer* fb = ctx->fb;
  EXPECT_NE(fb->back[size_t(100) * fb->lineBytes + 399 * 4 + 2], 0x77) << "inside the picture";
  EXPECT_EQ(fb->back[size_t(100) * fb->lineBytes + 400 * 4], 0x77) << "right of it";
  EXPECT_EQ(fb->back[size_t(200) * fb->lineBytes], 0x77) << "below it";

  const auto whole = ProgressiveJpeg(800, 480, 800, 480);
  SendChunks(ctx.get(), &rx, whole);
  ASSERT_EQ(ctx->remote.framesShown.load(), 2u);
  // Blue channel of the chequers (B, G, R, 0 in memory): near 220 or 30.
  const uint8_t* px = fb->back + size_t(479) * fb->lineBytes + 799 * 4;
  EXPECT_NEAR(px[2], 30, 12);
  EXPECT_NEAR(fb->back[size_t(20) * fb->lineBytes + 60 * 4 + 2], 220, 12);
  std::lock_guard<std::mutex> lk(ctx->fb->screenMut);
  EXPECT_EQ(std::memcmp(fb->screen, fb->back, fb->size), 0) << "shown on the screen";
}

// While the refresh loop holds the frame lock, a peer's picture still
// decodes; only its copy into the back buffer waits for the lock.
TEST_F(PeerPicture, DecodingDoesNotHoldTheFrameLock) {
  const auto whole = ProgressiveJpeg(800, 480, 800, 480);
  std::unique_lock<std::mutex> refresh(ctx->fb->frameMut);
  std::thread transport([&] { SendChunks(ctx.get(), &rx, whole); });
  EXPECT_TRUE(Eventually([&] { return rx.picturesDecoded.load() == 1; }));
  EXPECT_EQ(ctx->remote.framesShown.load(), 0u);
  refresh.unlock();
  transport.join();
  EXPECT_EQ(ctx->remote.framesShown.load(), 1u);
}

}  // namespace
