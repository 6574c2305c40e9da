/*
 * Serves the web panel with libwebsockets: page files, login, key presses, state, history and
 * screen pictures over HTTP, and live updates over a WebSocket. WebThread creates the context and
 * runs its service loop; lws then calls callback, which keeps a Conn per connection and passes
 * complete requests to handle. Answers are stored in the Conn and go out piece by piece as the
 * socket becomes writable. Sessions, login holds and the socket count live in one Server object
 * used on the service thread without a lock. Only the context pointer and the stop flag are shared
 * with WebStop.
 */
#include "web/web_server.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "threads/threads.h"
#include "state/works.h"
#include "display/framebuffer.h"
#include "display/screenshot.h"
#include "input/gpio.h"
#include "meter/history.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "remote/remote_tls.h"
#include "remote/wsock.h"
#include "web/web_parse.h"
#include "web/web_session.h"
#include "web/web_state.h"

namespace {

constexpr const char* kCookie = "zjsid";
constexpr const char* kFactoryPhrase = "lindaquebrix";
constexpr size_t kWriteChunk = 16384;

// Lives on WebThread's stack and is reached from callbacks as the context's user pointer, so it
// must outlast the context. sockets counts the established WebSockets.
struct Server {
  works* w = nullptr;
  lws_context* ctx = nullptr;
  bool tls = false;
  std::string dir;
  WebSessions sessions;
  int sockets = 0;
};

std::mutex g_ctxMut;  // the context is not destroyed while WebStop wakes it
lws_context* g_ctx = nullptr;
std::atomic<bool> g_stop{false};

// One connection (HTTP transaction or WebSocket), kept behind the pointer
// that lws's per-connection memory holds.
struct Conn {
  // HTTP
  bool post = false;
  // sid stays empty unless the request's cookie names a session that WebSessionFind accepts.
  std::string path, sid, body;
  bool sessionOk = false, headerOk = false;
  std::vector<uint8_t> reply;  // LWS_PRE bytes of room, then the body
  // Body bytes already written, not counting the LWS_PRE room.
  size_t sent = 0;
  // WebSocket
  bool ws = false;
  std::deque<std::pair<bool, std::vector<uint8_t>>> out;  // (binary, LWS_PRE + message)
  // The picture the last tile comparison ran on. It starts empty, which makes the first tick send
  // the whole screen.
  std::vector<uint8_t> lastRaw;
  uint64_t lastGen = ~0ull;
  std::string lastState;
  WebStateKeyRow lastKey{};
  int64_t lastState_ms = -1;  // monotonic ms the state text was last made
};

Server* server_of(lws* wsi) { return static_cast<Server*>(lws_context_user(lws_get_context(wsi))); }

// The IPv4 address in network byte order, which is the form inet_ntoa takes in do_login. Anything
// else gives 0, so such peers would share one hold entry.
uint32_t peer_addr(lws* wsi) {
  char name[64]{};
  lws_get_peer_simple(wsi, name, sizeof name);
  in_addr a{};
  return inet_pton(AF_INET, name, &a) == 1 ? a.s_addr : 0;
}

// Gives "" both for an absent header and for one longer than kWebHeaderMax, so callers cannot tell
// them apart. The extra byte is room for the terminator that lws writes, and the resize drops it
// again.
std::string header(lws* wsi, lws_token_indexes t) {
  const int n = lws_hdr_total_length(wsi, t);
  if (n <= 0 || n > kWebHeaderMax) return "";
  std::string v(size_t(n) + 1, '\0');
  if (lws_hdr_copy(wsi, v.data(), n + 1, t) < 0) return "";
  v.resize(std::strlen(v.c_str()));
  return v;
}

// Same as header(), for names outside the lws token table. lws expects the name in lower case with
// its colon.
std::string custom_header(lws* wsi, const char* name) {
  const int len = int(std::strlen(name));
  const int n = lws_hdr_custom_length(wsi, name, len);
  if (n <= 0 || n > kWebHeaderMax) return "";
  std::string v(size_t(n) + 1, '\0');
  if (lws_hdr_custom_copy(wsi, v.data(), n + 1, name, len) < 0) return "";
  v.resize(std::strlen(v.c_str()));
  return v;
}

bool add(lws* wsi, const char* name, const std::string& v, uint8_t** p, uint8_t* end) {
  return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                     reinterpret_cast<const unsigned char*>(v.data()), int(v.size()), p, end) == 0;
}

