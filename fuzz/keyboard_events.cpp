// The service keyboard's reader: event records as a device or pipe delivers
// them, cut at the places the input's first bytes choose (short reads).
#include <algorithm>

#include "fuzz_support.h"
#include "input/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  if (size < 1) return 0;
  TestContext w;
  w->running = 1;
  KeybReader r;
  // First byte: the read size pattern; the rest: what the device sent.
  const size_t step = 1 + data[0] % (2 * kKeybEventBytes);
  const unsigned char* p = data + 1;
  size_t left = size - 1;
  while (left > 0) {
    const size_t n = std::min(left, step);
    if (KeybFeed(w.get(), &r, p, n) == KEYB_STOP) break;
    p += n;
    left -= n;
  }
  return 0;
}
