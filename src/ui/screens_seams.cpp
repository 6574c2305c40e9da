/*
 * Guards the plot reference settings and the tuner trace label in the screen state with one mutex,
 * so that a setter changes its values together and a reader gets a copy.
 */
#include "ui/screens_seams.h"

#include <cstdio>
#include <cstring>

#include "state/works.h"

namespace {

UiTableSeam& Seam(works* w) { return w->screen.tableSeam; }

}  // namespace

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
  // A null text clears the label. snprintf keeps 7 characters and the terminator: "ABCDEFGHI" is
  // stored as "ABCDEFG".
  std::snprintf(Seam(w).tunerDebug, 8, "%s", text ? text : "");
}
