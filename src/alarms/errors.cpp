#include "alarms/errors.h"

#include <cstdio>
#include <cstring>

#include "state/works.h"
#include "platform/log.h"

namespace {

// Flags, first and second line of every error number.
constexpr ErrorDescr kDefaults[kNumErrors] = {
    {2, "1-High", "temperature"},  // 0 after a temperature-1 alarm
    {3, "HI SWR", "error"},        // 1
    {1, "1-High", "temperature"},  // 2 temperature-1 alarm
    {3, "PWR IN", "error"},        // 3
    {4, "Comm", "warn "},          // 4 text becomes "Err " + letters
    {4, "Remote warn", "Usb"},     // 5
    {4, "Audio", "not found"},     // 6
    {4, "ZOR mode", "not activated"},  // 7
    {4, "ZOR EXTIO", "warning"},   // 8
    {0, "Audio read", "warning"},  // 9
    {0, "Audio write", "warning"}, // 10
    {0, "Web socket", "warning"},  // 11
    {4, "Auto Tune", "timeout"},   // 12
    {4, "Auto Tune", "SWR warning"},  // 13
    {4, "Auto Tune", "ZOR aborts"},   // 14
    {3, "Error", "---"},           // 15 text becomes the fault label
    {4, "Micro Reset", "warning"}, // 16
    {4, "CMD not", "available"},   // 17
    {4, "Auto Tune", "Max SWR"},   // 18
    {6, "Band warn", "StBy"},      // 19
    {4, "Remote warn", "Cat"},     // 20
    {2, "2-High", "temperature"},  // 21 after a temperature-2 alarm
    {1, "2-High", "temperature"},  // 22 temperature-2 alarm
    {2, "1-Warning", "temperature"},  // 23 names its sensor, as 0 and 2 do
    {2, "2-Warning", "temperature"},  // 24
};

bool InRange(int n) { return n >= 0 && n < kNumErrors; }

// Faults that come from the controller's replies; held back until its first "CP"
// answer. The link error 4 and the system's own errors are never held back.
bool IsControllerFault(int n) {
  switch (n) {
    case kErrTemp1After: case kErrHighSwr: case kErrTemp1Alarm: case kErrPwrIn:
    case kErrProtection: case kErrMicroReset: case kErrBandWarn: case kErrTemp2After:
    case kErrTemp2Alarm: case kErrTemp1Warn: case kErrTemp2Warn:
      return true;
    default:
      return false;
  }
}

int FindLocked(const AlarmState& a, int n) {
  int c = a.count.load();
  for (int i = 0; i < c; ++i)
    if (a.slots[i] == n) return i;
  return -1;
}

// Removes the entry at slot i; later entries move up one slot.
void RemoveSlotLocked(AlarmState& a, int i) {
  int c = a.count.load();
  for (int k = i; k < c - 1; ++k) a.slots[k] = a.slots[k + 1];
  a.slots[c - 1] = 0;
  a.count = c - 1;
}

// Copies a text line; true when it changed.
bool CopyText(char* dst, const char* src) {
  char next[kErrTextLen];
  std::snprintf(next, kErrTextLen, "%s", src ? src : "");
  if (std::strncmp(dst, next, kErrTextLen) == 0) return false;
  std::memcpy(dst, next, kErrTextLen);
  return true;
}

// A change the error keys show: the registry's count of them (under mut).
void Changed(AlarmState& a) { a.changes.fetch_add(1); }

}  // namespace

const ErrorDescr* ErrorDefault(int n) { return InRange(n) ? &kDefaults[n] : nullptr; }

void InitErrorTable(works* w) {
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  for (int n = 0; n < kNumErrors; ++n) a.descr[n] = kDefaults[n];
  Changed(a);
}

int GetErrorDescr(works* w, int n, ErrorDescr* out) {
  if (!InRange(n) || !out) return -1;
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  *out = a.descr[n];
  return 0;
}

