/*
 * Carries the link's bytes over one socket, plain or under TLS, behind the same calls. A
 * connection starts with conn_plain; conn_tls_begin can then lay an SSL object over the
 * descriptor, and conn_tls_step is repeated until the handshake is done. OpenSSL reaches the
 * socket through a custom BIO that does not block, so the mutex is held only for short calls and
 * waiting is done in poll after releasing it.
 */
#include "remote/remote_conn.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"

namespace {

// The socket under TLS: send with MSG_NOSIGNAL (a peer gone must not raise
// SIGPIPE in whatever thread writes) and MSG_DONTWAIT (no call under the
// connection's lock ever blocks), recv likewise.
int sock_fd(BIO* b) { return int(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bio_write(BIO* b, const char* p, int n) {
  // The retry flag is how OpenSSL tells a full socket from a failed one, so a flag left from an
  // earlier call must not survive into this one.
  BIO_clear_retry_flags(b);
  ssize_t r;
  do r = send(sock_fd(b), p, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
  return int(r);
}

int bio_read(BIO* b, char* p, int n) {
  BIO_clear_retry_flags(b);
  ssize_t r;
  do r = recv(sock_fd(b), p, size_t(n), MSG_DONTWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
  return int(r);
}

// OpenSSL flushes during the handshake and takes 0 as a failure; nothing is buffered here, so a
// flush has succeeded already.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  // OpenSSL refuses to read or write through a BIO not marked as initialised; conn_tls_begin
  // attaches the descriptor afterwards.
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* sock_method() {
  // Built once on first use and shared by all connections; if creation fails the null stays, and
  // conn_tls_begin returns false.
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "remote link socket");
    if (bm) {
      BIO_meth_set_write(bm, bio_write);
      BIO_meth_set_read(bm, bio_read);
      BIO_meth_set_ctrl(bm, bio_ctrl);
      BIO_meth_set_create(bm, bio_create);
    }
    return bm;
  }();
  return m;
}

// Waits for the socket to be ready for events until deadline_ms: false when
// the time ran out or the poll failed.
bool wait_ready(int fd, short events, int64_t deadline_ms) {
  for (;;) {
    // The time left is worked out anew on each turn, so signals that interrupt poll cannot stretch
    // the wait.
    const int64_t left = deadline_ms - clock_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, int(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

size_t plain_write_all(int fd, const uint8_t* p, size_t n, int give_up_ms) {
  size_t done = 0;
  // One deadline covers the whole buffer, but it is looked at only when the socket has no room;
  // the count returned may be short.
  const int64_t deadline = clock_ms() + give_up_ms;
  while (done < n) {
    ssize_t r = send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      done += size_t(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!wait_ready(fd, POLLOUT, deadline)) break;
  }
  return done;
}

}  // namespace

void conn_plain(RemoteConn* c, int fd) {
  std::lock_guard<std::mutex> lk(c->mut);
  c->fd = fd;
  c->ssl = nullptr;
  c->readWantsWrite = false;
}

bool conn_tls_begin(RemoteConn* c, SSL_CTX* ctx, bool server) {
  BIO_METHOD* m = sock_method();
  if (!m || !ctx || c->fd < 0) return false;
  SSL* s = SSL_new(ctx);
  BIO* b = s ? BIO_new(m) : nullptr;
  if (!b) {
    SSL_free(s);
    return false;
  }
  BIO_set_data(b, reinterpret_cast<void*>(intptr_t(c->fd)));
  // The SSL object now owns the BIO and SSL_free releases both. The BIO has no destroy hook, so
  // the descriptor stays open until conn_close.
  SSL_set_bio(s, b, b);
  if (server) SSL_set_accept_state(s);
  else SSL_set_connect_state(s);
  std::lock_guard<std::mutex> lk(c->mut);
  c->ssl = s;
  c->readWantsWrite = false;
  return true;
}

ConnStep conn_tls_step(RemoteConn* c) {
  std::lock_guard<std::mutex> lk(c->mut);
  if (!c->ssl) return kConnFailed;
  // SSL_get_error also looks at this thread's error queue; an old entry there would turn a plain
  // "want read" into a failure.
  ERR_clear_error();
  const int r = SSL_do_handshake(c->ssl);
  if (r == 1) return kConnDone;
  switch (SSL_get_error(c->ssl, r)) {
    case SSL_ERROR_WANT_READ: return kConnWantRead;
    case SSL_ERROR_WANT_WRITE: return kConnWantWrite;
    default: return kConnFailed;
  }
}

bool conn_is_tls(RemoteConn* c) {
  std::lock_guard<std::mutex> lk(c->mut);
  return c->ssl != nullptr;
}

std::string conn_tls_error(const char* none) {
  char b[256];
  std::snprintf(b, sizeof b, "%s", none);
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, b, sizeof b);
  ERR_clear_error();
  return b;
}

X509* conn_peer_certificate(RemoteConn* c) {
  std::lock_guard<std::mutex> lk(c->mut);
  return c->ssl ? SSL_get1_peer_certificate(c->ssl) : nullptr;
}

bool conn_has_pending(RemoteConn* c) {
  std::lock_guard<std::mutex> lk(c->mut);
  return c->ssl && SSL_has_pending(c->ssl);
}

// POLLOUT is asked for only while a TLS read is held up by a write; otherwise a socket with room
// would wake the reader continually.
short conn_read_events(const RemoteConn* c) { return short(POLLIN | (c->readWantsWrite ? POLLOUT : 0)); }

ssize_t conn_read(RemoteConn* c, void* dst, size_t n) {
  std::unique_lock<std::mutex> lk(c->mut);
  if (!c->ssl) {
    // The mutex protects the SSL object, so a plain read does not hold it and cannot delay a
    // writer.
    lk.unlock();
    ssize_t r;
    do r = recv(c->fd, dst, n, MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kConnAgain;
    return r;
  }
  c->readWantsWrite = false;
  ERR_clear_error();
  const int r = SSL_read(c->ssl, dst, n > 0x7FFFFFFF ? 0x7FFFFFFF : int(n));
  if (r > 0) return r;
  switch (SSL_get_error(c->ssl, r)) {
    case SSL_ERROR_WANT_READ: return kConnAgain;
    case SSL_ERROR_WANT_WRITE:
      c->readWantsWrite = true;
      return kConnAgain;
    case SSL_ERROR_ZERO_RETURN: return 0;  // the peer's close notice
    case SSL_ERROR_SYSCALL:
      // A zero errno would leave the caller with -1 and no reason to report.
      if (errno == 0) errno = ECONNRESET;
      return -1;
    default:
      errno = EPROTO;
      return -1;
  }
}

ssize_t conn_peek(RemoteConn* c) {
  uint8_t b;
  ssize_t r;
  do r = recv(c->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kConnAgain;
  return r;
}

size_t conn_write_all(RemoteConn* c, const uint8_t* p, size_t n, int give_up_ms) {
  std::unique_lock<std::mutex> lk(c->mut);
  if (!c->ssl) {
    const int fd = c->fd;
    lk.unlock();
    return plain_write_all(fd, p, n, give_up_ms);
  }
  const int64_t deadline = clock_ms() + give_up_ms;
  for (;;) {
    ERR_clear_error();
    // Without partial writes SSL_write takes all of it or asks to be called
    // again with the same bytes.
    const int r = SSL_write(c->ssl, p, int(n));
    if (r > 0) return size_t(r);
    const int e = SSL_get_error(c->ssl, r);
    // The descriptor is copied while the lock is held, because the wait below runs without it and
    // lets the reader use the SSL object.
    const int fd = c->fd;
    lk.unlock();
    if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return 0;
    if (!wait_ready(fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline)) return 0;
    lk.lock();
    // conn_tls_end may have freed the SSL object during the wait, so the pointer is checked again
    // before the retry.
    if (!c->ssl) return 0;
  }
}

void conn_tls_end(RemoteConn* c) {
  std::lock_guard<std::mutex> lk(c->mut);
  if (!c->ssl) return;
  ERR_clear_error();
  SSL_shutdown(c->ssl);  // one try: the close notice goes out if there is room
  SSL_free(c->ssl);
  c->ssl = nullptr;
  c->readWantsWrite = false;
  ERR_clear_error();
}

void conn_close(RemoteConn* c) {
  // This comes before the lock because it takes the same non-recursive mutex, and before the close
  // because the close notice needs the descriptor.
  conn_tls_end(c);
  std::lock_guard<std::mutex> lk(c->mut);
  if (c->fd >= 0) ::close(c->fd);
  c->fd = -1;
}