// Sends a whole answer: the headers now, the body as the socket takes it.
int respond(lws* wsi, Conn* c, unsigned status, const char* type, const std::string& body,
            const std::string& cookie = "") {
  // The status line and all headers must fit in these 2048 bytes. When one does not, the answer is
  // -1, which callback returns to lws to close the connection.
  uint8_t buf[LWS_PRE + 2048];
  uint8_t *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
  if (lws_add_http_common_headers(wsi, status, type, lws_filepos_t(body.size()), &p, end)) return -1;
  bool ok = add(wsi, "cache-control:", "no-store", &p, end) && add(wsi, "x-content-type-options:", "nosniff", &p, end) &&
            add(wsi, "referrer-policy:", "no-referrer", &p, end) && add(wsi, "x-frame-options:", "DENY", &p, end) &&
            add(wsi, "content-security-policy:",
                "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; frame-ancestors 'none'", &p,
                end);
  if (ok && !cookie.empty()) ok = add(wsi, "set-cookie:", cookie, &p, end);
  if (ok && status == 429) ok = add(wsi, "retry-after:", "30", &p, end);
  if (!ok || lws_finalize_write_http_header(wsi, start, &p, end)) return -1;
  // The body is copied behind LWS_PRE spare bytes because lws_write may use the room before its
  // data. It leaves later, in LWS_CALLBACK_HTTP_WRITEABLE, which the request for a writable
  // callback brings on.
  c->reply.assign(LWS_PRE, 0);
  c->reply.insert(c->reply.end(), body.begin(), body.end());
  c->sent = 0;
  lws_callback_on_writable(wsi);
  return 0;
}

int respond_text(lws* wsi, Conn* c, unsigned status, const std::string& text) {
  return respond(wsi, c, status, "text/plain; charset=utf-8", text + "\n");
}

// HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps it off requests that
// other sites start. 43200 s is 12 hours; Max-Age=0 makes the browser drop the cookie at logout.
// Secure is added only under TLS, since browsers may refuse such a cookie over plain HTTP.
std::string cookie_for(Server* s, const std::string& id, bool clear) {
  std::string v = std::string(kCookie) + "=" + (clear ? "" : id) + "; Path=/; HttpOnly; SameSite=Strict";
  v += clear ? "; Max-Age=0" : "; Max-Age=43200";
  if (s->tls) v += "; Secure";
  return v;
}

// Reads at most 4 MiB (512 blocks of 8192 bytes); a longer file is cut there and still counts as
// read.
bool read_file(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char b[8192];
  size_t n;
  out->clear();
  while ((n = std::fread(b, 1, sizeof b, f)) > 0 && out->size() < (4u << 20)) out->append(b, n);
  std::fclose(f);
  return true;
}

