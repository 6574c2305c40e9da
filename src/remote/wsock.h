// The link between two units: an HTTP upgrade handshake, a pass phrase, then
// frames (final text 0x81 with four key bytes, final binary 0x82 carrying a
// typed message). The server thread Wsocket takes one peer at a time; the
// client thread Wclient connects to it and reconnects after a failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct works;

constexpr int kWsAudioBytesMax = 5120 * 4;           // raw audio of the largest capture period
constexpr int kWsFrameMax = 4 + 6 + kWsAudioBytesMax; // largest frame this system sends, header included
constexpr int kWsLineMax = 1023;                     // handshake line, characters
constexpr int kWsHandshake_ms = 5000;                // client: whole handshake, TLS and WebSocket each
constexpr int kWsOpening_ms = 2000;                  // server: from accept to the pass phrase, in all
constexpr int kWsOpeningTls_ms = 2000;               // server: what TLS adds to that
constexpr int kWsOpenings = 6;                       // server: connections in their opening at once
constexpr int kWsOpeningsPerAddr = 2;                // of which from one address
constexpr int kWsBacklog = 16;                       // server: listen queue
constexpr int kWsFrameBody_ms = 5000;                // rest of a frame once its first bytes came
constexpr int kWsWrite_ms = 1000;                    // a whole frame written, at most
constexpr int kWsWrongPhrases = 3;                   // failed openings before an address waits
constexpr int kWsConnectWait_ms = 3000;              // one connect attempt of the client

// Server thread entry: listens on TcpPort and serves one peer at a time.
// Up to kWsOpenings connections go through their opening (TLS, handshake,
// pass phrase) at once, each with its own deadline; the first with the
// right phrase gets the session. A time-out, a malformed opening or a wrong
// or missing phrase counts toward its address's hold-off; while a session
// runs every other connection is refused.
void Wsocket(works* w);
// Client thread entry: connects to Server:TcpPort, sends the pass phrase,
// reads frames, reconnects 100 ms after a failure.
void Wclient(works* w);
// The thread entry of the remote link: Wsocket for WebSocket '1', Wclient for '2'.
void RemoteLinkThread(works* w);
// Serves one peer already connected on fd as the server does after accepting
// it (handshake, pass phrase, frames), without watching for second peers:
// 1 when its opening counts toward the hold-off (a wrong or missing pass
// phrase, a malformed request, a time-out), else 0. fd stays open.
int WsServeConnection(works* w, int fd);

// The accept value of a handshake key: base64 of SHA-1(key + the fixed GUID).
std::string WsAcceptValue(const std::string& key);
// Whether a received pass phrase equals the configured one (constant time
// over the whole field, whatever the lengths).
bool WsPassPhraseMatches(const works* w, const uint8_t* got, size_t len);
// Writes one whole frame to the connected peer under the write mutex; 0 when
// written, -1 when not connected or the write failed (a frame cut by a failed
// write breaks the stream, so the connection is then shut down for its reader).
int WsSendFrame(works* w, const uint8_t* frame, size_t len);
