// The web panel's JSON texts: the unit's state and the history of readings.
#pragma once
#include <array>
#include <cstdint>
#include <string>

struct works;

// The state as the page and station software read it (GET /api/state).
std::string WebStateJson(works* w);
// The values the state text is made of, as it prints them: two equal keys
// make the same text but for a band table edited meanwhile, so a live socket
// makes the text only when the key moved, and at least once a second.
using WebStateKeyRow = std::array<int64_t, 20>;
WebStateKeyRow WebStateKey(works* w);
// The last `seconds` of the history ring as arrays (GET /api/history).
std::string WebHistoryJson(works* w, int seconds);
// Appends s as a JSON string (quotes, escapes, control characters as \u).
void WebJsonString(std::string* out, const char* s, size_t n);
