// A peer's "FB" display frames: chunks through the receive handler into an
// 800 x 480 screen, the whole objects shown raw or decoded as JPEG.
// The first byte chooses the form of the rest: even, it is one object sent
// as its chunks in order; odd, it is a list of chunks as a peer may send
// them (total and offset, 32 bits each, big-endian; a length byte times 4,
// at most 512 bytes of data), in any order and with any totals.
#include <cstring>

#include "display/framebuffer.h"
#include "fuzz_support.h"
#include "remote/messages.h"

namespace {

void chunk(works* w, RemoteRx* rx, uint32_t total, uint32_t offset, const uint8_t* data, size_t n) {
  uint8_t f[kChunkFrame];
  BuildChunk("FB", nullptr, 0, 0, f);
  for (int i = 0; i < 4; ++i) {
    f[6 + i] = uint8_t(total >> (24 - 8 * i));
    f[10 + i] = uint8_t(offset >> (24 - 8 * i));
  }
  std::memcpy(f + 14, data, n);
  RemoteHandleBinary(w, rx, f, sizeof f);
}

// The unit's screen and the server's receive areas, kept for the run (so an
// input costs no fresh megabytes) and freed at its end.
struct Unit {
  Unit() {
    w->fb = fbCreateMemory(800, 480, 4);
    rx.server = true;
  }
  ~Unit() { fbFree(w->fb); }
  TestContext w;
  RemoteRx rx;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  static Unit unit;
  TestContext& w = unit.w;
  RemoteRx* rx = &unit.rx;
  if (!rx->frame.empty()) std::memset(rx->frame.data(), 0, rx->frame.size());  // nothing left of the last object
  if (size == 0) return 0;
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  if ((data[0] & 1) == 0) {
    for (size_t off = 0; off < left; off += kChunkData) {
      const size_t n = left - off < size_t(kChunkData) ? left - off : size_t(kChunkData);
      chunk(w.get(), rx, uint32_t(left), uint32_t(off), p + off, n);
    }
    return 0;
  }
  while (left >= 9) {
    const uint32_t total = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    const uint32_t offset = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    size_t n = size_t(p[8]) * 4;
    if (n > size_t(kChunkData)) n = kChunkData;
    if (n > left - 9) n = left - 9;
    chunk(w.get(), rx, total, offset, p + 9, n);
    p += 9 + n;
    left -= 9 + n;
  }
  return 0;
}
