// The tuning steps in process against the emulated tuner's model: the wide
// search leaves the sweeps as they were where they reach the target, finds
// the exhaustive optimum where they do not, and a transmitter that stops
// pauses the run. Also the bench's loads-file reader.
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "amp/commands.h"
#include "ctrl_model.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "tune_loads.h"
#include "tuner/autotune.h"
#include "tuner/tune_fit.h"
#include "tuner/tune_memory.h"

namespace {

double SwrOf(uint32_t word, double f, std::complex<double> z) {
  zjsim::CtrlTunerParams p;
  return zjsim::ctrlm_swr(zjsim::ctrlm_gamma(zjsim::ctrlm_tuner_zin(p, word, f, z), p.z0_ohm));
}

double Optimum(double f, std::complex<double> z) {
  double best = SwrOf(zjsim::kTuneModeBypass, f, z);
  for (uint32_t mode : {zjsim::kTuneModeCL, zjsim::kTuneModeLC})
    for (int c = 0; c < 512; ++c)
      for (int l = 0; l < 512; ++l) best = std::min(best, SwrOf(zjsim::ctrlm_word(c, l, mode), f, z));
  return best;
}

struct TuneRun {
  std::vector<uint32_t> words;  // word in force at each counted reading
  std::vector<float> swrs;
  uint32_t end = 0;
  int readings = 0;
  uint64_t slot = 0;            // memory slot of the frequency afterwards
};

// A whole run; noRfFrom..noRfFrom+noRfFor replies (counted from the first
// status reply) carry no RF.
TuneRun Tune(uint8_t search, double f, std::complex<double> z, double target, int noRfFrom = -1, int noRfFor = 0) {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  plat_settings().tune_search = search;
  w->amp.freq_hz = uint32_t(f);
  w->tables.bank = 1;
  w->amp.selAntenna = 0;
  w->tuner.swrTarget = target;
  w->tuner.tuneWord = zjsim::kTuneModeBypass;
  w->meter.transmitFlag = 1;
  TuningRunReset(w);
  w->tuner.tuneStatus = 1;
  TuneRun r;
  for (int reply = 0; w->tuner.tuneStatus.load() != 0 && reply < 5000; ++reply) {
    const bool noRf = reply >= noRfFrom && reply < noRfFrom + noRfFor;
    const uint32_t word = w->tuner.tuneWord.load();
    w->amp.swr = noRf ? 0.0 : SwrOf(word, f, z);
    w->amp.pFwd_w = noRf ? 0.0 : 20.0;
    w->amp.statusB = noRf ? 0 : 1;
    const int before = w->tuner.run.cnttune.load();
    TuneTask(w);
    if (w->tuner.run.cnttune.load() > before || w->tuner.tuneStatus.load() == 0) {
      r.words.push_back(word);
      r.swrs.push_back(float(w->amp.swr.load()));
    }
    CmdRingClear(w);
  }
  r.end = w->tuner.tuneWord.load();
  r.readings = int(r.words.size());
  const int idx = AtuIdxSearch(uint32_t(f), nullptr, nullptr, nullptr, nullptr);
  r.slot = w->tuner.mem.slot[0][idx].load();
  plat_settings().tune_search = 1;
  return r;
}

struct LoadCase {
  double f, r, x;
};

// Where the sweeps reach the target, the run is the same reading for
// reading and stores the same memory, with the wide search on or off.
TEST(WideSearch, LeavesTheSweepsAsTheyAreWhereTheyReachTheTarget) {
  const LoadCase cases[] = {{7.1e6, 12.5, 20}, {14.2e6, 25, 0}, {3.6e6, 30, -40}, {21.2e6, 100, 0},
                            {3.6e6, 200, 0}, {10.12e6, 12.5, 0}, {7.05e6, 80, 120}, {14.1e6, 20, -60}};
  int reached = 0;
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.f);
    const TuneRun described = Tune(0, c.f, {c.r, c.x}, 2.0);
    if (described.swrs.empty() || described.swrs.back() >= 2.0) continue;  // this one needs the search
    ++reached;
    const TuneRun sequence = Tune(1, c.f, {c.r, c.x}, 2.0);
    EXPECT_EQ(sequence.words, described.words);
    EXPECT_EQ(sequence.swrs, described.swrs);
    EXPECT_EQ(sequence.end, described.end);
    EXPECT_EQ(sequence.slot, described.slot);
    EXPECT_NE(sequence.slot, 0u) << "the tune was stored";
  }
  EXPECT_GE(reached, 3) << "the cases must be ones the sweeps tune";
}

