// Sessions of the web panel: at most kWebSessions, each a 128-bit random id
// from OpenSSL's generator, ended after kWebIdle_ms without a request. Owned
// by the web thread (no lock).
#pragma once
#include <cstdint>
#include <string>

#include "remote/hold_off.h"

constexpr int kWebSessions = 4;
constexpr int64_t kWebIdle_ms = 12LL * 3600 * 1000;

struct WebSession {
  char id[33]{};                                   // lower-case hex, "" free
  int64_t last_ms{0};                              // monotonic ms of its last request
};

struct WebSessions {
  WebSession s[kWebSessions];
  HoldSlot holds[kHoldSlots];                      // wrong pass phrases by address
};

// Opens a session (the one idle longest gives way when all are taken) and
// returns its id; "" when the random generator failed.
std::string WebSessionOpen(WebSessions* t, int64_t now_ms);
// The session of an id (compared in constant time), touched; null when
// unknown or idle too long (then ended).
WebSession* WebSessionFind(WebSessions* t, const std::string& id, int64_t now_ms);
// Ends the session of an id; true when there was one.
bool WebSessionClose(WebSessions* t, const std::string& id);
// Sessions open now.
int WebSessionCount(WebSessions* t, int64_t now_ms);
