// The maker's transceiver line: raw bytes through the frame reader (type,
// kind, length, payload: parameter blocks and spectrum lines) until the line
// is at its end.
#include <unistd.h>

#include "setup/setup.h"
#include "fuzz_support.h"
#include "radio/serial_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  TestContext w;
  w->running = 1;
  SetSetupFlag(w.get(), SP_XcvrLinkRun, '1');
  SetSetupFlag(w.get(), SP_SpectrumStream, '0');
  const int fd = FuzzLine(data, size);
  if (fd < 0) return 0;
  w->radio.serFD = fd;  // the reader closes it when it finds the line's end
  int idle_ms = 0;
  for (size_t steps = 0; steps < size + 64 && w->radio.serFD.load() >= 0; ++steps) SerialStep(w.get(), &idle_ms);
  if (w->radio.serFD.load() >= 0) ::close(w->radio.serFD.exchange(-1));
  return 0;
}
