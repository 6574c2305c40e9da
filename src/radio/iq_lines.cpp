#include "radio/iq_lines.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "setup/setup.h"
#include "state/works.h"
#include "platform/log.h"
#include "radio/serial_link.h"

namespace {

constexpr int kLevelFloor_db = -192;
constexpr int kLevelTop_db = 50;

// The working arrays and the plan of one transform size, made once.
struct FftSet {
  int n = 0;
  float* window = nullptr;
  fftwf_complex* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan plan = nullptr;
};

// The planner is not thread-safe and the arrays are shared: one lock for both.
std::mutex g_fftMut;
FftSet g_sets[2];  // 2048 and 4096 points

// 4-term Blackman-Harris; the first coefficient is 0.
void fill_window(float* w, int n) {
  w[0] = 0.0f;
  const double d = 2.0 * M_PI / (n - 1);
  for (int i = 1; i < n; ++i)
    w[i] = float(0.35875 - 0.48829 * std::cos(d * i) + 0.14128 * std::cos(2 * d * i) -
                 0.01168 * std::cos(3 * d * i));
}

// The set of size n, made on first use; nullptr (logged) when memory fails.
// The caller holds g_fftMut.
FftSet* fft_set(int n) {
  FftSet& s = g_sets[n == 4096 ? 1 : 0];
  if (s.plan) return &s;
  if (!s.in && !(s.in = fftwf_alloc_complex(n))) {
    zlog_err("error allocating fftr buffer");
    return nullptr;
  }
  if (!s.out && !(s.out = fftwf_alloc_complex(n))) {
    zlog_err("error allocating fftout buffer");
    return nullptr;
  }
  if (!s.window && !(s.window = fftwf_alloc_real(n))) {
    zlog_err("error allocating coeff buffer");
    return nullptr;
  }
  fill_window(s.window, n);
  s.plan = fftwf_plan_dft_1d(n, s.in, s.out, FFTW_FORWARD, FFTW_ESTIMATE);
  if (!s.plan) {
    zlog_err("error allocating co buffer");
    return nullptr;
  }
  s.n = n;
  return &s;
}

}  // namespace

uint8_t IqLevelByte(float re, float im) {
  const double db = 20.0 * std::log10(std::hypot(double(re), double(im)));
  // A bin made of non-finite samples carries no level: it reads as silence.
  if (std::isnan(db)) return 0;
  const double held = std::clamp(std::trunc(db), double(kLevelFloor_db), double(kLevelTop_db));
  return uint8_t(int(held) - kLevelFloor_db);
}

int SpectrumLine(const float* iq, int count, int n, uint8_t* out) {
  std::lock_guard<std::mutex> lk(g_fftMut);
  FftSet* s = fft_set(n);
  if (!s) return -1;
  const int have = std::clamp(count / 2, 0, n);
  for (int i = 0; i < have; ++i) {
    s->in[i][0] = iq[2 * i] * s->window[i];
    s->in[i][1] = iq[2 * i + 1] * s->window[i];
  }
  for (int i = have; i < n; ++i) s->in[i][0] = s->in[i][1] = 0.0f;
  fftwf_execute(s->plan);
  // Zero frequency in the middle, then every second bin around it.
  const int bins = n == 4096 ? kIqLineBinsWide : kIqLineBins;
  const int first = n == 4096 ? 341 : 170;
  const float half = float(n / 2);
  for (int j = 0; j < bins; ++j) {
    const int k = (first + 2 * j + n / 2) % n;
    out[j] = IqLevelByte(s->out[k][0] / half, s->out[k][1] / half);
  }
  return bins;
}

int IqTransformSize(works* w) { return SetupFlag(w, SP_Enable1600) == '0' ? 2048 : 4096; }

bool IqLineWanted(works* w) {
  if (w->remote.connected.load() != 0) return true;
  return w->screen.menuState.load() == kStWork && w->screen.workScreen.load() >= 4;
}

int fftCalc(works* w, const float* samples, int count, uint8_t* out) {
  uint8_t line[kIqLineBinsWide];
  const int n = IqTransformSize(w);
  const int bins = SpectrumLine(samples, count, n, line);
  if (bins < 0) return -1;
  storeFFT(w, bins, line);
  if (w->remote.connected.load() != 0 && w->ops.sendSpectrumFrame) w->ops.sendSpectrumFrame(w, line, bins);
  w->radio.iq.lineBins = bins;
  w->radio.iq.lineSize = n;
  w->radio.iq.lines.fetch_add(1);
  if (out) std::memcpy(out, line, size_t(bins));
  return bins;
}

float IqRecalc(works* w) {
  TransceiverParams rec{};
  getParameters(&rec, w);
  const double p = rec.lp > 0 ? double(w->radio.iq.lpOffset.load()) : 0.0;
  return float(std::pow(10.0, (kIqGainRef_db - double(w->radio.iq.globalOffset.load()) + p) / 20.0));
}

int IqScaleBlock(const uint8_t* bytes, int length_bytes, float gain, float* out) {
  const int words = std::clamp(length_bytes / 4, 0, kIqBlockWords);
  const float k = gain / 2.0f / 1024.0f / 1024.0f / 1024.0f;
  for (int i = 0; i < words; ++i) {
    int32_t v;
    std::memcpy(&v, bytes + 4 * i, 4);  // little-endian words on a little-endian host
    out[i] = float(v) * k;
  }
  // A short block's missing samples are silence, not the previous block's.
  std::fill(out + words, out + kIqBlockWords, 0.0f);
  return words;
}

bool IqTransferDone(works* w, IqXfer* x, int status, const uint8_t* bytes, int actual_bytes) {
  IqState& iq = w->radio.iq;
  switch (status) {
    case kXferCompleted:
      iq.err_counter = 0;
      if (SetupFlag(w, SP_SpectrumStream) != '0') {
        const float gain = IqRecalc(w);
        iq.recalc = gain;
        IqScaleBlock(bytes, actual_bytes, gain, x->samples);
        iq.blocks.fetch_add(1);
        if (iq.divide.fetch_sub(1) - 1 <= 0) {
          // A Divide below 1 would stop the lines for good: it counts as 1.
          iq.divide = std::max(1, w->remote.divider.load());
          if (IqLineWanted(w) && fftCalc(w, x->samples, kIqBlockWords) < 0) {
            iq.stopAsk = 1;  // no working arrays: the stream ends through its exit
            return false;
          }
        }
      }
      break;
    case kXferError: zlog_repeat(LOG_INFO_LEVEL, nullptr, "CB result: Error %d\n", x->index); break;
    case kXferTimedOut: zlog_repeat(LOG_INFO_LEVEL, nullptr, "CB result: Timedout %d\n", x->index); break;
    case kXferCancelled: zlog_repeat(LOG_INFO_LEVEL, nullptr, "CB result: Cancelled %d\n", x->index); break;
    case kXferStall: zlog_repeat(LOG_INFO_LEVEL, nullptr, "CB result: Stalled %d\n", x->index); break;
    case kXferNoDevice: zlog_repeat(LOG_INFO_LEVEL, nullptr, "CB result: Nodevice %d\n", x->index); break;
    case kXferOverflow: zlog_repeat(LOG_INFO_LEVEL, nullptr, "CB result: Overflowed %d\n", x->index); break;
    default: break;
  }
  if (status != kXferCompleted) iq.err_counter.fetch_add(1);
  if (iq.err_counter.load() < kIqErrLimit) return true;
  zlog_info("libusb_err_counter (%d), %s:%d\n", iq.err_counter.load(), __FILE_NAME__, __LINE__);
  return false;
}
