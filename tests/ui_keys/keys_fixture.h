// The key dispatch on a fresh context with the menus built: press keys, then
// look at the menu state, the fields and the commands queued for the link.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amp/commands.h"
#include "setup/setup.h"
#include "state/works.h"
#include "platform/log.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "ui/keys.h"
#include "ui/menu.h"

struct Keys : ::testing::Test {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();

  void SetUp() override {
    InitMenuKelo(w);
    w->amp.cpPending = 0;  // errors are not suppressed
    w->amp.bypassFlag = 0;  // the amplifier operates
  }
  int Short(int key) { return DecodeTasto(w, key, 0); }
  int Long(int key) { return DecodeTasto(w, key, uint8_t(1u << (key - 1))); }
  // Commands queued since the last call, taken off the ring.
  std::vector<int> Queued() { return RingDrain(w); }
  // The text a plain command would carry now.
  std::string Text(int num) {
    char buf[64];
    return FormatLinearCmd(w, num, buf, sizeof buf) > 0 ? std::string(buf) : std::string();
  }
  std::string Label(int state, int label) {
    char buf[kKeloLabelLen];
    GetKeloLabel(w, state, label, buf);
    return buf;
  }
};
