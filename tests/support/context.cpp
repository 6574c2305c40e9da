/*
 * Wires the parts and operations into the context before InitGlobalVar runs on it, and wraps error
 * registry and command ring access for use in assertions.
 */
#include "support/context.h"

#include "alarms/errors.h"
#include "amp/commands.h"
#include "core/startup.h"
#include "setup/init.h"

TestContext::TestContext()
    : w(std::make_unique<works>()), parts(std::make_unique<UnitParts>()), params(parts->params) {
  AttachUnitParts(w.get(), parts.get());
  InstallUnitOps(w.get());
  // Zero is a valid descriptor, so -1 marks none.
  w->link.linFD = -1;
  InitGlobalVar(w.get());
}

std::string ErrorText(works* w, int n) {
  ErrorDescr d;
  GetErrorDescr(w, n, &d);
  return d.text;
}

std::vector<int> RingDrain(works* w) {
  std::vector<int> out;
  int n;
  while (CmdRingTake(w, &n)) out.push_back(n);
  return out;
}
