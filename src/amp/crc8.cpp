#include "amp/crc8.h"

#include <array>
#include <cctype>

namespace {

// The bit-by-bit register of the check (reflected, polynomial 0x8C) for each
// byte value, so a frame costs one look-up a byte.
constexpr std::array<uint8_t, 256> MakeCrc8Table() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    uint8_t crc = 0, b = static_cast<uint8_t>(v);
    for (int k = 0; k < 8; ++k) {
      crc = ((crc ^ b) & 0x01) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
      b = static_cast<uint8_t>(b >> 1);
    }
    t[static_cast<size_t>(v)] = crc;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kCrc8Table = MakeCrc8Table();

}  // namespace

uint8_t Sys_Crc8Calculation(const void* bytes, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint8_t crc = 0;
  for (size_t i = 0; i < len; ++i) crc = kCrc8Table[crc ^ p[i]];
  return crc;
}

void LinkCheckDigits(const char* msg, size_t len, char out[2]) {
  static const char kHex[] = "0123456789abcdef";
  uint8_t crc = Sys_Crc8Calculation(msg, len);
  out[0] = kHex[crc >> 4];
  out[1] = kHex[crc & 0x0F];
}

int LinkFrameCheckOk(const char* frame, size_t len) {
  if (len < 3) return 0;
  char d[2];
  LinkCheckDigits(frame + 2, len - 2, d);
  // The controller sends upper case: the computed digits are raised, the
  // received ones are taken as they are (lower-case letters never match).
  return frame[0] == static_cast<char>(std::toupper(static_cast<unsigned char>(d[0]))) &&
         frame[1] == static_cast<char>(std::toupper(static_cast<unsigned char>(d[1])));
}
