// The transceiver's parameter block: any block (the first two bytes choose
// how many follow a held record), decoded into the record twice over, and
// the spectrum window taken from what it gives; the bytes also as a spectrum
// line of their length.
#include "fuzz_support.h"
#include "state/radio_state.h"
#include "radio/serial_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return 0;
  TransceiverParams p{};
  // Blocks arrive one after another: the decoder keeps levels across them.
  const size_t half = size / 2;
  DecodeParameterBlock(&p, int(half), data);
  DecodeParameterBlock(&p, int(size - half), data + half);
  const int start = SpectrumWindowStart(p.activeMode, p.modeOffset, p.shiftOffset);
  if (start < 0 || start >= kSerSpectrumBins) __builtin_trap();
  // The same bytes as a spectrum line of their length.
  TestContext w;
  storeFFT(w.get(), int(size), data);
  return 0;
}
