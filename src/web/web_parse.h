// What the web panel reads from a browser by itself: the login form, the
// session cookie, the query string and the key request. Each reader takes
// bounded text and never reads past it.
#pragma once
#include <string>
#include <string_view>

constexpr size_t kWebSessionIdHex = 32;            // 128 bits as hexadecimal
constexpr size_t kWebFieldMax = 64;                // longest form field value kept

// The value of field `name` of an application/x-www-form-urlencoded body,
// decoded (%XX and '+'); false when missing, malformed or longer than
// kWebFieldMax decoded bytes.
bool WebFormField(std::string_view body, std::string_view name, std::string* value);
// The value of cookie `name` in a Cookie header when it is a session id
// (kWebSessionIdHex lower-case hex digits); false otherwise.
bool WebCookieSession(std::string_view header, std::string_view name, std::string* id);
// Whether s is a session id (kWebSessionIdHex lower-case hex digits).
bool WebIsSessionId(std::string_view s);
// The whole-number value of query argument `name` ("a=1&seconds=600"),
// within 0..max; false when missing or malformed.
bool WebQueryInt(std::string_view query, std::string_view name, int max, int* value);
// A key request {"key": 1..6, "long": true|false} ("long" optional, no
// other members, white space allowed); false on anything else.
bool WebParseKey(std::string_view json, int* key, bool* longPress);
