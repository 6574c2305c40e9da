// What the server and client threads of the remote link share: one
// connection being read (its socket and what came ahead of the reader), the
// readers that wait on it with a deadline, the frame length rule, and how a
// connection is handed to the senders and ended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "remote/remote_conn.h"

struct works;

namespace ws {

constexpr int kSlice_ms = 200;  // how soon a stop is noticed while waiting

// One connection being read.
struct WsConn {
  works* w = nullptr;
  bool server = false;
  RemoteConn conn;                        // plain or TLS; every read and write goes through it
  int listenFd = -1;                      // server: peers arriving meanwhile are refused
  void (*refuse)(void* arg) = nullptr;    // takes and refuses one of them
  void* refuseArg = nullptr;
  uint8_t in[4096];
  size_t pos = 0, len = 0;
};

// A log line that may come many times a second under a flood: at most
// perSecond lines a second are written, the first of the next second with
// the number left out (server thread only).
struct Notice {
  int perSecond = 1;
  int64_t since_ms = INT64_MIN;  // start of the current second
  int written = 0;               // lines written in it
  uint64_t held = 0;             // lines left out
};
void notice(Notice* n, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

bool keep(const works* w);
// Sleeps up to ms in slices, ending early when the thread must stop.
bool nap(const works* w, int ms);
bool starts(const char* line, const char* prefix);
// Removes a trailing carriage return or line feed, twice.
void chop_line_end(std::string* s);
std::string base64(const uint8_t* bytes, size_t n);
std::string addr_text(uint32_t addr_be);
void tune_socket(int fd);

void set_connected(works* w, int v);
// Makes c the connection the senders write through.
void publish_connection(works* w, RemoteConn* c);
// Ends the connection under the write mutex, so no sender writes to the
// socket (or to a descriptor reusing its number) while it closes.
void close_connection(works* w, RemoteConn* c);

// Waits until the connection's socket is ready for events (0: for the next
// read, inside TLS too), refusing arriving peers meanwhile, until
// deadline_ms (monotonic; -1 none): 1 ready, 0 the deadline passed or the
// thread must stop, -1 failure.
int wait_socket(WsConn& c, short events, int64_t deadline_ms);
// Reads one line of at most kWsLineMax characters (line feed kept); its
// length, or -1 when the line did not come.
int read_line(WsConn& c, char* line, int64_t deadline_ms);
// The whole size of a frame whose first `have` bytes are b (header
// included): 0 while more header bytes are needed, -1 when it is malformed
// or larger than cap.
long frame_total(const uint8_t* b, size_t have, size_t cap);
// Reads one frame into buf (at most cap bytes, header included): its size,
// or -1 when the connection must end (nothing read past buf). The first
// bytes may wait until head_deadline_ms; the rest of the frame has
// kWsFrameBody_ms.
int read_frame(WsConn& c, uint8_t* buf, size_t cap, int64_t head_deadline_ms);
// Writes a handshake line within give_up_ms, logging it as sent.
bool send_line(RemoteConn* c, const std::string& s, int give_up_ms);

}  // namespace ws
