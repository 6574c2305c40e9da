// The shown key and the memos of shown values, data of the metering group
// (meter/shown_key.h fills them).
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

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
