/*
 * Edits one cell of the working band table; the bounds check and the change share one hold of
 * bandMut, and a row outside the table changes nothing.
 */
#include "ui/band_edit.h"

#include <mutex>

void ModifytabAntenna(works* w, int direction) {
  TablesState& t = w->tables;
  const int row = t.antEditIdx[0].load();
  const int col = t.antEditIdx[1].load();
  const bool up = direction == 0;
  std::lock_guard<std::mutex> lk(t.bandMut);
  if (row < 0 || row >= t.bandCount) return;
  BandRow& r = t.band[row];
  switch (col) {
    case 0:
      r.power += up ? 0.1f : -0.1f;
      break;
    case 1:
      r.attStep = uint8_t(r.attStep + (up ? 1 : -1));
      if (r.attStep > 3) r.attStep = 0;  // 3 wraps up to 0, 0 stays 0 down
      break;
    case 2:
      r.ampEnable = r.ampEnable == 0 ? 1 : 0;
      break;
    case 3:
      r.antenna = uint8_t(r.antenna + (up ? 1 : -1));
      // Cyclic over 1 to 3: 1 down gives 0, so 3; 3 up gives 4, so 1.
      if (r.antenna == 0) r.antenna = 3;
      else if (r.antenna > 3) r.antenna = 1;
      break;
    case 4:
      r.tunerBypass = r.tunerBypass == 0 ? 1 : 0;
      break;
    default:
      break;
  }
}
