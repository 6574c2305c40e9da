#include "amp/crc8.h"

#include <cctype>

uint8_t Sys_Crc8Calculation(const void* bytes, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint8_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t b = p[i];
    for (int k = 0; k < 8; ++k) {
      if ((crc ^ b) & 0x01)
        crc = static_cast<uint8_t>((crc >> 1) ^ 0x8C);
      else
        crc = static_cast<uint8_t>(crc >> 1);
      b = static_cast<uint8_t>(b >> 1);
    }
  }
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