void SetErrorText(works* w, int n, const char* text) {
  if (!InRange(n)) return;
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  if (CopyText(a.descr[n].text, text)) Changed(a);
}

void SetErrorLines(works* w, int n, const char* label, const char* text) {
  if (!InRange(n)) return;
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  const bool first = CopyText(a.descr[n].label, label);
  if (CopyText(a.descr[n].text, text) || first) Changed(a);
}

void AddErrore(works* w, int n) {
  if (!InRange(n)) return;
  if ((w->amp.cpPending.load() & 1) && IsControllerFault(n)) return;
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  if (FindLocked(a, n) >= 0) return;
  int c = a.count.load();
  if (c >= kNumErrors) return;  // cannot happen: each number at most once
  a.slots[c] = n;
  a.count = c + 1;
  Changed(a);
  ztrace("Add: N: %i err:%i\n", c + 1, n);
  // Flags come from the built-in table: errors raised before the menus exist still latch.
  uint8_t flags = kDefaults[n].flags;
  if ((flags & kErrFlagProtection) && !(a.errState.load() & kErrStProtection)) {
    uint8_t st = a.errState.fetch_or(kErrStProtection) | kErrStProtection;
    ztrace(" -->set protezione 0x%x\n", st);
  }
  if ((flags & kErrFlagWarning) && !(a.errState.load() & kErrStWarnings)) {
    uint8_t st = a.errState.fetch_or(kErrStWarnings) | kErrStWarnings;
    ztrace(" -->tasto reset errore 0x%x\n", st);
  }
}

void DeleteErrore(works* w, int n) {
  if (!InRange(n)) return;
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  int i = FindLocked(a, n);
  if (i < 0) return;
  RemoveSlotLocked(a, i);
  Changed(a);
  ztrace("Del ERROR: N: %i err:%i\n", a.count.load(), n);
}

int ExistError(works* w, int n) {
  if (!InRange(n)) return 0;
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  return FindLocked(a, n) >= 0 ? 1 : 0;
}

int ExistAnError(works* w) {
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  return a.count.load() > 0 ? a.slots[0] : -1;
}

int ErrorSnapshot(works* w, int* out, int max) {
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  int c = a.count.load();
  if (c > max) c = max;
  for (int i = 0; i < c; ++i) out[i] = a.slots[i];
  return c;
}

void VerifyWarningTemporanei(works* w) {
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  for (int i = 0; i < a.count.load();) {
    int n = a.slots[i];
    if (InRange(n) && (kDefaults[n].flags & kErrFlagWarning)) {
      ztrace("Del temp err: %i (%i , %i)\n", n, i, a.count.load());
      RemoveSlotLocked(a, i);
      Changed(a);
    } else {
      ++i;
    }
  }
}

void VerifyWarningTemporaneiDopoResetBias(works* w) {
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  while (a.count.load() > 0) {
    ztrace("Del temp err: %i (%i , %i)\n", a.slots[0], 0, a.count.load());
    RemoveSlotLocked(a, 0);
    Changed(a);
  }
  // The temperature alarms are gone with the registry: a sensor still over its
  // limit raises its alarm (and the protection) again on the next status.
  for (auto& t : a.tempAlarm) t = 0;
}

void ClearDisplayError(works* w) {
  w->alarms.errState.fetch_or(kErrStDisplayCleared);
  DeleteErrore(w, kErrTuneTimeout);
  DeleteErrore(w, kErrTuneSwr);
  DeleteErrore(w, kErrTuneAbort);
  ztrace(" -->reset protezione %c\n", static_cast<char>(w->amp.statusB.load()));
}

int VerifyError(works* w) {
  AlarmState& a = w->alarms;
  std::lock_guard<std::mutex> lk(a.mut);
  int real = a.count.load();
  for (int n : {kErrTemp1Alarm, kErrTemp2Alarm, kErrTemp1Warn, kErrTemp2Warn})
    if (FindLocked(a, n) >= 0) --real;
  return real > 0 ? 1 : 0;
}
