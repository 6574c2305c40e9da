// Defaults of the shared context and the controller start-up commands.
#pragma once
#include <atomic>
#include <mutex>

#include "state/works.h"
#include "state/radio_state.h"

// What the shared record points to and that lives as long as it: the setup
// characters, the locks of the remote sends and of the transceiver line, the
// transceiver's parameter record.
struct UnitParts {
  std::atomic<char> setup[kSetupSize];
  std::mutex wsServerMut, wsSendMut, serMut;
  TransceiverParams params{};
};
// Zeroes the setup characters and points the record at the parts (before
// InitGlobalVar).
void AttachUnitParts(works* w, UnitParts* p);

// Writes the defaults of the context fields at start-up: the run-time state
// and the setting defaults; every other field keeps its value.
void InitGlobalVar(works* w);
// The run-time state of the link, the controller, the tuner and the remote
// connection, as at start-up (before any thread runs).
void InitRunTimeVar(works* w);
// The defaults that a factory reset restores: settings and screen state,
// never the run-time state.
void InitSettingVar(works* w);
