#include "support/context.h"

#include "alarms/errors.h"
#include "amp/commands.h"
#include "core/init.h"

TestContext::TestContext() : w(std::make_unique<works>()), setup(new std::atomic<char>[kSetupSize]) {
  for (int i = 0; i < kSetupSize; ++i) setup[i] = 0;
  w->Kelosetup = setup.get();
  w->remote.wsServerMut = &wsServerMut;
  w->remote.wsSendMut = &wsSendMut;
  w->serMut = &serMut;
  w->params = &params;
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
