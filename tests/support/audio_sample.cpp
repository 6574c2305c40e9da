#include "support/audio_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "setup/setup.h"
#include "core/startup.h"
#include "remote/audio.h"
#include "support/context.h"

void AudioUnitSetup(works* u, char letter, int frames, int bitrate, bool mono) {
  SetSetupText(u, SP_AudioIn, 20, std::string("zjcap") + letter);
  SetSetupText(u, SP_AudioOut, 20, std::string("zjplay") + letter);
  SetSetupText(u, SP_InChannels, 2, mono ? "1" : "2");
  // Flags of the remote threads this unit does not run stay set, so a
  // restart by the error handling starts only the audio threads.
  for (int p : {SP_EnableRead, SP_EnableWrite, SP_EnableCAT, SP_EnableFFT}) SetSetupFlag(u, p, '1');
  u->remote.frameLen = frames;
  u->remote.opusBitrate = bitrate;
  CreateOpusCoders(u);
  u->remote.audio.presentOverride = 1;
}

std::vector<int16_t> ReadSamples(const std::string& path) {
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
  std::string cmd = "espeak-ng -w '" + wav + "' 'Zor Jib calling, the audio bridge test, one two three four five.'" +
                    " && sox '" + wav + "' -r 48000 -b 16 -e signed-integer -t raw '" + raw + "'" +
                    (channels == 2 ? " remix 1 1v0.5" : " remix 1");
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadSamples(raw);
}

namespace {

constexpr long kBlock = 2400;        // 50 ms
constexpr long kNearLag = 480;       // search around the lag of the block before
constexpr long kMaxSkip = 48000;     // a dropped stretch of up to a second
constexpr long kCodecLag = 960;      // the most the codec may delay the output

struct Signal {
  const std::vector<int16_t>& s;
  int channels, ch;
  long frames() const { return long(s.size()) / channels; }
  double at(long k) const { return s[size_t(k * channels + ch)]; }
};

// Correlation of out[p, p + kBlock) with ref[p + lag, ...) over every step-th frame.
double block_corr(const Signal& ref, const Signal& out, long p, long lag, int step, double* level_db) {
  double sxy = 0, sxx = 0, syy = 0;
  for (long k = p; k < p + kBlock; k += step) {
    long r = k + lag;
    if (r < 0 || r >= ref.frames()) return 0;
    double x = ref.at(r), y = out.at(k);
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  if (level_db) *level_db = (sxx > 0 && syy > 0) ? 10 * std::log10(syy / sxx) : 0;
  return (sxx > 0 && syy > 0) ? sxy / std::sqrt(sxx * syy) : 0;
}

// Best lag for a block in [from, to], coarse over every fourth frame, then exact.
double best_lag(const Signal& ref, const Signal& out, long p, long from, long to, long* lag, double* level_db) {
  double best = -2;
  for (long l = from; l <= to; ++l) {
    double c = block_corr(ref, out, p, l, 4, nullptr);
    if (c > best) best = c, *lag = l;
  }
  long coarse = *lag;
  best = -2;
  for (long l = coarse - 4; l <= coarse + 4; ++l) {
    double lv = 0, c = block_corr(ref, out, p, l, 1, &lv);
    if (c > best) best = c, *lag = l, *level_db = lv;
  }
  return best;
}

}  // namespace

Match CompareChannel(const std::vector<int16_t>& refS, int refChannels, int refCh, const std::vector<int16_t>& outS,
                     int outCh, double minCorr) {
  const Signal ref{refS, refChannels, refCh}, out{outS, 2, outCh};
  double refEnergy = 0;
  for (long k = 0; k < ref.frames(); ++k) refEnergy += ref.at(k) * ref.at(k);
  const double quiet = 0.05 * refEnergy / double(std::max(1L, ref.frames()));  // mean power a frame
  Match m;
  std::vector<double> corrs;
  double levelSum = 0;
  int sounding = 0, found = 0;
  long lag = 0;
  bool first = true;
  for (long p = 0; p + kBlock <= out.frames(); p += kBlock) {
    double e = 0;
    for (long k = p; k < p + kBlock; ++k) e += out.at(k) * out.at(k);
    if (e / kBlock < quiet) continue;  // pauses carry no alignment
    ++sounding;
    long l = lag;
    double lv = 0;
    // The first block may lag by the codec's delay; later ones only move on
    // through the reference as stretches drop.
    const long from = first ? -kCodecLag : lag - kNearLag;
    double c = best_lag(ref, out, p, from, lag + kNearLag, &l, &lv);
    if (c < minCorr) c = best_lag(ref, out, p, from, lag + kMaxSkip, &l, &lv);
    corrs.push_back(c);
    if (c >= minCorr) {
      ++found;
      levelSum += lv;
      lag = l;
      if (first) m.lag = int(-l), first = false;
    }
  }
  std::sort(corrs.begin(), corrs.end());
  m.corr = corrs.empty() ? 0 : corrs[corrs.size() / 2];
  m.matched = sounding ? double(found) / sounding : 0;
  m.level_db = found ? levelSum / found : 0;
  return m;
}

void ExpectSamplePlayed(const char* name, const std::vector<int16_t>& ref, int refChannels,
                        const std::vector<int16_t>& out, bool raw) {
  const long inFrames = long(ref.size()) / refChannels;
  // A loaded machine may stall the link beyond 100 ms; the flow control then
  // drops a stretch, so the output is found in the sample block by block.
  ASSERT_GE(long(out.size()) / 2, inFrames * 6 / 10) << "most of the sample is played";
  for (int ch = 0; ch < 2; ++ch) {
    Match m = CompareChannel(ref, refChannels, refChannels == 1 ? 0 : ch, out, ch, raw ? 0.9999 : 0.9);
    std::printf("%s channel %d: %.0f%% of the sounding blocks found, median correlation %.4f, lag %d frames, "
                "level %+.2f dB\n",
                name, ch, 100 * m.matched, m.corr, m.lag, m.level_db);
    EXPECT_GE(m.matched, 0.85) << "channel " << ch;
    EXPECT_NEAR(m.level_db, 0, raw ? 0.01 : 1.5) << "channel " << ch;
    // Raw samples travel untouched (the first block found lags by nothing,
    // or leads when the stream began with a dropped stretch); Opus adds its
    // own delay.
    if (raw) EXPECT_LE(m.lag, 0) << "channel " << ch;
    else EXPECT_LT(m.lag, 960) << "channel " << ch;
  }
}
