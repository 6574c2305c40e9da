// The button thread: six front-panel keys (debounce, long press, auto-repeat)
// and the bit-banged board monitor bus, in one loop because both drive the
// same set and clear registers.
#pragma once
#include <cstdint>

#include "state/works.h"
#include "input/gpio_port.h"

// Pins of the panel (BCM numbering).
constexpr int kGpioMonData = 4;                    // monitor bus data, switched to input for the reply
constexpr int kGpioMonClock = 6;                   // monitor bus clock
constexpr int kGpioUpdate = 13;                    // low while the controller firmware update is armed
constexpr int kGpioAlive = 16;                     // high on every pass
constexpr int kGpioFirstKey = 22;                  // key k on pin 21 + k
constexpr int kGpioKeys = 6;

constexpr int kGpioPassSleep_us = 2000;            // pause between passes
constexpr int kMonitorBitWait_us = 200;            // bus half-step
constexpr int kMonitorPollPasses = 200;            // idle passes between poll commands
constexpr int kMonitorReplyBits = 12;

// Who receives the presses: DecodeTasto in the program; tests may listen in.
using KeyHandler = int (*)(works* w, int keyCode, uint8_t longMask);

// State of the button thread, kept across passes.
struct GpioButtons {
  int debounced[kGpioKeys];                        // accepted level, 1 released
  int reported[kGpioKeys];                         // level last acted on, -1 nothing yet
  int noise[kGpioKeys];                            // differing passes seen since the last change
  uint8_t armed = 0;                               // bit of the key being timed
  uint8_t longFired = 0;                           // bit of a key whose long press was delivered and consumed
  int repeatCount = 0;                             // auto-repeat steps of the current press
  int64_t pressStart_us = 0;                       // monotonic start of the current timing interval
  uint32_t setMask = 0, clearMask = 0;             // shadow output masks
  uint32_t keyLevels = 0;                          // raw key bits (pins 22..27) of the last debounce
  KeyHandler onKey = nullptr;                      // nullptr: DecodeTasto
};

// Button and output state as the thread starts (levels 1, nothing reported).
void GpioButtonsInit(GpioButtons* b);
// Pins, pulls and masks of the set-up (after the block is opened).
void GpioSetup(works* w, const GpioPort* port, GpioButtons* b);
// One pass of the loop without its pause: outputs, the monitor schedule and
// transaction, debounce, press timing and delivery.
void GpioPass(works* w, const GpioPort* port, GpioButtons* b);
// True when nothing needs a pass until a key line moves: every key read
// released and accepted so, no press being timed, no bus command waiting.
bool GpioKeysAtRest(const works* w, const GpioButtons* b);
// Sleeps, with every key at rest, until a key edge or the pass that issues
// the next board monitor poll; the poll schedule counts the idle passes the
// sleep stood for, so the polls keep their period. Needs a back-end with
// edges (port->ops->waitKeys).
void GpioWaitKeys(works* w, const GpioPort* port);
// Hands a press (key 1..6, long or short) to the button thread, which
// delivers it as one of its own on its next pass (woken for it). 0 queued;
// -1 when no button thread runs, -2 when the queue is full.
int GpioPostKey(works* w, int keyCode, bool longPress);
// Ends the button thread's sleep while its keys rest (any thread; nothing
// when it does not run or its back-end samples every pass).
void GpioWake(works* w);
// Delivers the presses handed over (button thread).
void GpioDeliverPosted(works* w, GpioButtons* b);
// Thread entry: opens the block the platform settings name (exits the
// process with 8 or -1 when it cannot), sets it up and loops until stopped:
// a pass every 2 ms while a key moves (always on a back-end without edges),
// asleep while the keys are at rest.
void GPIO(works* w);
