/*
 * Switches remote operation on and off through four setup flags; both directions save the setup
 * and notify the monitor, and stopping pauses after clearing the flags before it deletes the
 * errors.
 */
#include "remote/remote_threads.h"

#include "alarms/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "setup/setup.h"
#include "threads/threads.h"

void StartThreadCommRemote(works* w) {
  w->remote.error = 0;
  struct {
    int place;
    void (*starter)(works*);
  } const remote[] = {{SP_EnableWrite, StartThreadAudioWrite},
                      {SP_EnableRead, StartThreadAudioRead},
                      {SP_EnableCAT, StartThreadCAT},
                      {SP_EnableFFT, StartZorReadFFT}};
  for (const auto& r : remote) {
    // A flag already set means its thread was started before, so it is skipped rather than started
    // twice.
    if (SetupFlag(w, r.place) == '0') {
      SetSetupFlag(w, r.place, '1');
      r.starter(w);
    }
  }
  writeSetup(w);
  MonitorRequest(w, kMonitorRemoteOn);
}

void ExitThreadRemote(works* w) {
  for (int p : {SP_EnableWrite, SP_EnableRead, SP_EnableCAT, SP_EnableFFT}) SetSetupFlag(w, p, '0');
  sleep_ms(500);
  for (int e : {kErrAudioRead, kErrAudioWrite, kErrRemoteUsb, kErrRemoteCat}) DeleteErrore(w, e);
  writeSetup(w);
  MonitorRequest(w, kMonitorRemoteOff);
  ztrace(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n");
}
