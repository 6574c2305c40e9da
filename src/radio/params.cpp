/*
 * Copies the record under the lock storeParameters decodes under, or gives zeros without one.
 */
#include <mutex>

#include "state/works.h"
#include "state/radio_state.h"

void getParameters(TransceiverParams* dst, works* w) {
  if (!w->params) {
    *dst = TransceiverParams{};
    return;
  }
  std::lock_guard<std::mutex> lk(*w->serMut);
  *dst = *w->params;
}
