// Error and warning registry: descriptors, registration, resets.
#pragma once
#include "state/alarm_state.h"

struct works;

// Error numbers raised by name elsewhere.
enum ErrorNumber {
  kErrTemp1After = 0, kErrHighSwr = 1, kErrTemp1Alarm = 2, kErrPwrIn = 3, kErrComm = 4,
  kErrRemoteUsb = 5, kErrAudio = 6, kErrZorMode = 7, kErrExtIo = 8, kErrAudioRead = 9,
  kErrAudioWrite = 10, kErrWebSocket = 11, kErrTuneTimeout = 12, kErrTuneSwr = 13,
  kErrTuneAbort = 14, kErrProtection = 15, kErrMicroReset = 16, kErrCmdNotAvail = 17,
  kErrTuneMaxSwr = 18, kErrBandWarn = 19, kErrRemoteCat = 20, kErrTemp2After = 21,
  kErrTemp2Alarm = 22, kErrTemp1Warn = 23, kErrTemp2Warn = 24,
  // The one number nothing else raises carries the failed-save warning, its
  // two lines rewritten to say so and to name the file.
  kErrSaveFailed = kErrWebSocket,
};

// The built-in descriptor of error n (flags and start-up texts); nullptr out of range.
const ErrorDescr* ErrorDefault(int n);
// Fills the 25 descriptors of the registry with their flags and texts (menu set-up).
void InitErrorTable(works* w);
// Copies descriptor n under the registry lock; 0 on success, -1 out of range.
int GetErrorDescr(works* w, int n, ErrorDescr* out);
// Replaces the second text line of error n (link-error letters of 4, fault label of 15).
void SetErrorText(works* w, int n, const char* text);
// Replaces both text lines of error n (the failed-save warning).
void SetErrorLines(works* w, int n, const char* label, const char* text);

// Register error n (0..24); traces it and latches its state bits. No-op if present or suppressed.
void AddErrore(works* w, int n);
// Remove error n from the registry; traces it. No-op if absent.
void DeleteErrore(works* w, int n);
// 1 if error n is registered, 0 otherwise (0 also for an out-of-range n).
int ExistError(works* w, int n);
// The oldest active error number, -1 when the registry is empty.
int ExistAnError(works* w);
// Copies the active errors, oldest first, into out (up to max); returns the count copied.
int ErrorSnapshot(works* w, int* out, int max);
// Removes every active error whose descriptor has the warning flag.
void VerifyWarningTemporanei(works* w);
// Empties the registry (protection reset); temperature alarms re-arm.
void VerifyWarningTemporaneiDopoResetBias(works* w);
// Queues the controller reset sequence.
void ResetBiasCmd(works* w);
// Marks the display errors cleared and removes the tuning errors 12, 13, 14.
void ClearDisplayError(works* w);
// 1 when some active error is not a temperature alarm or warning (2, 22, 23, 24).
int VerifyError(works* w);

// Reset handling of the error key; see GPIO_Errori.
void GestErrore(works* w);
// Restarts the remote threads that ended on a failure, when remote operation runs.
void GestErroreRemote(works* w);
// Error key (key 1): 1 when the press was used by the error handling, else 0.
int GPIO_Errori(works* w);
// End of the error burst (status decoder, burst stage 2).
void GestErroreSerial(works* w);
// With errors active: trace the oldest, reset the controller and empty the registry.
void VerificaEsistonoErrori(works* w);
