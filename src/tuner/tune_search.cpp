#include "tuner/tune_search.h"

#include "tuner/tune_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <coroutine>
#include <exception>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr double kSpentSwr = 1e9;  // what a setting "reads" once the readings are spent
constexpr int kRelayMax = 511;
constexpr int kRepeatReserve = 8;   // readings kept back for the repeats at the end
// Nominal relay steps: the ladder along resonance is placed with them.
constexpr double kStepUh = 0.04, kStepPf = 5.0;

int Key(const TuneSetting& s) { return (s.net << 20) | (s.L << 10) | s.C; }

// Shared by every frame of one search: the setting asked for, the reading
// handed back, the coroutine to resume with it, and the readings taken.
struct SearchIo {
  TuneSetting want;
  double got = 0;
  std::coroutine_handle<> leaf;
  int left = 0;                                  // readings still allowed
  std::map<int, std::vector<double>> seen;       // readings of each setting
};

// A step of the search that returns a T; awaited by its caller.
template <class T>
struct Task {
  struct promise_type {
    T value{};
    std::coroutine_handle<> cont;
    SearchIo* io = nullptr;
    Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        return h.promise().cont ? h.promise().cont : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_value(T v) { value = std::move(v); }
    void unhandled_exception() { std::terminate(); }
  };
  explicit Task(std::coroutine_handle<promise_type> h) : h(h) {}
  Task(Task&& o) noexcept : h(std::exchange(o.h, {})) {}
  Task(const Task&) = delete;
  ~Task() {
    if (h) h.destroy();
  }
  bool await_ready() { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) {
    h.promise().cont = parent;
    h.promise().io = parent.promise().io;
    return h;
  }
  T await_resume() { return h.promise().value; }
  std::coroutine_handle<promise_type> h;
};

// co_await Read{s}: the SWR of setting s (its first reading when already
// taken, unless fresh is set; kSpentSwr once the readings are spent).
struct Read {
  TuneSetting s;
  bool fresh = false;
  SearchIo* io = nullptr;
  double cached = 0;
  bool await_ready() { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> me) {
    io = me.promise().io;
    s.L = std::clamp(s.L, 0, kRelayMax);
    s.C = std::clamp(s.C, 0, kRelayMax);
    auto it = io->seen.find(Key(s));
    if (!fresh && it != io->seen.end()) {
      cached = it->second.front();
      return false;
    }
    if (io->left <= 0) {
      cached = kSpentSwr;
      return false;
    }
    --io->left;
    io->want = s;
    io->leaf = me;
    cached = -1;
    return true;
  }
  double await_resume() {
    if (cached >= 0) return cached;
    io->seen[Key(s)].push_back(io->got);
    return io->got;
  }
};

struct Pt {
  TuneSetting s;
  double swr = kSpentSwr;
};

int Clamp(int v) { return std::clamp(v, 0, kRelayMax); }

// Moves one element (L when onL, else C) of a setting to the lowest SWR
// along it: steps of s either way, kept while they gain, halved when
// neither side does, down to 1.
Task<Pt> Line(TuneSetting at, bool onL, int step) {
  Pt best{at, co_await Read{at}};
  int s = std::max(step, 1), lastDir = 0;
  while (s >= 1) {
    Pt side[2];
    int n = 0;
    for (int dir : {+1, -1}) {
      if (lastDir != 0 && dir != lastDir) continue;  // keep going the way that gained
      TuneSetting t = best.s;
      int& v = onL ? t.L : t.C;
      const int nv = Clamp(v + dir * s);
      if (nv == v) continue;
      v = nv;
      side[n++] = Pt{t, co_await Read{t}};
    }
    const Pt* low = nullptr;
    for (int i = 0; i < n; ++i)
      if (side[i].swr < best.swr && (!low || side[i].swr < low->swr)) low = &side[i];
    if (low) {
      const int before = onL ? best.s.L : best.s.C, after = onL ? low->s.L : low->s.C;
      lastDir = after > before ? 1 : -1;
      best = *low;
      s = std::min(s * 2, 128);
    } else if (lastDir != 0) {
      lastDir = 0;  // the way it went stopped gaining: look both ways again
    } else {
      s /= 2;
    }
  }
  co_return best;
}

