/*
 * Keeps logins in a fixed table where an empty id marks a free slot. Opening fills a slot, finding
 * renews its idle time, and closing blanks it. An expired session is blanked only when its id is
 * looked up, or overwritten when a new one takes its slot.
 */
#include "web/web_session.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "web/web_parse.h"

namespace {

bool alive(const WebSession& s, int64_t now_ms) { return s.id[0] && now_ms - s.last_ms < kWebIdle_ms; }

}  // namespace

std::string WebSessionOpen(WebSessions* t, int64_t now_ms) {
  unsigned char r[16];
  if (RAND_bytes(r, sizeof r) != 1) return "";
  char id[33];
  // Each pass writes two digits and a terminator that the next pass overwrites; the last
  // terminator lands in id[32].
  for (int i = 0; i < 16; ++i) std::snprintf(id + 2 * i, 3, "%02x", r[i]);
  WebSession* slot = &t->s[0];
  for (WebSession& s : t->s) {
    if (!alive(s, now_ms)) {
      slot = &s;
      break;
    }
    if (s.last_ms < slot->last_ms) slot = &s;
  }
  std::memcpy(slot->id, id, sizeof id);
  slot->last_ms = now_ms;
  return id;
}

WebSession* WebSessionFind(WebSessions* t, const std::string& id, int64_t now_ms) {
  if (!WebIsSessionId(id)) return nullptr;
  WebSession* found = nullptr;
  for (WebSession& s : t->s) {
    if (!s.id[0]) continue;
    // The scan goes on after a match, so its duration does not tell which slot matched.
    if (CRYPTO_memcmp(s.id, id.data(), kWebSessionIdHex) == 0) found = &s;
  }
  if (!found) return nullptr;
  if (!alive(*found, now_ms)) {
    *found = WebSession{};
    return nullptr;
  }
  found->last_ms = now_ms;
  return found;
}

bool WebSessionClose(WebSessions* t, const std::string& id) {
  for (WebSession& s : t->s)
    if (s.id[0] && id.size() == kWebSessionIdHex && CRYPTO_memcmp(s.id, id.data(), kWebSessionIdHex) == 0) {
      s = WebSession{};
      return true;
    }
  return false;
}

int WebSessionCount(WebSessions* t, int64_t now_ms) {
  int n = 0;
  for (WebSession& s : t->s) n += alive(s, now_ms) ? 1 : 0;
  return n;
}
