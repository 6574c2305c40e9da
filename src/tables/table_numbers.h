// Numbers of a table row read in order, as the table files have always been
// read: the first field that does not parse ends the row, and it and every
// later field read as 0.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>

struct NumberCursor {
  const char* p;
  bool ok = true;
  int read = 0;  // fields parsed so far

  // A frequency: decimal, 0x hexadecimal or leading-0 octal; never negative.
  uint32_t Unsigned() {
    if (!ok) return 0;
    char* e = nullptr;
    long long v = std::strtoll(p, &e, 0);
    if (e == p) return Fail();
    Took(e);
    if (v < 0) return 0;
    return v > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(v);
  }
  // A decimal floating-point number; one that is not finite or lies beyond
  // 3.0e38 reads as 0. The bound holds for the value as stored: a number
  // just under it can round up past it, and written out and read again it
  // would then read as 0.
  float Real() {
    if (!ok) return 0;
    char* e = nullptr;
    double v = std::strtod(p, &e);
    if (e == p) return Fail();
    Took(e);
    const float f = std::isfinite(v) && std::fabs(v) < 3.0e38 ? float(v) : 0.0f;
    return std::fabs(f) < 3.0e38f ? f : 0.0f;
  }
  // A decimal integer, held to 32 bits.
  int32_t Int() {
    if (!ok) return 0;
    char* e = nullptr;
    long long v = std::strtoll(p, &e, 10);
    if (e == p) return Fail();
    Took(e);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return int32_t(v);
  }

 private:
  void Took(char* e) {
    p = e;
    ++read;
  }
  int Fail() {
    ok = false;
    return 0;
  }
};
