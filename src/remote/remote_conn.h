// One connection of the remote link: a socket, plain or under TLS. Every
// read and write of the link goes through this record, so the handshake,
// frames, write mutex and reconnection code are the same for both.
//
// Threads: one reader (the transport thread) and many writers (under the
// link's write mutex). An SSL object must never be used by two threads at
// once, so each OpenSSL call on it is made under mut; nobody waits on the
// socket while holding mut (the reader polls with no lock held).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

struct RemoteConn {
  int fd = -1;
  SSL* ssl = nullptr;          // null: the plain dialect
  std::mutex mut;              // the SSL object, one call at a time
  bool readWantsWrite = false; // reader thread: its last SSL_read needs room to write
};

constexpr ssize_t kConnAgain = -2;  // conn_read: nothing yet, wait again

// Handshake step results.
enum ConnStep { kConnDone, kConnWantRead, kConnWantWrite, kConnFailed };

// Takes fd as a plain connection (no TLS).
void conn_plain(RemoteConn* c, int fd);
// Starts TLS on the plain connection c: false when OpenSSL refuses. The
// socket is read and written without blocking (MSG_DONTWAIT) and never raises
// SIGPIPE.
bool conn_tls_begin(RemoteConn* c, SSL_CTX* ctx, bool server);
// One step of the TLS handshake; poll for the wanted direction and call again.
ConnStep conn_tls_step(RemoteConn* c);
// Whether the connection is under TLS.
bool conn_is_tls(RemoteConn* c);
// The reason of the last OpenSSL failure of this thread, for a log line
// (none when OpenSSL recorded no reason); the error queue is left empty.
std::string conn_tls_error(const char* none = "connection closed or reset");
// The peer's certificate (a new reference, X509_free it), or null.
X509* conn_peer_certificate(RemoteConn* c);
// Whether bytes already read from the socket wait inside TLS (so a poll on
// the descriptor would not show them).
bool conn_has_pending(RemoteConn* c);
// The poll events the reader waits for next.
short conn_read_events(const RemoteConn* c);
// Reads what is there, never waiting: bytes (> 0), 0 end of stream, -1
// error (errno set), kConnAgain when nothing is ready yet.
ssize_t conn_read(RemoteConn* c, void* dst, size_t n);
// Whether the peer has sent anything on the socket itself (TLS not begun),
// leaving it there: 1 bytes wait, 0 end of stream, -1 error, kConnAgain
// nothing yet.
ssize_t conn_peek(RemoteConn* c);
// Writes all n bytes, waiting for room at most give_up_ms in all; bytes
// written (under TLS, n or 0: a record cut short cannot be counted).
size_t conn_write_all(RemoteConn* c, const uint8_t* p, size_t n, int give_up_ms);
// Ends TLS (a close notice when the socket has room, never waiting) and
// frees it; the descriptor stays open.
void conn_tls_end(RemoteConn* c);
// conn_tls_end, then closes the descriptor; fd becomes -1.
void conn_close(RemoteConn* c);
