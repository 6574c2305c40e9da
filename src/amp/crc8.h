// CRC-8 of the controller protocol and the two check digits of its frames.
#pragma once
#include <cstddef>
#include <cstdint>

// Dallas/Maxim 1-Wire CRC-8 (reflected 0x8C, initial 0, no final inversion).
uint8_t Sys_Crc8Calculation(const void* bytes, size_t len);
// Two lower-case hexadecimal check digits of a message (';' included) into out[0..1].
void LinkCheckDigits(const char* msg, size_t len, char out[2]);
// 1 when a received frame's first two characters carry the upper-case check
// digits of the body after them; frames of fewer than three characters fail.
int LinkFrameCheckOk(const char* frame, size_t len);
