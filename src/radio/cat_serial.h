// The CAT follower: polls an FT-817 family transceiver for its frequency with
// the five-byte CAT request and keeps the last good frequency in works.
#pragma once
#include <cstdint>
#include <string>

struct works;

constexpr int kCatReplyBytes = 5;
constexpr int kCatTimeout_ms = 1500;               // silence before the request is sent again
constexpr int kCatResend_ms = 1000;                // pause after a time-out
constexpr int kCatReopen_ms = 1000;                // retry period of an unplugged port

// The reply being received: the bytes of one answer to the frequency request.
struct CatRx {
  uint8_t reply[kCatReplyBytes] = {};
  int count = 0;
};

// Thread entry: runs while the CAT follower run character is '1'.
void CatSerial(works* w);
// One step of the follower on its open port (dev names it in the trace): the
// request sent, a byte of the reply taken (or the wait timed out), or the
// complete reply decoded.
void CatSerialStep(works* w, const std::string& dev, CatRx* rx);
// Writes all bytes (short writes retried, a full line waited for at most
// 0.5 s); clears the silence count; returns the last write result.
long writeSerialCatPort(int fd, const uint8_t* bytes, int len, works* w);
// Decodes a complete reply to the frequency request into works->radio.catFreq_hz.
void DecodeCatSerialCmd(works* w, const uint8_t* reply, int count);
// 1 when either nibble of the byte is above 9 (not BCD), else 0.
int VerifyByteFreq(uint8_t b);
// The follower's last decoded frequency, Hz.
uint32_t CatFrequency(works* w);