// Loads on which the sweeps stop far from what the relays can reach.
TEST(WideSearch, EndsAtTheRelaysOptimumWhereTheSweepsStopShort) {
  const LoadCase cases[] = {{7.05e6, 5, 0}, {14.05e6, 10, 150}, {14.3e6, 350, 700}, {14.05e6, 2700, 4037}};
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.r);
    const double opt = Optimum(c.f, {c.r, c.x});
    const TuneRun described = Tune(0, c.f, {c.r, c.x}, 0.0);
    const TuneRun sequence = Tune(1, c.f, {c.r, c.x}, 0.0);
    EXPECT_GT(SwrOf(described.end, c.f, {c.r, c.x}), opt + 0.1) << "the sweeps alone stop short here";
    EXPECT_LE(SwrOf(sequence.end, c.f, {c.r, c.x}), opt + 0.1);
    EXPECT_LE(sequence.readings, SWRTimeoutCICLI[0]) << "within the reading limit";
    EXPECT_NE(sequence.slot, 0u);
  }
}

// The transmitter stops for 30 replies in the middle of the run: no step,
// no reading counted; back on, the run goes on where it was.
TEST(WideSearch, ARunWithoutRfPausesAndGoesOnWhereItWas) {
  for (uint8_t search : {uint8_t(0), uint8_t(1)}) {
    for (int from : {10, 80}) {
      SCOPED_TRACE(int(search) * 1000 + from);
      const TuneRun straight = Tune(search, 14.05e6, {10, 150}, 0.0);
      const TuneRun paused = Tune(search, 14.05e6, {10, 150}, 0.0, from, 30);
      EXPECT_EQ(paused.words, straight.words);
      EXPECT_EQ(paused.end, straight.end);
    }
  }
}

TEST(WideSearch, AnLSweepReadingOnlyTheCapEndsAtOnce) {
  // A short through a lossless path reads the cap on every setting of the
  // first sweep; the sweeps alone spend the limit on it.
  const TuneRun described = Tune(0, 7.1e6, {0.01, 0}, 0.0);
  const TuneRun sequence = Tune(1, 7.1e6, {0.01, 0}, 0.0);
  ASSERT_GE(described.readings, 128) << "the sweep runs L up to 508";
  for (int i = 0; i <= kTuneCapSweepEnd; ++i) ASSERT_GE(described.swrs[size_t(i)], kTuneCapSwr);
  ASSERT_GT(sequence.readings, kTuneCapSweepEnd);
  const std::vector<uint32_t> head(sequence.words.begin(), sequence.words.begin() + kTuneCapSweepEnd);
  EXPECT_EQ(head, std::vector<uint32_t>(described.words.begin(), described.words.begin() + kTuneCapSweepEnd));
  EXPECT_NE(sequence.words[kTuneCapSweepEnd], described.words[kTuneCapSweepEnd])
      << "the sweep stopped once it had read only the cap";
}

// The fast search: a few probes, the fit's prediction and a short walk
// reach the optimum in a few dozen readings, on low, high and reactive loads.
TEST(FastSearch, ReachesTheOptimumInFewReadings) {
  const LoadCase cases[] = {{7.05e6, 5, 0}, {14.05e6, 10, 150}, {3.7e6, 1000, 0}, {14.3e6, 350, 700}, {28.5e6, 2990, 3774}};
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.r);
    const double opt = Optimum(c.f, {c.r, c.x});
    const TuneRun fast = Tune(2, c.f, {c.r, c.x}, 0.0);
    EXPECT_LE(SwrOf(fast.end, c.f, {c.r, c.x}), opt + 0.1);
    EXPECT_LE(fast.readings, 60);
    EXPECT_NE(fast.slot, 0u);
    // With a target it stops at the first reading under it.
    const TuneRun quick = Tune(2, c.f, {c.r, c.x}, 1.5);
    EXPECT_LT(quick.swrs.back(), 1.5);
    EXPECT_LE(quick.readings, 20);
  }
}

