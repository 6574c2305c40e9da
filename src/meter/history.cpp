/*
 * Keeps about one sample of the amplifier's readings a second in a ring, where HistoryTick
 * overwrites the oldest entry once it is full and HistoryCopy reads under the same lock.
 */
#include "meter/history.h"

#include "state/works.h"
#include "amp/readings.h"

void HistoryTick(works* w, int64_t now_ms) {
  HistoryRing& h = w->meter.history;
  const int64_t sec = now_ms / 1000;
  if (sec == h.lastSecond) return;  // only this thread writes lastSecond
  const double fwd = w->amp.pFwd_w.load();
  // An SWR of -1 marks a sample taken without forward power.
  HistorySample x{now_ms,
                  float(fwd),
                  fwd > 0.0 ? float(w->amp.swr.load()) : -1.0f,
                  float(w->amp.temp1_c.load()),
                  float(w->amp.temp2_c.load()),
                  float(CalvTensVadcAmp(w, w->monitor.reply[3].load()))};
  std::lock_guard<std::mutex> lk(h.mut);
  h.lastSecond = sec;
  h.s[h.next] = x;
  h.next = (h.next + 1) % kHistorySeconds;
  if (h.count < kHistorySeconds) ++h.count;
}

int HistoryCopy(works* w, int seconds, HistorySample* out) {
  HistoryRing& h = w->meter.history;
  if (seconds <= 0) return 0;
  if (seconds > kHistorySeconds) seconds = kHistorySeconds;
  std::lock_guard<std::mutex> lk(h.mut);
  const int n = seconds < h.count ? seconds : h.count;
  // Adding kHistorySeconds keeps the dividend from going negative: with next 2 and n 5 the copy
  // starts at slot kHistorySeconds - 3.
  for (int i = 0; i < n; ++i) out[i] = h.s[(h.next - n + i + kHistorySeconds) % kHistorySeconds];
  return n;
}
