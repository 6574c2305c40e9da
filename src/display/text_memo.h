// A panel text formatted from numbers, kept with its format and the bits of
// the numbers it was made from. The panel at rest formats the same values a
// hundred times a second; with a memo each repeat costs a compare instead of
// a printf. The text is exactly what snprintf gives for those values: equal
// bits give equal text (0.0 and -0.0 differ, so do two NaNs of other bits).
#pragma once
#include <bit>
#include <cstdint>
#include <cstdio>
#include <type_traits>

template <size_t N = 96>
struct TextMemo {
  const char* fmt = nullptr;  // the format the text was made with (nullptr: none yet)
  uint64_t key[4] = {};       // the numbers' bits
  char text[N] = {};
};

namespace text_memo_detail {
template <typename T>
uint64_t Bits(T v) {
  static_assert(std::is_arithmetic_v<T>, "only numbers are kept: a text's content may change behind its pointer");
  if constexpr (std::is_floating_point_v<T>) return std::bit_cast<uint64_t>(double(v));
  else return uint64_t(int64_t(v));
}
}  // namespace text_memo_detail

// The text of fmt with args, formatted only when the format or a number
// differs from the memo's last one.
template <size_t N, typename... A>
const char* MemoFormat(TextMemo<N>& m, const char* fmt, A... args) {
  static_assert(sizeof...(A) >= 1 && sizeof...(A) <= 4, "one to four numbers");
  const uint64_t key[sizeof...(A)] = {text_memo_detail::Bits(args)...};
  bool same = m.fmt == fmt;
  for (size_t i = 0; same && i < sizeof...(A); ++i) same = m.key[i] == key[i];
  if (same) return m.text;
  std::snprintf(m.text, N, fmt, args...);
  m.fmt = fmt;
  for (size_t i = 0; i < sizeof...(A); ++i) m.key[i] = key[i];
  return m.text;
}
