// Reset handling: the error key, the protection reset burst and its end,
// and the restart of remote threads that ended on a failure.
#include "alarms/errors.h"

#include "ring/cmd_ring.h"
#include "tables/band_thresholds.h"
#include "setup/init.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "platform/log.h"

// Works from the status bytes decoded last and queues commands without waiting for replies. The
// current bypass and attenuator choices come after the start-up list, so a restarted controller
// ends with them.
void ResetBiasCmd(works* w) {
  int statusB = w->amp.statusB.load();
  int statusC = w->amp.statusC.load();
  if (statusC != 0 || (statusB & 0x02)) {
    IncPNTIn_CMDLinear(CMD_CP, w);
    ztrace(">>> ERRORI: RESET Protezione AMPL!\n");
  }
  if (statusC & 0x80) InitMicroCmd(w);  // the controller restarted: replay its start-up list
  IncPNTIn_CMDLinear(CMD_MP0, w);
  IncPNTIn_CMDLinear(w->amp.bypassFlag.load() ? CMD_AB1 : CMD_AB0, w);
  IncPNTIn_CMDLinear(CMD_AT, w);
}

void VerificaEsistonoErrori(works* w) {
  int oldest = ExistAnError(w);
  if (oldest < 0) return;
  ztrace("FOUND ERR: %d \n", oldest);
  // The reset is merely queued when the registry is emptied; a fault that persists is registered
  // again by a later status reply.
  ResetBiasCmd(w);
  VerifyWarningTemporaneiDopoResetBias(w);
}

void GestErroreRemote(works* w) {
  RemoteState& r = w->remote;
  ztrace(">>> RESTART REMOTE: %i %i audio %x %x\n", r.started.load(), r.error.load(),
         SetupFlag(w, SP_EnableWrite), SetupFlag(w, SP_EnableRead));
  if (r.started.load() != 1 || r.error.load() != 1) return;
  ztrace(">>> RESTART REMOTE!\n");
  // With the flag down, another call returns at the test above until a new failure raises it.
  // Below, a setup flag other than the character '0' leaves its thread alone.
  r.error = 0;
  if (SetupFlag(w, SP_EnableWrite) == '0') {
    SetSetupFlag(w, SP_EnableWrite, '1');
    ztrace("start audio write\n");
    StartThreadAudioWrite(w);
  }
  if (SetupFlag(w, SP_EnableRead) == '0') {
    SetSetupFlag(w, SP_EnableRead, '1');
    ztrace("start audio read\n");
    StartThreadAudioRead(w);
  }
  if (SetupFlag(w, SP_EnableCAT) == '0') {
    SetSetupFlag(w, SP_EnableCAT, '1');
    StartThreadCAT(w);
  }
  if (SetupFlag(w, SP_EnableFFT) == '0') {
    SetSetupFlag(w, SP_EnableFFT, '1');
    StartZorReadFFT(w);
  }
}

void GestErrore(works* w) {
  ztrace(">>> ERRORI: GestErrore\n");
  AlarmState& a = w->alarms;
  uint8_t st = a.errState.load();
  // One branch runs per press, protection first. That branch leaves the registry as it is:
  // GestErroreSerial finishes the work once the burst reaches stage 2, and also handles a warning
  // flag set at the same time.
  if (st & kErrStProtection) {
    ztrace(">>> ERRORI: ResetBiasCmd\n");
    ResetBiasCmd(w);
    // Stage before the drain flag: a burst drained at once still reaches stage 2.
    w->link.errorBurstStage = 1;
    w->link.burstDrain = 1;
  } else if (st & kErrStWarnings) {
    VerifyWarningTemporanei(w);
    a.errState.fetch_and(static_cast<uint8_t>(~kErrStWarnings));
  } else if (ExistAnError(w) >= 0) {
    ztrace(">>> ERRORI2: VerificaEsistonoErrori\n");
    VerificaEsistonoErrori(w);
  }
  GestErroreRemote(w);
}

int GPIO_Errori(works* w) {
  if (w->alarms.errState.load() != 0) {
    ztrace("----------> 1- ERRORI!!\n");
    GestErrore(w);
    return 1;
  }
  if (ExistAnError(w) < 0) return 0;
  ztrace("----------> 2- ERRORI!!\n");
  GestErroreRemote(w);
  // When the oldest error is 2, the press goes back to the caller and the registry stays. With 2
  // then 3 active the result is 0; with 3 then 2 both are removed and the result is 1.
  if (ExistAnError(w) == kErrTemp1Alarm) return 0;
  VerificaEsistonoErrori(w);
  return 1;
}

void GestErroreSerial(works* w) {
  AlarmState& a = w->alarms;
  ClearDisplayError(w);
  uint8_t st = a.errState.load();
  if (st & kErrStProtection) VerifyWarningTemporaneiDopoResetBias(w);
  if (st & kErrStWarnings) {
    VerifyWarningTemporanei(w);
    a.errState.fetch_and(static_cast<uint8_t>(~kErrStWarnings));
  }
  // Errors that outlived the removals above get a further reset sequence, and the registry is
  // emptied.
  if (ExistAnError(w) >= 0) VerificaEsistonoErrori(w);
}
