/*
 * Takes apart text that came from a browser and answers false on whatever does not fit the
 * expected form. Form bodies and query strings share one path: WebFormField finds the pair and
 * url_decode decodes its value, which WebQueryInt then turns into a number. The key request is
 * read by a small hand-written scanner whose helpers move a shared index forward.
 */
#include "web/web_parse.h"

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool url_decode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both hex digits must be inside the input: "%4" has size 2, and 0 + 2 >= 2 fails it.
      if (i + 2 >= in.size()) return false;
      const int h = hexval(in[i + 1]), l = hexval(in[i + 2]);
      if (h < 0 || l < 0) return false;
      c = char(h * 16 + l);
      i += 2;
    }
    // Counts decoded bytes, so "%41" costs one. The 65th byte fails the value instead of cutting
    // it.
    if (out->size() >= kWebFieldMax) return false;
    out->push_back(c);
  }
  return true;
}

void skip_ws(std::string_view s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t' || s[*i] == '\r' || s[*i] == '\n')) ++*i;
}

bool take(std::string_view s, size_t* i, std::string_view word) {
  if (s.substr(*i, word.size()) != word) return false;
  *i += word.size();
  return true;
}

}  // namespace

bool WebFormField(std::string_view body, std::string_view name, std::string* value) {
  size_t pos = 0;
  // pos may equal the size, after a trailing '&' or with an empty body; that empty pair has no '='
  // and matches nothing.
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view pair = body.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    // The first pair with this name decides, even when its value fails to decode. Names are
    // compared undecoded.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return url_decode(pair.substr(eq + 1), value);
    pos = amp + 1;
  }
  return false;
}

bool WebIsSessionId(std::string_view s) {
  if (s.size() != kWebSessionIdHex) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool WebCookieSession(std::string_view header, std::string_view name, std::string* id) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t semi = header.find(';', pos);
    if (semi == std::string_view::npos) semi = header.size();
    std::string_view item = header.substr(pos, semi - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) {
      std::string_view v = item.substr(eq + 1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      // The first cookie of this name decides; a later one with the same name is not tried.
      if (!WebIsSessionId(v)) return false;
      id->assign(v);
      return true;
    }
    pos = semi + 1;
  }
  return false;
}

bool WebQueryInt(std::string_view query, std::string_view name, int max, int* value) {
  std::string text;
  // Nine digits are at most 999999999, so the sum below cannot overflow even a 32-bit long.
  if (!WebFormField(query, name, &text) || text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *value = int(v);
  return true;
}

bool WebParseKey(std::string_view s, int* key, bool* longPress) {
  size_t i = 0;
  bool haveKey = false, haveLong = false;
  int k = 0;
  bool lp = false;
  skip_ws(s, &i);
  if (!take(s, &i, "{")) return false;
  skip_ws(s, &i);
  if (take(s, &i, "}")) return false;  // the key is required
  for (;;) {
    skip_ws(s, &i);
    if (take(s, &i, "\"key\"")) {
      if (haveKey) return false;
      skip_ws(s, &i);
      if (!take(s, &i, ":")) return false;
      skip_ws(s, &i);
      if (i >= s.size() || s[i] < '1' || s[i] > '6') return false;
      k = s[i++] - '0';
      // Refuses a number that goes on after its first digit, such as 12, 1.5 or 1e3, instead of
      // reading it as key 1.
      if (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E')) return false;
      haveKey = true;
    } else if (take(s, &i, "\"long\"")) {
      if (haveLong) return false;
      skip_ws(s, &i);
      if (!take(s, &i, ":")) return false;
      skip_ws(s, &i);
      if (take(s, &i, "true")) lp = true;
      else if (take(s, &i, "false")) lp = false;
      else return false;
      haveLong = true;
    } else {
      return false;
    }
    skip_ws(s, &i);
    // A comma must be followed by another member, so {"key":1,} fails on the next round.
    if (take(s, &i, ",")) continue;
    if (!take(s, &i, "}")) return false;
    break;
  }
  skip_ws(s, &i);
  // Text after the closing brace fails the request. The outputs are written only past this point.
  if (i != s.size() || !haveKey) return false;
  *key = k;
  *longPress = lp;
  return true;
}