// The valley of one configuration: the outer element stepped like Line,
// each of its values with the inner element at its best (one minimum on
// each such slice), warm-started from the neighbour's.
// fine: from a setting close to the best, outer and inner steps start small.
Task<Pt> Valley(TuneSetting at, bool outerL, bool fine = false) {
  std::map<int, Pt> slice;  // best of each outer value
  auto inner0 = [&](int v) { return fine ? 1 : std::max(2, v / 6); };
  int x = outerL ? at.L : at.C;
  Pt best;
  {
    Pt p = co_await Line(at, !outerL, inner0(outerL ? at.C : at.L));
    slice[x] = p;
    best = p;
  }
  int s = fine ? 1 : std::max(2, x / 4), lastDir = 0;
  while (s >= 1) {
    Pt side[2];
    int n = 0;
    for (int dir : {+1, -1}) {
      if (lastDir != 0 && dir != lastDir) continue;
      const int nx = Clamp(x + dir * s);
      if (nx == x) continue;
      auto it = slice.find(nx);
      if (it == slice.end()) {
        TuneSetting t = best.s;
        (outerL ? t.L : t.C) = nx;
        Pt p = co_await Line(t, !outerL, inner0(outerL ? t.C : t.L));
        it = slice.emplace(nx, p).first;
      }
      side[n++] = it->second;
    }
    const Pt* low = nullptr;
    for (int i = 0; i < n; ++i)
      if (side[i].swr < best.swr && (!low || side[i].swr < low->swr)) low = &side[i];
    if (low) {
      const int nx = outerL ? low->s.L : low->s.C;
      lastDir = nx > x ? 1 : -1;
      x = nx;
      best = *low;
      s = std::min(s * 2, 128);
    } else if (lastDir != 0) {
      lastDir = 0;
    } else {
      s /= 2;
    }
  }
  co_return best;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? kSpentSwr : sum / double(v.size());
}

TuneSetting FromKey(int k) { return TuneSetting{k >> 20, (k >> 10) & 1023, k & 1023}; }

Task<Pt> Search(TuneSearchStart st, SearchIo* io) {
  const int all = io->left;
  io->left = std::max(0, all - kRepeatReserve);
  Pt best{st.best, st.bestSwr};
  auto take = [&best](const Pt& p) {
    if (p.swr < best.swr) best = p;
  };
  // Ladder: series coil alone, shunt capacitor alone, and both along
  // resonance, in both configurations; the by-pass once.
  static const int kLadder[] = {1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, 90, 128, 181, 256, 362, 511};
  Pt bestNet[3];
  auto note = [&](const Pt& p) {
    take(p);
    if (p.s.net == 1 || p.s.net == 2)
      if (p.swr < bestNet[p.s.net].swr) bestNet[p.s.net] = p;
  };
  {
    TuneSetting b{3, 0, 0};
    take(Pt{b, co_await Read{b}});
  }
  const double w = 2 * std::numbers::pi * st.f_hz;
  for (int v : kLadder) {
    TuneSetting a{1, v, 0}, b{2, 0, v};
    note(Pt{a, co_await Read{a}});
    note(Pt{b, co_await Read{b}});
    if (w > 0) {
      const double c = 1e12 / (w * w * v * kStepUh * 1e-6) / kStepPf;
      if (c >= 1 && c <= kRelayMax) {
        for (int net : {1, 2}) {
          TuneSetting r{net, v, int(std::lround(c))};
          note(Pt{r, co_await Read{r}});
        }
      }
    }
  }
  if (st.best.net == 1 || st.best.net == 2) note(Pt{st.best, st.bestSwr});
  // The valley of each configuration, the more promising first.
  int order[2] = {1, 2};
  if (bestNet[2].swr < bestNet[1].swr) std::swap(order[0], order[1]);
  for (int net : order) {
    if (bestNet[net].swr >= kSpentSwr) continue;
    take(co_await Valley(bestNet[net].s, net == 1));
  }
  // Local search round the best, element by element, until it holds.
  for (int round = 0; round < 3 && best.s.net != 3; ++round) {
    const TuneSetting before = best.s;
    take(co_await Line(best.s, true, 2));
    take(co_await Line(best.s, false, 2));
    if (Key(before) == Key(best.s)) break;
  }
  // Repeat readings of the best few settings beat the noise of one reading.
  io->left += all - std::max(0, all - kRepeatReserve);
  std::vector<std::pair<double, int>> ranked;
  for (const auto& [k, v] : io->seen) ranked.push_back({v.front(), k});
  std::sort(ranked.begin(), ranked.end());
  if (ranked.size() > 3) ranked.resize(3);
  for (int rep = 0; rep < 2; ++rep)
    for (const auto& [swr, k] : ranked) co_await Read{FromKey(k), true};
  Pt chosen = best;
  double chosenMean = kSpentSwr;
  for (const auto& [swr, k] : ranked) {
    const double m = Mean(io->seen[k]);
    if (m < chosenMean) chosenMean = m, chosen = Pt{FromKey(k), m};
  }
  if (chosenMean >= kSpentSwr) chosen = best;
  co_return chosen;
}

