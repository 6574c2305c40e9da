// The few operations a lower folder asks of a higher one: a table of
// function pointers that the start-up (core/) fills before any thread runs,
// so the call runs down the layers as data and never up as an include.
// A pointer left empty (a test that builds only a part) does nothing.
#pragma once
#include <cstdint>

struct works;

struct UnitOps {
  // Screens (ui/): a soft-key label of a menu state; the work screen's
  // attenuator label drawn again from the attenuator step.
  void (*setKeyLabel)(works* w, int state, int label, const char* text){nullptr};
  void (*attenuatorLabel)(works* w){nullptr};
  // Remote link (remote/): a spectrum line ("SP") and a raw parameter block
  // ("PA") of count bytes sent to a connected peer.
  int (*sendSpectrumFrame)(works* w, const uint8_t* bytes, int count){nullptr};
  void (*sendParamFrame)(works* w, const uint8_t* bytes, int count){nullptr};
  // Button thread (input/): ends its sleep while the keys rest, so that what
  // another thread left for it (a bus command) is taken on its next pass.
  void (*wakeButtons)(works* w){nullptr};
};