// The page's files: a fixed list, so no request names a path of its own.
struct StaticFile {
  const char* url;
  const char* file;
  const char* type;
};
// handle looks here before it checks the session, so whatever is listed can be fetched without
// logging in. A new page file needs its own entry.
constexpr StaticFile kStatic[] = {{"/", "index.html", "text/html; charset=utf-8"},
                                  {"/index.html", "index.html", "text/html; charset=utf-8"},
                                  {"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
                                  {"/panel.css", "panel.css", "text/css; charset=utf-8"}};

int serve_static(lws* wsi, Server* s, Conn* c, const StaticFile& f) {
  std::string text;
  if (!read_file(s->dir + "/" + f.file, &text)) return respond_text(wsi, c, 404, "Not found");
  return respond(wsi, c, 200, f.type, text);
}

// Checks run in a fixed order: the hold on this address, the pass phrase, the factory phrase, then
// the new session. While a hold is active the phrase is not even compared, so a right one gets 429
// too.
int do_login(lws* wsi, Server* s, Conn* c) {
  works* w = s->w;
  const uint32_t addr = peer_addr(wsi);
  const int64_t now = clock_ms();
  if (hold_active(s->sessions.holds, addr, now))
    return respond_text(wsi, c, 429, "Too many wrong pass phrases: wait 30 s");
  std::string phrase;
  const bool have = WebFormField(c->body, "passphrase", &phrase);
  // A field that is absent, malformed or over length counts as a wrong phrase and goes toward the
  // hold.
  const bool right = have && WsPassPhraseMatches(w, reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size());
  if (!right) {
    hold_wrong(s->sessions.holds, addr, now, w->remote.holdoff_ms.load());
    zlog_info("web panel: a wrong pass phrase from %s", inet_ntoa(in_addr{addr}));
    return respond_text(wsi, c, 401, "Wrong pass phrase");
  }
  hold_clear(s->sessions.holds, addr);
  // Comes after the comparison, so only someone who already entered the right phrase learns that
  // it is still the factory one.
  if (std::strcmp(w->remote.passPhrase, kFactoryPhrase) == 0)
    return respond_text(wsi, c, 403,
                        "The factory pass phrase opens nothing: set your own as passphrase in "
                        "/opt/set/platform.conf (see the README)");
  const std::string id = WebSessionOpen(&s->sessions, now);
  if (id.empty()) return respond_text(wsi, c, 503, "No session could be made");
  zlog_info("web panel: a session opened from %s", inet_ntoa(in_addr{addr}));
  // The page sends the id back in X-ZorJib-Session; the cookie itself stays out of its reach.
  return respond(wsi, c, 200, "application/json", "{\"ok\":true,\"session\":\"" + id + "\"}\n",
                 cookie_for(s, id, false));
}

// Only posts the key: the 200 answer means GpioPostKey took it, not that its action has been
// carried out.
int do_key(lws* wsi, Server* s, Conn* c) {
  int key = 0;
  bool lp = false;
  if (!WebParseKey(c->body, &key, &lp)) return respond_text(wsi, c, 400, "Bad key request");
  const int rc = GpioPostKey(s->w, key, lp);
  if (rc == -1) return respond_text(wsi, c, 503, "The keys are not running");
  if (rc == -2) return respond_text(wsi, c, 503, "Too many keys waiting");
  return respond(wsi, c, 200, "application/json", "{\"ok\":true}\n");
}

int do_screen(lws* wsi, Server* s, Conn* c) {
  FrameBuffer* fb = s->w->fb;
  if (!fb) return respond_text(wsi, c, 503, "No screen");
  std::vector<uint8_t> raw, png;
  fbCopyScreen(fb, &raw, nullptr);
  if (!fbEncodePngArea(fb, raw.data(), 0, 0, fb->width, fb->height, &png))
    return respond_text(wsi, c, 500, "The screen could not be encoded");
  return respond(wsi, c, 200, "image/png", std::string(png.begin(), png.end()));
}

// A request whose headers are in (and body, for a POST).
int handle(lws* wsi, Server* s, Conn* c) {
  // Page files and /login come before the session check, because the browser needs them to get a
  // session at all.
  for (const StaticFile& f : kStatic)
    if (c->path == f.url) return c->post ? respond_text(wsi, c, 405, "Method not allowed") : serve_static(wsi, s, c, f);
  if (c->path == "/login") return c->post ? do_login(wsi, s, c) : respond_text(wsi, c, 405, "Method not allowed");
  if (!c->sessionOk) return respond_text(wsi, c, 401, "Log in first");
  // A POST also needs the session id in its own header. The browser adds the cookie by itself, but
  // a plain form on another site cannot set this header.
  if (c->post && !c->headerOk) return respond_text(wsi, c, 403, "X-ZorJib-Session missing or wrong");
  if (c->path == "/logout" && c->post) {
    WebSessionClose(&s->sessions, c->sid);
    return respond(wsi, c, 200, "application/json", "{\"ok\":true}\n", cookie_for(s, "", true));
  }
  if (c->path == "/api/key" && c->post) return do_key(wsi, s, c);
  // Past this line the request is a GET, so the paths below need no method check. A POST to an
  // unknown path gets 405, not 404.
  if (c->post) return respond_text(wsi, c, 405, "Method not allowed");
  // Gives the id to a page that still has the cookie but lost its own copy, for instance after a
  // reload; later POSTs need it.
  if (c->path == "/api/session")
    return respond(wsi, c, 200, "application/json", "{\"session\":\"" + c->sid + "\"}\n");
  if (c->path == "/api/state") return respond(wsi, c, 200, "application/json", WebStateJson(s->w) + "\n");
  if (c->path == "/api/screen.png") return do_screen(wsi, s, c);
  if (c->path == "/api/history") {
    int n = 600;
    const std::string q = header(wsi, WSI_TOKEN_HTTP_URI_ARGS);
    // Without a query the last 600 seconds are served. A query that lacks "seconds" is refused,
    // not given the default.
    if (!q.empty() && !WebQueryInt(q, "seconds", kHistorySeconds, &n))
      return respond_text(wsi, c, 400, "seconds: a whole number up to 3600");
    return respond(wsi, c, 200, "application/json", WebHistoryJson(s->w, n) + "\n");
  }
  return respond_text(wsi, c, 404, "Not found");
}

// The session a request's cookie names (touched), "" none.
std::string session_of(lws* wsi, Server* s) {
  std::string id;
  if (!WebCookieSession(header(wsi, WSI_TOKEN_HTTP_COOKIE), kCookie, &id)) return "";
  return WebSessionFind(&s->sessions, id, clock_ms()) ? id : "";
}

// A browser's socket must come from the page of this server.
bool same_origin(lws* wsi) {
  const std::string origin = header(wsi, WSI_TOKEN_ORIGIN), host = header(wsi, WSI_TOKEN_HOST);
  if (origin.empty()) return true;  // not a browser
  const size_t p = origin.find("://");
  return p != std::string::npos && origin.substr(p + 3) == host;
}

// Copies the message behind LWS_PRE bytes of room, so the caller's buffer may go away before the
// socket is writable.
void queue(Conn* c, bool binary, const uint8_t* data, size_t n) {
  std::vector<uint8_t> m(LWS_PRE);
  m.insert(m.end(), data, data + n);
  c->out.emplace_back(binary, std::move(m));
}

// The live panel: the state when it changed, the tiles that changed since
// the last picture this socket was sent (only when a frame changed).
void ws_tick(lws* wsi, Server* s, Conn* c) {
  // The session is looked up again on every tick, so a logout or an expired session also ends a
  // socket that is already open. The kill is asynchronous, so the connection is not torn down
  // inside the callback that is still using it.
  if (!WebSessionFind(&s->sessions, c->sid, clock_ms())) {
    lws_close_reason(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, nullptr, 0);
    lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
    return;
  }
  // The text is made only when a value it prints moved (or a second went by):
  // a page left open costs the unit a comparison ten times a second.
  const WebStateKeyRow key = WebStateKey(s->w);
  const int64_t now_ms = clock_ms();
  // The first tick passes through lastState_ms = -1. The one-second limit covers text that moves
  // without a change in the key row; if the new text equals the last one, nothing is queued.
  if (key != c->lastKey || c->lastState_ms < 0 || now_ms - c->lastState_ms >= 1000) {
    c->lastKey = key;
    c->lastState_ms = now_ms;
    const std::string st = WebStateJson(s->w);
    if (st != c->lastState) {
      c->lastState = st;
      queue(c, false, reinterpret_cast<const uint8_t*>(st.data()), st.size());
    }
  }
  FrameBuffer* fb = s->w->fb;
  bool tilesWaiting = false;
  // New tiles wait until the queued ones are gone, so a slow socket skips pictures instead of
  // piling them up. lastGen is left alone meanwhile, and a later tick then sends the newest
  // picture.
  for (const auto& m : c->out) tilesWaiting |= m.first;
  if (fb && !tilesWaiting && fbScreenGeneration(fb) != c->lastGen) {
    std::vector<uint8_t> raw, png;
    uint64_t gen = 0;
    // Keeps the generation delivered with the copy, not the one compared above, since the screen
    // may have been redrawn between the two calls.
    fbCopyScreen(fb, &raw, &gen);
    // A different size means a first picture or a changed layout. Every tile is then sent, and the
    // memcmp below never runs on a buffer of another length.
    const bool whole = c->lastRaw.size() != raw.size();
    const int bpp = fb->bytesPerPixel;
    for (int ty = 0; ty < fb->height; ty += kWebTileH) {
      for (int tx = 0; tx < fb->width; tx += kWebTileW) {
        // Tiles at the right and bottom edges are cut to the screen. With 64-pixel tiles on a
        // width of 800, for example, the one at tx = 768 is 32 wide.
        const int tw = std::min(kWebTileW, fb->width - tx), th = std::min(kWebTileH, fb->height - ty);
        bool changed = whole;
        for (int y = ty; y < ty + th && !changed; ++y) {
          // Rows are lineBytes apart, which may be more than width times bpp, so a tile is
          // compared row by row. The loop stops at the first row that differs.
          const size_t off = size_t(y) * fb->lineBytes + size_t(tx) * size_t(bpp);
          changed = std::memcmp(raw.data() + off, c->lastRaw.data() + off, size_t(tw) * size_t(bpp)) != 0;
        }
        if (!changed || !fbEncodePngArea(fb, raw.data(), tx, ty, tw, th, &png)) continue;
        // Each tile message starts with x, y, width and height as 16-bit little-endian numbers,
        // followed by the PNG. An x of 300 goes out as the bytes 2C 01. The page's script depends
        // on this layout.
        std::vector<uint8_t> m(8);
        const int v[4] = {tx, ty, tw, th};
        for (int i = 0; i < 4; ++i) {
          m[size_t(2 * i)] = uint8_t(v[i] & 0xFF);
          m[size_t(2 * i + 1)] = uint8_t(v[i] >> 8);
        }
        m.insert(m.end(), png.begin(), png.end());
        queue(c, true, m.data(), m.size());
      }
    }
    // Becomes the reference for the next comparison, whether or not a tile differed.
    c->lastRaw.swap(raw);
    c->lastGen = gen;
  }
  if (!c->out.empty()) lws_callback_on_writable(wsi);
}

int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  // user is the per-connection memory, which holds just a Conn pointer and starts out as null. It
  // means something else for the certificate reason below, so slot must not be followed there.
  Conn** slot = static_cast<Conn**>(user);
  Server* s = wsi ? server_of(wsi) : nullptr;
  switch (reason) {
    // Runs while the context sets up TLS; user is the SSL_CTX here.
    case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_SERVER_VERIFY_CERTS:
      SSL_CTX_set_min_proto_version(static_cast<SSL_CTX*>(user), TLS1_2_VERSION);
      return 0;
    case LWS_CALLBACK_HTTP: {
      if (!slot) return -1;
      // A kept-alive connection brings several requests through the same slot, so the Conn is
      // reused and reset, and nothing of the last request carries over.
      if (!*slot) *slot = new Conn;
      Conn* c = *slot;
      *c = Conn{};
      c->post = lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
      if (!c->post && lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
        return respond_text(wsi, c, 405, "Method not allowed");
      // The path is cut at 512 characters. The known paths are far shorter, so a cut one cannot
      // match them.
      c->path.assign(static_cast<const char*>(in), strnlen(static_cast<const char*>(in), 512));
      c->sid = session_of(wsi, s);
      c->sessionOk = !c->sid.empty();
      // Asking for sessionOk first matters: without it, an absent header and an empty sid would
      // compare equal.
      c->headerOk = c->sessionOk && custom_header(wsi, "x-zorjib-session:") == c->sid;
      if (!c->post) return handle(wsi, s, c);
      const std::string cl = header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
      // A body of unstated length (chunked) is left to the library, which ends
      // the connection: it is never read as an empty one.
      if (cl.empty() && lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_TRANSFER_ENCODING) > 0) return 0;
      const long n = cl.empty() ? 0 : std::strtol(cl.c_str(), nullptr, 10);
      // Refuses an oversized body by its stated length, before any of it is stored.
      if (n < 0 || n > kWebBodyMax) {
        respond_text(wsi, c, 413, "Request too large");
        return -1;
      }
      if (n == 0) return handle(wsi, s, c);
      return 0;  // the body follows
    }
    case LWS_CALLBACK_HTTP_BODY: {
      Conn* c = slot ? *slot : nullptr;
      // The stated length is not relied on: the bytes that really arrive are counted against the
      // same limit.
      if (!c || c->body.size() + len > size_t(kWebBodyMax)) return -1;
      c->body.append(static_cast<const char*>(in), len);
      return 0;
    }
    case LWS_CALLBACK_HTTP_BODY_COMPLETION: {
      Conn* c = slot ? *slot : nullptr;
      if (!c) return -1;
      return handle(wsi, s, c);
    }
    case LWS_CALLBACK_HTTP_WRITEABLE: {
      Conn* c = slot ? *slot : nullptr;
      if (!c || c->reply.size() < LWS_PRE) return -1;
      const size_t total = c->reply.size() - LWS_PRE;
      // A body of 40000 bytes leaves as 16384, 16384 and 7232. An empty body still gets one write
      // of 0 bytes, marked final.
      const size_t n = std::min(kWriteChunk, total - c->sent);
      const bool last = c->sent + n >= total;
      // lws writes from LWS_PRE bytes before the data, which the reply keeps free.
      uint8_t* at = c->reply.data() + LWS_PRE + c->sent;
      std::vector<uint8_t> piece;
      // After the first piece, the bytes before `at` are body and not spare room, so the piece is
      // copied behind fresh LWS_PRE bytes.
      if (c->sent > 0) {
        piece.assign(LWS_PRE, 0);
        piece.insert(piece.end(), at, at + n);
        at = piece.data() + LWS_PRE;
      }
      if (lws_write(wsi, at, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) != int(n)) return -1;
      c->sent += n;
      if (!last) {
        lws_callback_on_writable(wsi);
        return 0;
      }
      c->reply.clear();
      // A nonzero result means the connection cannot be kept for another request, and -1 closes
      // it.
      return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    // Decides on the upgrade before a socket exists; nonzero refuses it. Browser scripts cannot
    // add headers of their own to a WebSocket request, so the origin check takes the place of the
    // X-ZorJib-Session check.
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      if (s->sockets >= kWebSockets) return 1;
      if (!same_origin(wsi)) return 1;
      return session_of(wsi, s).empty() ? 1 : 0;
    }
    case LWS_CALLBACK_ESTABLISHED: {
      if (!slot) return -1;
      Conn* c = *slot ? *slot : (*slot = new Conn);
      *c = Conn{};
      c->ws = true;
      c->sid = session_of(wsi, s);
      // Paired with the decrement in LWS_CALLBACK_CLOSED, which looks at ws so that plain HTTP
      // connections are not counted.
      ++s->sockets;
      ws_tick(wsi, s, c);
      lws_set_timer_usecs(wsi, kWebTick_us);
      return 0;
    }
    case LWS_CALLBACK_TIMER: {
      Conn* c = slot ? *slot : nullptr;
      if (!c || !c->ws) return 0;
      ws_tick(wsi, s, c);
      // lws timers fire once, so each tick has to set the next one.
      lws_set_timer_usecs(wsi, kWebTick_us);
      return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
      Conn* c = slot ? *slot : nullptr;
      // Sends one message per writable callback, as lws requires, and asks for another callback
      // while more are queued. The message leaves the queue only after its write succeeded.
      if (!c || c->out.empty()) return 0;
      auto& m = c->out.front();
      const size_t n = m.second.size() - LWS_PRE;
      if (lws_write(wsi, m.second.data() + LWS_PRE, n, m.first ? LWS_WRITE_BINARY : LWS_WRITE_TEXT) < int(n))
        return -1;
      c->out.pop_front();
      if (!c->out.empty()) lws_callback_on_writable(wsi);
      return 0;
    }
    case LWS_CALLBACK_RECEIVE:
      return 0;  // the page sends nothing over the socket; keys go by POST
    case LWS_CALLBACK_CLOSED:
      if (slot && *slot && (*slot)->ws) --s->sockets;
      [[fallthrough]];
    case LWS_CALLBACK_CLOSED_HTTP:
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
      // More than one of these reasons can arrive for a connection. Clearing the slot after the
      // delete keeps the next one from freeing it again.
      if (slot && *slot) {
        delete *slot;
        *slot = nullptr;
      }
      return 0;
    default:
      break;
  }
  return lws_callback_http_dummy(wsi, reason, user, in, len);
}