// Probes scaled to the frequency: series coil alone and shunt capacitor
// alone at three reactances, and one of each network near a 50 ohm match.
std::vector<TuneSetting> Probes(double f) {
  std::vector<TuneSetting> p{{3, 0, 0}};
  const double w = 2 * std::numbers::pi * std::max(f, 1e5);
  auto lOf = [&](double x) { return Clamp(std::max(1, int(std::lround(x / (w * kStepUh * 1e-6))))); };
  auto cOf = [&](double x) { return Clamp(std::max(1, int(std::lround(1.0 / (w * x * kStepPf * 1e-12))))); };
  for (double x : {25.0, 100.0, 400.0}) {
    p.push_back({1, lOf(x), 0});
    p.push_back({2, 0, cOf(x)});
  }
  p.push_back({1, lOf(50), cOf(50)});
  p.push_back({2, lOf(50), cOf(50)});
  return p;
}

std::vector<TuneFitReading> FitReadings(const SearchIo& io) {
  std::vector<TuneFitReading> rd;
  for (const auto& [k, v] : io.seen) rd.push_back({FromKey(k), Mean(v)});
  return rd;
}

constexpr int kFastPredictions = 5;  // settings read on the fit's word before the local search
constexpr double kFitGood = 0.25;    // residual (log SWR) of a fit that explains the readings

Task<Pt> Fast(TuneSearchStart st, SearchIo* io) {
  Pt best;
  auto take = [&best](const Pt& p) {
    if (p.swr < best.swr) best = p;
  };
  for (const TuneSetting& s : Probes(st.f_hz)) take(Pt{s, co_await Read{s}});
  TuneFit fit;
  bool fitted = false;
  for (int i = 0; i < kFastPredictions; ++i) {
    fit = TuneFitLoad(FitReadings(*io), st.f_hz, fitted ? &fit : nullptr);
    fitted = true;
    double predicted = 0;
    const TuneSetting s = TunePredictBest(st.f_hz, fit.z, &predicted);
    if (io->seen.count(Key(s))) break;  // the fit points where it has read already
    take(Pt{s, co_await Read{s}});
  }
  fit = TuneFitLoad(FitReadings(*io), st.f_hz, &fit);
  if (fit.rms > kFitGood && best.swr > 1.5) {
    // The readings do not fit the nominal network: the wide search instead.
    TuneSearchStart wide = st;
    wide.best = best.s, wide.bestSwr = best.swr;
    take(co_await Search(wide, io));
    co_return best;
  }
  const int all = io->left;
  io->left = std::max(0, all - 2);
  for (int round = 0; round < 3 && best.s.net != 3; ++round) {
    const TuneSetting before = best.s;
    take(co_await Valley(best.s, best.s.net == 1, true));
    if (Key(before) == Key(best.s)) break;
  }
  io->left += std::min(all, 2);
  double promised = 0;
  TunePredictBest(st.f_hz, fit.z, &promised);
  if (best.swr > 1.5 && best.swr > 1.3 * promised + 0.3) {
    // The fit promised much better than the readings give: search wide.
    TuneSearchStart wide = st;
    wide.best = best.s, wide.bestSwr = best.swr;
    take(co_await Search(wide, io));
    co_return best;
  }
  // One more reading of the best two picks the better on the mean.
  std::vector<std::pair<double, int>> ranked;
  for (const auto& [k, v] : io->seen) ranked.push_back({v.front(), k});
  std::sort(ranked.begin(), ranked.end());
  if (ranked.size() > 2) ranked.resize(2);
  for (const auto& [swr, k] : ranked) co_await Read{FromKey(k), true};
  Pt chosen = best;
  double low = kSpentSwr;
  for (const auto& [swr, k] : ranked) {
    const double m = Mean(io->seen[k]);
    if (m < low) low = m, chosen = Pt{FromKey(k), m};
  }
  co_return low < kSpentSwr ? chosen : best;
}

Task<Pt> Begin(TuneSearchStart st, SearchIo* io) {
  if (st.fast) co_return co_await Fast(st, io);
  co_return co_await Search(st, io);
}

}  // namespace

struct TuneSearchRun {
  SearchIo io;
  Task<Pt> root;
  explicit TuneSearchRun(const TuneSearchStart& st) : root(Begin(st, &io)) {
    root.h.promise().io = &io;
  }
};

TuneSearchRun* TuneSearchBegin(const TuneSearchStart& start) {
  auto* s = new TuneSearchRun(start);
  s->io.left = std::max(start.readings, 0);
  s->root.h.resume();
  return s;
}

void TuneSearchDrop(TuneSearchRun* s) { delete s; }

bool TuneSearchWants(const TuneSearchRun* s, TuneSetting* next) {
  if (!s || s->root.h.done()) return false;
  *next = s->io.want;
  return true;
}

void TuneSearchGive(TuneSearchRun* s, double swr) {
  if (!s || s->root.h.done() || !s->io.leaf) return;
  s->io.got = swr;
  std::coroutine_handle<> h = std::exchange(s->io.leaf, {});
  h.resume();
}

TuneSetting TuneSearchResult(const TuneSearchRun* s, double* swr) {
  const Pt& p = s->root.h.promise().value;
  if (swr) *swr = p.swr;
  return p.s;
}
