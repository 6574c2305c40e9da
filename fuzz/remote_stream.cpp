// What a stranger sends the remote server: raw bytes through the server's own
// handshake reader, pass phrase check, frame reader and message handlers
// (chunk assembly, remote commands) until the stream ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "fuzz_support.h"
#include "remote/wsock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  TestContext w;
  w->running = 1;
  std::strncpy(w->remote.passPhrase, "lindaquebrix", sizeof w->remote.passPhrase - 1);
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  size_t done = 0;
  while (done < size && done < kFuzzPipeMax) {
    const ssize_t n = ::write(sv[0], data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::shutdown(sv[0], SHUT_WR);  // the peer has said all it will
  WsServeConnection(w.get(), sv[1]);
  ::close(sv[1]);
  ::close(sv[0]);
  return 0;
}
