// The controller's line: raw bytes through the link thread's own steps (the
// reply wait, the framing and check digits, the decoder and the commands it
// chooses next), until the line has nothing more to give.
#include <unistd.h>

#include "amp/commands.h"
#include "amp/linear.h"
#include "amp/link_port.h"
#include "fuzz_support.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  TestContext w;
  w->running = 1;
  const int fd = FuzzLine(data, size);
  if (fd < 0) return 0;
  w->link.linFD = fd;
  w->link.linearProcessStatus = kLinkStWait;
  w->link.lastWrite_us = clock_us();
  LinkRx rx;
  rx.buf[0] = 0;
  // Every step either takes bytes or moves the state on; the bound only
  // guards against a state that would never wait for the line again.
  for (size_t steps = 0; steps < 8 * size + 64; ++steps) {
    const int st = w->link.linearProcessStatus.load();
    if (st == kLinkStSilent || (st == kLinkStWait && FuzzPending(fd) == 0)) break;
    LinearStep(w.get(), &rx);
  }
  w->link.linFD = -1;
  ::close(fd);
  return 0;
}
