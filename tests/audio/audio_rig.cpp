/*
 * Makes spoken reference audio and measures how well one channel of a recording matches it.
 * Samples pass through raw files as 16-bit values in host byte order. CompareChannel slides the
 * reference along the stereo output and scores each delay with corr_at.
 */
#include "audio_rig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

std::vector<int16_t> ReadSamples(const std::string& path) {
  // A file that cannot be opened yields an empty vector; an odd last byte is dropped, so 5 bytes
  // give 2 samples.
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

void WriteSamples(const std::string& path, const std::vector<int16_t>& s) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
}

std::vector<int16_t> SpokenSample(const std::string& dir, int channels) {
  const std::string wav = dir + "/spoken.wav", raw = dir + "/spoken.raw";
  // With two channels the second carries the same speech at half amplitude, about -6 dB, so the
  // channels differ in level.
  std::string cmd = "espeak-ng -w '" + wav + "' 'Zor Jib calling, the audio bridge test, one two three four five.'" +
                    " && sox '" + wav + "' -r 48000 -b 16 -e signed-integer -t raw '" + raw + "'" +
                    (channels == 2 ? " remix 1 1v0.5" : " remix 1");
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadSamples(raw);
}

namespace {
double corr_at(const std::vector<int16_t>& ref, int rc, int rch, const std::vector<int16_t>& out, int och, int lag,
               int step, double* level_db) {
  long n = long(ref.size()) / rc, m = long(out.size()) / 2;
  double sxy = 0, sxx = 0, syy = 0;
  for (long k = 0; k < n && k + lag < m; k += step) {
    double x = ref[size_t(k * rc + rch)], y = out[size_t((k + lag) * 2 + och)];
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  // Power ratio over the overlap: half amplitude gives 10*log10(0.25), about -6 dB. Silence or no
  // overlap gives -999 and correlation 0.
  if (level_db) *level_db = (sxx > 0 && syy > 0) ? 10 * std::log10(syy / sxx) : -999;
  return (sxx > 0 && syy > 0) ? sxy / std::sqrt(sxx * syy) : 0;
}
}  // namespace

Match CompareChannel(const std::vector<int16_t>& ref, int refChannels, int refCh, const std::vector<int16_t>& out,
                     int outCh, int maxLag) {
  Match best;
  best.corr = -2;
  // Coarse over every fourth frame, then exact around the best lag.
  for (int lag = 0; lag <= maxLag; ++lag) {
    double c = corr_at(ref, refChannels, refCh, out, outCh, lag, 4, nullptr);
    if (c > best.corr) best.corr = c, best.lag = lag;
  }
  int coarse = best.lag;
  // Reset because the coarse score used fewer frames and must not outrank the exact ones; -2 lies
  // below any correlation.
  best.corr = -2;
  for (int lag = std::max(0, coarse - 8); lag <= coarse + 8; ++lag) {
    double lv = 0;
    double c = corr_at(ref, refChannels, refCh, out, outCh, lag, 1, &lv);
    if (c > best.corr) best.corr = c, best.lag = lag, best.level_db = lv;
  }
  return best;
}
