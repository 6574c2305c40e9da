// The line protocol of Hamlib's amplifier daemon (ampctld), as station
// software speaks it: one command a line, values one a line or "RPRT n";
// a leading punctuation character asks for the extended response form.
#pragma once
#include <cstdint>
#include <string_view>

struct works;

constexpr int kAmpctlReplyMax = 2048;              // longest answer to one line, line ends included

// Hamlib's result codes as the protocol carries them (negated on the wire).
enum AmpctlResult {
  kRprtOk = 0,
  kRprtInvalid = 1,                                // bad or missing argument, unknown level
  kRprtNotImplemented = 4,                         // not a command of this protocol
  kRprtTimedOut = 5,                               // a reading the controller has not confirmed for over a second
  kRprtRejected = 9,                               // refused: control off, or not now (transmitting)
  kRprtNotAvailable = 11,                          // a command this unit does not carry out
};

// What the serving thread keeps between lines of all its clients.
struct AmpctlSession {
  bool control = false;                            // set_powerstat allowed (ampctl_control)
  int lastPowerReq = -1;                           // stand-by request queued last: 1 stand-by, 0 operate
  int64_t lastPowerReq_ms = 0;                     // monotonic time it was queued
};

struct AmpctlReply {
  char text[kAmpctlReplyMax];
  int len = 0;
  bool close = false;                              // the client asked to end ("q")
};

// Answers one command line (its line end removed). An empty or comment
// line gets no answer (len 0). Values come from the shared record only.
void AmpctlAnswer(works* w, std::string_view line, AmpctlSession* s, AmpctlReply* out);
// Text of the active errors, oldest first ("Comm Err FA, HI SWR error"), or
// "No Fault"; at most size - 1 characters.
void AmpctlFaultText(works* w, char* out, int size);
