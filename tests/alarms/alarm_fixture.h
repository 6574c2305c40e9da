// A fresh shared context with the error table filled, the setup array in
// place and the log captured; helpers to read the command ring and registry.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "alarms/errors.h"
#include "state/works.h"
#include "platform/log.h"

struct AlarmFixture : ::testing::Test {
  std::unique_ptr<works> holder = std::make_unique<works>();
  works* w = holder.get();
  std::atomic<char> setup[kSetupSize + 1]{};
  LogCapture log;

  void SetUp() override {
    for (int i = 0; i < kSetupSize; ++i) setup[i] = '0';
    w->Kelosetup = setup;
    InitErrorTable(w);
    w->amp.cpPending = 0;  // the controller has answered "CP"
  }

  // Commands waiting in the ring, oldest first.
  std::vector<int> Queued() {
    std::vector<int> out;
    for (int i = w->link.PNTOut_CMDLinear.load(); i != w->link.PNTIn_CMDLinear.load();
         i = (i + 1) % kCmdRingSlots)
      out.push_back(w->link.CMDLinear[i].load());
    return out;
  }
  // Takes everything off the ring, as the link thread would.
  void DrainRing() {
    w->link.PNTOut_CMDLinear = w->link.PNTIn_CMDLinear.load();
  }
  std::vector<int> Registry() {
    int buf[kNumErrors];
    int n = ErrorSnapshot(w, buf, kNumErrors);
    return std::vector<int>(buf, buf + n);
  }
  void Add(std::initializer_list<int> ns) {
    for (int n : ns) AddErrore(w, n);
  }
};
