#include "ui/screens_seams.h"

#include <cstdio>
#include <cstring>

#include "core/startup.h"
#include "core/works.h"

namespace {

UiTableSeam& Seam(works* w) { return w->screen.tableSeam; }

bool LanOk(int which) { return which >= 0 && which < 4; }

}  // namespace

void UiGetLanAddress(works* w, int which, uint8_t out[4]) {
  std::memset(out, 0, 4);
  if (!LanOk(which)) return;
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  std::memcpy(out, Seam(w).lan[which], 4);
}

void UiSetLanAddress(works* w, int which, const uint8_t in[4]) {
  if (!LanOk(which)) return;
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  std::memcpy(Seam(w).lan[which], in, 4);
}

void UiGetLanText(works* w, int which, char out[32]) {
  out[0] = '\0';
  if (!LanOk(which)) return;
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  std::memcpy(out, Seam(w).lanText[which], 32);
  out[31] = '\0';
}

void UiSetLanText(works* w, int which, const char* text) {
  if (!LanOk(which)) return;
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  std::snprintf(Seam(w).lanText[which], 32, "%s", text ? text : "");
}

int UiLanCursor(int which) {
  int c = 0;
  switch (which) {
    case 0: c = CntIP.load(); break;
    case 1: c = CntNetMask.load(); break;
    case 2: c = CntGateway.load(); break;
    case 3: c = CntDNS.load(); break;
    default: break;
  }
  return (c >= 0 && c <= 3) ? c : 3;
}

int UiPlotRefLevel(works* w) {
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  return Seam(w).refLevel;
}

int UiPlotRefPos(works* w) {
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  return Seam(w).refPos;
}

int UiPlotPointDiv(works* w) {
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  return Seam(w).pointDiv;
}

void UiSetPlotRef(works* w, int refLevel, int refPos, int pointDiv) {
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  Seam(w).refLevel = refLevel;
  Seam(w).refPos = refPos;
  Seam(w).pointDiv = pointDiv;
}

void UiGetTunerDebug(works* w, char out[8]) {
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  std::memcpy(out, Seam(w).tunerDebug, 8);
  out[7] = '\0';
}

void UiSetTunerDebug(works* w, const char* text) {
  std::lock_guard<std::mutex> lk(Seam(w).mut);
  std::snprintf(Seam(w).tunerDebug, 8, "%s", text ? text : "");
}
