// The web panel's JSON texts: the unit's state and the history of readings.
#pragma once
#include <string>

struct works;

// The state as the page and station software read it (GET /api/state).
std::string WebStateJson(works* w);
// The last `seconds` of the history ring as arrays (GET /api/history).
std::string WebHistoryJson(works* w, int seconds);
// Appends s as a JSON string (quotes, escapes, control characters as \u).
void WebJsonString(std::string* out, const char* s, size_t n);
