// The audio bridge between two units over a socket pair, each on an
// emulated sound card that keeps real time: the delay added from the moment
// a captured audio frame is complete on the card to the moment the other
// unit has written it to its playback device (median and worst), the
// frames then queued on the playback device, and the processor time per
// second of audio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_relay.h"
#include "bench_sandbox.h"
#include "setup/init.h"
#include "setup/setup.h"
#include "core/startup.h"
#include "cpu_time.h"
#include "platform/log.h"
#include "state/radio_state.h"
#include "remote/audio.h"
#include "sound_card.h"

namespace {

constexpr int kAudioSeconds = 4;

// A unit's context as start-up makes it, on the cards of its letter.
struct BenchUnit {
  BenchUnit(char letter, int frames, int bitrate) : w(std::make_unique<works>()) {
    for (auto& c : setup) c = 0;
    w->Kelosetup = setup;
    w->remote.wsServerMut = &wsServerMut;
    w->remote.wsSendMut = &wsSendMut;
    w->serMut = &serMut;
    w->params = &params;
    InitGlobalVar(w.get());
    InstallUnitOps(w.get());
    SetSetupText(w.get(), SP_AudioIn, 20, std::string("zjcap") + letter);
    SetSetupText(w.get(), SP_AudioOut, 20, std::string("zjplay") + letter);
    SetSetupText(w.get(), SP_InChannels, 2, "2");
    w->remote.frameLen = frames;
    w->remote.opusBitrate = bitrate;
    CreateOpusCoders(w.get());
    w->remote.audio.presentOverride = 1;
    w->remote.connected = 1;
  }
  ~BenchUnit() { DestroyOpusCoders(w.get()); }
  std::unique_ptr<works> w;
  std::atomic<char> setup[kSetupSize];
  std::mutex wsServerMut, wsSendMut, serMut;
  TransceiverParams params{};
};

// Speech-like test signal: two tones under a syllable-rate envelope, with noise.
std::vector<int16_t> Signal(int seconds) {
  std::vector<int16_t> s(size_t(48000) * seconds * 2);
  uint32_t seed = 1;
  for (size_t k = 0; k < s.size() / 2; ++k) {
    double t = double(k) / 48000;
    double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    seed = seed * 1664525u + 1013904223u;
    double noise = (double(seed >> 16) / 65536.0 - 0.5) * 2000;
    double v = env * (6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1250 * t)) + noise;
    s[2 * k] = s[2 * k + 1] = int16_t(v);
  }
  return s;
}

int64_t MonoNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void BM_AudioCaptureToPlaybackWrite(benchmark::State& state) {
  const int frames = int(state.range(0));
  const int bitrate = int(state.range(1));
  zlog_quiet_trace(true);
  char pattern[] = "/tmp/zj-audiobench.XXXXXX";
  std::string root;
  if (!BenchSandbox(pattern, &root)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = root + "/snd";
  sound_card_setup(dir);
  {
    std::vector<int16_t> s = Signal(kAudioSeconds);
    std::ofstream(dir + "/inA.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
  }
  std::vector<double> delay_ms, queued_ms;
  double cpu_s = 0;
  for (auto _ : state) {
    BenchUnit a('A', frames, bitrate), b('B', frames, bitrate);
    SetSetupFlag(a.w.get(), SP_EnableRead, '1');
    SetSetupFlag(b.w.get(), SP_EnableWrite, '1');
    const long want = long(kAudioSeconds) * 48000 / frames;
    std::vector<int64_t> written(size_t(want) + 16, 0);
    std::vector<long> queued(size_t(want) + 16, 0);
    AudioRelay relay;
    relay.afterEach = [&](const uint8_t*, int) {
      long i = relay.messages.load() - 1;
      if (i < 0 || i >= long(written.size())) return;
      written[size_t(i)] = MonoNs();
      queued[size_t(i)] = std::max(0L, PlaybackQueued(b.w.get()));
    };
    audio_relay_start(&relay, a.w.get(), b.w.get(), true);
    std::thread play(th_scrivi, b.w.get());
    while (b.w->remote.audio.playReady.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Ready, then prepared at once (already connected): let it settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu0 = ProcessCpu_s();
    std::thread capture(th_leggi, a.w.get());
    while (relay.messages.load() < want) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cpu_s += ProcessCpu_s() - cpu0;
    SetSetupFlag(a.w.get(), SP_EnableRead, '0');
    capture.join();
    b.w->remote.connected = 0;
    AudioConnectionChanged(b.w.get());
    SetSetupFlag(b.w.get(), SP_EnableWrite, '0');
    play.join();
    a.w->remote.sockFD = -1;
    audio_relay_stop(&relay);

    const int64_t start_ns = sound_card_start_ns(dir, 'A', true);
    for (long i = 0; i < want; ++i) {
      if (!written[size_t(i)]) continue;
      int64_t complete_ns = start_ns + int64_t(i + 1) * frames * 1000000000 / 48000;
      delay_ms.push_back(double(written[size_t(i)] - complete_ns) / 1e6);
      queued_ms.push_back(double(queued[size_t(i)]) / 48.0);
    }
  }
  std::vector<double> sorted = delay_ms;
  std::sort(sorted.begin(), sorted.end());
  state.counters["delay_median_ms"] = BenchMedian(delay_ms);
  state.counters["delay_p99_ms"] = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
  state.counters["delay_worst_ms"] = sorted.empty() ? 0 : sorted.back();
  state.counters["queued_median_ms"] = BenchMedian(queued_ms);
  state.counters["cpu_ms_per_audio_s"] = cpu_s * 1000 / (double(kAudioSeconds) * double(state.iterations()));
  state.counters["frame_ms"] = frames / 48.0;
  std::filesystem::remove_all(root);
}

}  // namespace

// Frame length F and Opus bitrate (0 raw).
BENCHMARK(BM_AudioCaptureToPlaybackWrite)
    ->ArgNames({"F", "bitrate"})
    ->Args({240, 0})
    ->Args({480, 0})
    ->Args({240, 64000})
    ->Args({480, 64000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
