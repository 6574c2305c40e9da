// A zeroed shared context with its setup array and locks, as start-up makes it.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "setup/init.h"
#include "state/works.h"
#include "state/radio_state.h"

struct TestContext {
  TestContext();
  works* operator->() { return w.get(); }
  works* get() { return w.get(); }

  std::unique_ptr<works> w;
  std::unique_ptr<UnitParts> parts;
  TransceiverParams& params;
};

// The registry's text of error n.
std::string ErrorText(works* w, int n);

// Takes every pending command off the ring, oldest first.
std::vector<int> RingDrain(works* w);