// The fit finds the load behind readings through the nominal network, and a
// reading at the cap only says "at least the cap".
TEST(FastSearch, TheFitRecoversTheLoad) {
  const double f = 14.05e6;
  const std::complex<double> z(350, 700);
  std::vector<TuneFitReading> rd;
  for (TuneSetting s : {TuneSetting{3, 0, 0}, TuneSetting{1, 40, 0}, TuneSetting{2, 0, 60}, TuneSetting{1, 90, 20},
                        TuneSetting{2, 30, 90}, TuneSetting{1, 10, 150}})
    rd.push_back({s, TuneNominalSwr(s, f, z)});
  TuneFit fit = TuneFitLoad(rd, f, nullptr);
  EXPECT_LT(fit.rms, 0.01);
  double predicted = 0;
  const TuneSetting best = TunePredictBest(f, fit.z, &predicted);
  EXPECT_LT(TuneNominalSwr(best, f, z), 1.2) << "the prediction is good for the real load";
  // A reading at the cap where the model reads higher does not count against it.
  rd.push_back({TuneSetting{1, 0, 0}, 100.0});
  const double capped = TuneNominalSwr(TuneSetting{1, 0, 0}, f, fit.z);
  TuneFit again = TuneFitLoad(rd, f, &fit);
  if (capped >= kTuneReadCap) {
    EXPECT_LT(again.rms, 0.01);
  }
}

TEST(FastSearch, TheSettingNamesTheSearch) {
  PlatSettings& ps = plat_settings();
  EXPECT_TRUE(plat_settings_apply("tune_search", "fast"));
  EXPECT_EQ(ps.tune_search, 2);
  EXPECT_TRUE(plat_settings_apply("tune_search", "described"));
  EXPECT_EQ(ps.tune_search, 0);
  EXPECT_FALSE(plat_settings_apply("tune_search", "quick"));
  EXPECT_EQ(ps.tune_search, 0);
  EXPECT_TRUE(plat_settings_apply("tune_search", "sequence"));
  EXPECT_EQ(ps.tune_search, 1);
}

struct ParseCase {
  const char* text;
  bool ok;
  size_t loads;
  const char* error;  // part of the message when not ok
};

TEST(TuneLoads, ReadsLoadsAndNamesTheFirstBadLine) {
  const ParseCase cases[] = {
      {"# comment only\n\n", true, 0, ""},
      {"R 5,7.05,5,0\n10+j150 20m , 14.05 , 10 , 150 # trailing\n", true, 2, ""},
      {"a,1.8,5,0\r\nb,50,3000,-1000\r\n", true, 2, ""},
      {"a,7,5\n", false, 0, "line 1"},
      {"ok,7,5,0\nbad,7,5,0,9\n", false, 1, "line 2"},
      {",7,5,0\n", false, 0, "no name"},
      {"a,0,5,0\n", false, 0, "frequency"},
      {"a,7,-1,0\n", false, 0, "resistance"},
      {"a,7,5,x\n", false, 0, "reactance"},
      {"a,7,nan,0\n", false, 0, "resistance"},
      {"a,7,5,\n", false, 0, "reactance"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<zjsim::TuneLoad> loads;
    std::string err;
    EXPECT_EQ(zjsim::parse_tune_loads(c.text, &loads, &err), c.ok) << err;
    EXPECT_EQ(loads.size(), c.loads);
    if (!c.ok) {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
  std::vector<zjsim::TuneLoad> loads;
  std::string err;
  ASSERT_TRUE(zjsim::parse_tune_loads("10+j150 20m , 14.05 , 10 , 150\n", &loads, &err));
  EXPECT_EQ(loads[0].name, "10+j150 20m");
  EXPECT_DOUBLE_EQ(loads[0].f_hz, 14.05e6);
  EXPECT_DOUBLE_EQ(loads[0].x_ohm, 150);
  EXPECT_FALSE(zjsim::read_tune_loads("/nonexistent/loads.csv", &loads, &err));
}

}  // namespace
