// What the work screen shows, as a short row of numbers: every value its
// frame is drawn from, and the change counts of the records it reads under
// their locks (labels, errors, notices, keys). Two equal keys draw the same
// frame, so the refresh loop composes only when the key moved.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

struct works;

struct ShownKey {
  static constexpr int kMax = 96;
  uint64_t v[kMax]{};
  int n{0};

  // Appends a value: a number as it is, a real number by its bits.
  template <class T>
  void add(T x) {
    uint64_t u;
    if constexpr (std::is_floating_point_v<T>) {
      const double d = double(x);
      std::memcpy(&u, &d, sizeof u);
    } else {
      u = uint64_t(x);
    }
    if (n < kMax) v[n++] = u;
  }
  bool operator==(const ShownKey& o) const { return n == o.n && std::memcmp(v, o.v, sizeof(uint64_t) * size_t(n)) == 0; }
};

// A value as the screen shows it (its text, a needle's end pixel), worked out
// again only when the value changed: a reading that moves below what is shown
// (a smoothed temperature's last digits, a peak hold's slow fall) leaves the
// key as it is. Refresh loop only.
struct ShownMemo {
  uint64_t bits{~0ull};  // the value last worked out, by its bits
  uint64_t shown{0};     // what it shows: a hash of its text, or a needle's end
};
struct ShownMemos {
  ShownMemo temp[2];     // the two temperatures' texts
  ShownMemo peakTip[2];  // the two peak needles' ends
};

// Fills the key of the screen as it stands now (monotonic clock now_ms).
// false when the screen shows more than a key holds: the link-error screen,
// the menu list and its editor (settings of every kind), the pages (tables,
// information) and the spectrum plot; such a screen is composed every pass.
bool ShownKeyTake(works* w, int64_t now_ms, ShownKey* key);