// Drops the line end that lws puts on its messages. Warnings are logged at information level; only
// LLL_ERR counts as an error.
void lws_to_log(int level, const char* line) {
  std::string t(line);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  zlog_repeat(level == LLL_ERR ? LOG_ERR_LEVEL : LOG_INFO_LEVEL, "web.lws", "web panel: %s", t.c_str());
}

// lws hands out this memory as zeroed raw bytes and runs no constructors. Conn has strings and
// containers, so only a pointer is kept there and callback does the new and delete. The null entry
// ends the list.
const lws_protocols kProtocols[] = {{"zorjib-panel", callback, sizeof(Conn*), 4096, 0, nullptr, 0},
                                    {nullptr, nullptr, 0, 0, 0, nullptr, 0}};

// Compares text only: a host name such as "localhost" does not count as loopback.
bool loopback(const std::string& addr) { return addr.rfind("127.", 0) == 0; }

}  // namespace

void WebThread(works* w) {
  const PlatSettings& ps = plat_settings();
  Server s;
  s.w = w;
  s.tls = ps.web_tls;
  s.dir = ps.web_dir;
  // Over plain HTTP the pass phrase and the session id would cross the network readable, so
  // without TLS the panel starts only on this machine's own addresses.
  if (!s.tls && !loopback(ps.web_bind)) {
    zlog_err("web panel: plain HTTP only on a loopback web_bind (127.x.x.x); not started on %s", ps.web_bind.c_str());
    return;
  }
  // cert and key must stay alive until the context is created, because info keeps only their c_str
  // pointers.
  std::string fingerprint, cert, key;
  if (s.tls) {
    if (!TlsServerIdentity(&fingerprint)) {
      zlog_err("web panel: no TLS key; not started");
      return;
    }
    cert = plat_path(kTlsCertFile);
    key = plat_path(kTlsKeyFile);
  }
  lws_set_log_level(LLL_ERR | LLL_WARN, lws_to_log);
  lws_context_creation_info info;
  // Fields left at zero take the library's defaults.
  std::memset(&info, 0, sizeof info);
  info.port = ps.web_port;
  info.iface = ps.web_bind.c_str();
  info.protocols = kProtocols;
  info.user = &s;
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6 | LWS_SERVER_OPTION_VALIDATE_UTF8;
  info.max_http_header_data = kWebHeaderMax;
  info.max_http_header_pool = kWebHeaderPool;
  info.fd_limit_per_thread = kWebFdLimit;
  info.timeout_secs = kWebTimeout_s;
  info.timeout_secs_ah_idle = kWebTimeout_s;
  info.keepalive_timeout = kWebKeepAlive_s;
  info.count_threads = 1;
  if (s.tls) {
    info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    info.ssl_cert_filepath = cert.c_str();
    info.ssl_private_key_filepath = key.c_str();
    info.ssl_options_set = long(SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 |
                                SSL_OP_NO_COMPRESSION);
    // Offers only HTTP/1.1 during the TLS handshake; callback tells GET from POST by that
    // protocol's request line.
    info.alpn = "http/1.1";
  }
  s.ctx = lws_create_context(&info);
  if (!s.ctx) {
    zlog_err("web panel: could not listen on %s:%u", ps.web_bind.c_str(), unsigned(ps.web_port));
    return;
  }
  {
    // From here WebStop can wake the loop. If it ran earlier, it found no context, but g_stop is
    // already set and the loop below ends before its first service call.
    std::lock_guard<std::mutex> lk(g_ctxMut);
    g_ctx = s.ctx;
  }
  zlog_info("web panel: %s://%s:%u/%s%s", s.tls ? "https" : "http", ps.web_bind.c_str(), unsigned(ps.web_port),
            s.tls ? " certificate SHA-256 " : "", fingerprint.c_str());
  while (!g_stop.load() && ThreadKeepRunning(w, TH_WEB))
    if (lws_service(s.ctx, 0) < 0) break;
  {
    // Cleared before the destroy, and under the lock, so WebStop either wakes a live context or
    // finds null.
    std::lock_guard<std::mutex> lk(g_ctxMut);
    g_ctx = nullptr;
  }
  // Closing the remaining connections runs callback once more, which frees each Conn and still
  // uses s.
  lws_context_destroy(s.ctx);
  zlog_info("web panel: stopped");
}

// Meant for another thread. The flag is set before the wake-up, so the loop sees it as soon as
// lws_service returns. It does not wait for WebThread to finish.
void WebStop() {
  g_stop = true;
  std::lock_guard<std::mutex> lk(g_ctxMut);
  if (g_ctx) lws_cancel_service(g_ctx);
}
