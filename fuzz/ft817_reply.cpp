// The FT-817 follower's line: raw bytes through its own steps (request,
// reply bytes, decoding), until the line is at its end.
#include <unistd.h>

#include "setup/setup.h"
#include "fuzz_support.h"
#include "radio/cat_serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  TestContext w;
  w->running = 1;
  SetSetupFlag(w.get(), SP_CatFollowerRun, '1');
  const int fd = FuzzLine(data, size);
  if (fd < 0) return 0;
  w->radio.catFD = fd;  // the follower closes it when it finds the line's end
  CatRx rx;
  for (size_t steps = 0; steps < 4 * size + 64 && w->radio.catFD.load() >= 0; ++steps)
    CatSerialStep(w.get(), "/dev/fuzz", &rx);
  const uint32_t f = w->radio.catFreq_hz.load();
  if (f > 999999990u) __builtin_trap();  // eight BCD digits of tens of hertz at most
  if (w->radio.catFD.load() >= 0) ::close(w->radio.catFD.exchange(-1));
  return 0;
}
