/*
 * Carries bytes between a remote connection and its callers. On the way in, wait_socket polls in
 * short slices, fill stores one read in the connection's buffer, and read_line and read_exact take
 * from it, so bytes that arrive behind a line stay there for the frame that follows. read_frame
 * gets its sizes from frame_total. The connection that senders use is published and withdrawn
 * under wsSendMut, while set_connected changes the connected flag under wsServerMut.
 */
#include "remote/ws_link.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "threads/threads.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/audio.h"
#include "remote/wsock.h"

namespace ws {

void notice(Notice* n, const char* fmt, ...) {
  const int64_t now = clock_ms();
  // The INT64_MIN test has to come first, because subtracting that value from now would overflow.
  if (n->since_ms == INT64_MIN || now - n->since_ms >= 1000) {
    n->since_ms = now;
    n->written = 0;
  }
  // The held count outlives its second: with perSecond 1, five calls in one second write one line
  // and hold 4, which the next written line reports.
  if (n->written >= n->perSecond) {
    ++n->held;
    return;
  }
  ++n->written;
  char b[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  if (n->held) zlog_info("%s (%llu more not logged)", b, static_cast<unsigned long long>(n->held));
  else zlog_info("%s", b);
  n->held = 0;
}

bool keep(const works* w) { return ThreadKeepRunning(w, TH_WSOCK); }

bool nap(const works* w, int ms) {
  // For 450 ms this sleeps 200, 200 and 50, asking keep before each slice.
  for (int left = ms; left > 0 && keep(w); left -= kSlice_ms) sleep_ms(left < kSlice_ms ? left : kSlice_ms);
  return keep(w);
}

bool starts(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

void chop_line_end(std::string* s) {
  for (int i = 0; i < 2; ++i)
    if (!s->empty() && (s->back() == '\r' || s->back() == '\n')) s->pop_back();
}

std::string base64(const uint8_t* bytes, size_t n) {
  gchar* t = g_base64_encode(bytes, n);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

std::string addr_text(uint32_t addr_be) {
  in_addr a{};
  a.s_addr = addr_be;
  char t[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a, t, sizeof t);
  return t;
}

void tune_socket(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void set_connected(works* w, int v) {
  {
    std::lock_guard<std::mutex> lk(*w->remote.wsServerMut);
    // exchange returns the old value, so setting the same state again stops here and audio is told
    // only of a change. The block releases the mutex before that call.
    if (w->remote.connected.exchange(v) == v) return;
  }
  AudioConnectionChanged(w);  // playback opens or drains its device at once
}

void publish_connection(works* w, RemoteConn* c) {
  std::lock_guard<std::mutex> lk(*w->remote.wsSendMut);
  w->remote.link = c;
  w->remote.sockFD = c->fd;
}

void close_connection(works* w, RemoteConn* c) {
  // Comes before wsSendMut is taken, so this path never holds both mutexes at once.
  set_connected(w, 0);
  std::lock_guard<std::mutex> lk(*w->remote.wsSendMut);
  if (w->remote.link == c) w->remote.link = nullptr;
  conn_close(c);
  w->remote.sockFD = -1;
}

int wait_socket(WsConn& c, short events, int64_t deadline_ms) {
  for (;;) {
    if (!keep(c.w)) return 0;
    int slice = kSlice_ms;
    if (deadline_ms >= 0) {
      int64_t left = deadline_ms - clock_ms();
      if (left <= 0) return 0;
      if (left < slice) slice = int(left);
    }
    if (events == 0 && conn_has_pending(&c.conn)) return 1;  // already read from the socket, held inside TLS
    pollfd p[2] = {{c.conn.fd, events ? events : conn_read_events(&c.conn), 0}, {c.listenFd, POLLIN, 0}};
    int np = c.listenFd >= 0 && c.refuse ? 2 : 1;
    int r = poll(p, nfds_t(np), slice);
    if (r < 0 && errno != EINTR) return -1;
    // A time-out or an interrupted poll goes round again, where the stop and the deadline are
    // checked afresh.
    if (r <= 0) continue;
    if (np == 2 && (p[1].revents & POLLIN)) c.refuse(c.refuseArg);
    // An error or hang-up counts as ready too; the caller's next read or write then meets it.
    if (p[0].revents) return 1;
  }
}

namespace {

// Fills the connection's input; bytes read, 0 end of stream or stop, -1 error.
int fill(WsConn& c, int64_t deadline_ms) {
  for (;;) {
    int r = wait_socket(c, 0, deadline_ms);
    if (r <= 0) return r == 0 ? 0 : -1;
    ssize_t n = conn_read(&c.conn, c.in, sizeof c.in);
    if (n == kConnAgain) continue;  // a TLS record not yet whole, or a wake-up with nothing
    if (n <= 0) return n == 0 ? 0 : -1;
    // The buffer is overwritten from its start, so callers come here only once pos has reached
    // len.
    c.pos = 0;
    c.len = size_t(n);
    return int(n);
  }
}

// Reads exactly n bytes; n, or 0 / -1 as fill when they did not all come.
int read_exact(WsConn& c, uint8_t* dst, size_t n, int64_t deadline_ms) {
  size_t got = 0;
  while (got < n) {
    if (c.pos == c.len) {
      int r = fill(c, deadline_ms);
      if (r <= 0) return r;
    }
    // With 3 bytes buffered and 10 wanted, 3 are copied and the loop fills again; with 50
    // buffered, 40 stay for the next reader.
    size_t take = c.len - c.pos < n - got ? c.len - c.pos : n - got;
    std::memcpy(dst + got, c.in + c.pos, take);
    c.pos += take;
    got += take;
  }
  return int(n);
}

}  // namespace

// The caller's array needs kWsLineMax + 1 characters for the closing zero. A longer line comes
// back in pieces, the earlier ones without a line feed.
int read_line(WsConn& c, char* line, int64_t deadline_ms) {
  int n = 0;
  while (n < kWsLineMax) {
    if (c.pos == c.len && fill(c, deadline_ms) <= 0) return -1;
    char ch = char(c.in[c.pos++]);
    line[n++] = ch;
    if (ch == '\n') break;
  }
  line[n] = 0;
  return n;
}

long frame_total(const uint8_t* b, size_t have, size_t cap) {
  if (have < 4) return 0;
  const bool text = b[0] & 1;
  size_t total;
  if (b[1] <= 125) {
    const size_t l = b[1] + (text ? 4 : 0);
    // Keeps the total at 4 or more, the bytes read_frame has already taken. An empty text frame
    // passes, as its 4 mask bytes count.
    if (l < 2) return -1;
    total = 2 + l;
  } else if (b[1] == 126) {
    total = 4 + ((size_t(b[2]) << 8) | b[3]) + (text ? 4 : 0);
  } else {
    if (have < 6) return 0;
    const uint64_t l = (uint64_t(b[2]) << 24) | (uint64_t(b[3]) << 16) | (uint64_t(b[4]) << 8) | b[5];
    // The length counts from byte 4, so less than 2 would end inside the six bytes already read.
    // Checking cap before adding keeps the sum from wrapping. Bytes 00 00 01 00 give 256, a total
    // of 260.
    if (l < 2 || l > cap) return -1;
    total = 4 + size_t(l);
  }
  return total > cap ? -1 : long(total);
}

int read_frame(WsConn& c, uint8_t* buf, size_t cap, int64_t head_deadline_ms) {
  const char a = c.server ? 'a' : 'A';
  std::memset(buf, 0, 16);
  if (read_exact(c, buf, 4, head_deadline_ms) != 4) {
    zlog_info("TCP read Error 1%c %d", a, errno);
    zlog_info("TCP read Error 2%c %d", a, errno);
    return -1;
  }
  // The body's time starts only once the head is in, so a long idle wait between frames does not
  // use it up.
  const int64_t body_deadline = clock_ms() + kWsFrameBody_ms;
  size_t have = 4;
  const char* step = buf[1] <= 125 ? "3" : buf[1] == 126 ? "4" : "5";
  long total = frame_total(buf, have, cap);
  if (total == 0) {  // a 32-bit length: two more bytes of it
    if (read_exact(c, buf + 4, 2, body_deadline) != 2) {
      zlog_info("TCP read Error 1%c %d", a, errno);
      return -1;
    }
    have = 6;
    // With six bytes present the result is final: a size or -1, not 0.
    total = frame_total(buf, have, cap);
  }
  if (total < 0) {
    zlog_err("frame refused: length byte %u", unsigned(buf[1]));
    return -1;
  }
  if (size_t(total) > have &&
      read_exact(c, buf + have, size_t(total) - have, body_deadline) != int(size_t(total) - have)) {
    zlog_info("TCP read Error %s%c %d", step, a, errno);
    zlog_info("TCP read Error 6%c %d", a, errno);
    return -1;
  }
  return int(total);
}

bool send_line(RemoteConn* c, const std::string& s, int give_up_ms) {
  size_t n = conn_write_all(c, reinterpret_cast<const uint8_t*>(s.data()), s.size(), give_up_ms);
  // errno is saved at once, before the string copy and logging can change it.
  int e = n == s.size() ? 0 : errno;
  std::string shown = s;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  zlog_info("sent %d bytes error %d %s", int(n), e, shown.c_str());
  return n == s.size();
}

}  // namespace ws
