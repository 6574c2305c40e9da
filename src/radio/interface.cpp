#include "radio/interface.h"

#include "alarms/errors.h"
#include "amp/commands.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "state/tables_state.h"
#include "tables/band_table.h"
#include "tuner/tune_files.h"

namespace {

// Both radios may sit on the same port: a stopped thread is waited for, so
// the one that starts never shares the line with it.
void StopAndWait(works* w, int runPlace, ThreadKind kind) {
  SetSetupFlag(w, runPlace, '0');
  JoinThreadKind(kind);
}

// The transceiver link stops; its link error goes with it.
void StopTransceiverLink(works* w) {
  if (SetupFlag(w, SP_XcvrLinkRun) != '1') return;
  StopAndWait(w, SP_XcvrLinkRun, TH_SER);
  DeleteErrore(w, kErrExtIo);
}

}  // namespace

void SetModeWorkIDX(works* w) {
  switch (w->tables.modeWorkIdx.load()) {
    case kBankInterfaceZor:
      if (SetupFlag(w, SP_CatFollowerRun) == '1') StopAndWait(w, SP_CatFollowerRun, TH_CATSER);
      if (SetupFlag(w, SP_XcvrLinkRun) == '0') {
        SetSetupFlag(w, SP_XcvrLinkRun, '1');
        StartThreadZOR(w);
      }
      break;
    case kBankInterface817:
      StopTransceiverLink(w);
      if (SetupFlag(w, SP_CatFollowerRun) == '0') {
        SetSetupFlag(w, SP_CatFollowerRun, '1');
        StartThreadCATserial(w);
      }
      break;
    case kBankInterfaceGeneric:
      StopTransceiverLink(w);
      if (SetupFlag(w, SP_CatFollowerRun) == '1') StopAndWait(w, SP_CatFollowerRun, TH_CATSER);
      break;
    default:
      break;
  }
  IncPNTIn_CMDLinear(CMD_GS_SET, w);
}

void LoadAllBankTable(works* w, int bank) {
  w->tables.modeWorkIdx = LoadTabConfig(w, bank);
  for (int ant = 0; ant < 3; ++ant) LoadTabAtu(w, bank, ant);
  SetModeWorkIDX(w);
}

void ChangeBanco(works* w) {
  std::lock_guard<std::mutex> lk(w->tables.bankMut);
  int n = w->tables.maxBank.load();
  if (n < 1) n = 1;
  // A bank beyond a number of banks lowered since also wraps to 0.
  const int b = w->tables.bank.load() + 1;
  w->tables.bank = (b < 0 || b >= n) ? 0 : b;
  writeSetup(w);
  LoadAllBankTable(w, w->tables.bank.load());
  w->amp.bandChangeMem = -1;  // the refresh loop evaluates the frequency again
}
