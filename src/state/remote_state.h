// Remote-operation group of the shared context.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "state/audio_state.h"

struct OpusEncoder;
struct OpusDecoder;
struct RemoteConn;

struct RemoteState {
  std::atomic<uint16_t> tcpPort{6666};
  std::atomic<int> sockFD{-1};                     // connected socket, -1 none (Wsocket thread)
  std::atomic<int> connected{0};                   // remote-connected word (Wsocket thread, under wsServerMut)
  char passPhrase[13]{};                           // up to 12 characters; from the platform settings
  char serverAddr[16]{};                           // copy of the Server setup text
  std::atomic<int> frameLen{240};                  // audio frame length in samples
  std::atomic<int> channels{2};
  std::atomic<int> sampleRate{48000};
  OpusEncoder* opusEnc{nullptr};
  OpusDecoder* opusDec{nullptr};
  std::atomic<int> opusBitrate{0};                 // AudioCompress, 0 = raw audio
  std::atomic<uint8_t> started{0};                 // remote-started flag (key handler)
  std::atomic<uint8_t> error{0};                   // remote-error flag (ending remote threads set it: Cat, th_leggi,
                                                   // th_scrivi, ZORRead; the key handler and the error reset clear it)
  std::atomic<int> word{0};                        // remote word and flags
  std::atomic<int> divider{0};                     // spectrum divider (Divide; setup store, Wsocket messages)
  std::atomic<int> audioBuffers{20};               // AudioBuffers
  std::atomic<int> span_hz{160000};                // spectrum span
  std::mutex* wsServerMut{nullptr};                // guards the connected state
  std::mutex* wsSendMut{nullptr};                  // keeps whole frames apart
  RemoteConn* link{nullptr};                       // the connection senders write through (set and
                                                   // cleared under wsSendMut); null: a plain sockFD
  std::atomic<int> tls{0};                         // remote_tls: 1 TLS 1.3 both ways, 0 the plain dialect
  char tlsPin[100]{};                              // client: server fingerprint accepted (set before start)
  std::mutex tlsMut;                               // guards tlsFingerprint
  char tlsFingerprint[100]{};                      // server: its certificate's SHA-256 (Wsocket thread)
  AudioState audio;                                // audio bridge (remote/audio.h)

  // Transport (the Wsocket or Wclient thread unless noted).
  std::atomic<uint16_t> listenPort{0};             // port the server listens on, 0 none (TcpPort 0: any free one)
  std::atomic<int> isFirst{0};                     // server: 1 the next text frame is the pass phrase, 2 accepted
  std::atomic<int> retryWait_ms{2000};             // server start wait and client connect retry
  std::atomic<int> holdoff_ms{30000};              // an address with three wrong pass phrases waits this long
  std::atomic<uint64_t> sessions{0};               // connections that reached the connected state
  std::atomic<uint64_t> turnedAway{0};             // server: connections ended or refused before the pass phrase
  std::atomic<uint64_t> messagesIn{0};             // binary messages handled
  std::atomic<uint64_t> statusIn{0};               // "ST" messages handled
  std::atomic<uint64_t> spectraIn{0};              // whole "SP" objects given to storeFFT
  std::atomic<uint64_t> framesShown{0};            // whole "FB" objects shown
  char remoteCmd[200]{};                           // remote command buffer: the last "ST" text (transport thread)

  // CAT bridge (Cat thread; the "CA" handler writes to the port).
  std::mutex catPortMut;                           // port writes and ExitCAT's close never overlap
  std::atomic<int> catOpen{0};                     // status_cat: 1 once the port is open
  std::atomic<int> catStartWait_ms{3000};          // wait before the port search
  std::atomic<uint64_t> catSent{0};                // commands sent to the peer
  std::atomic<uint64_t> catWritten{0};             // commands from the peer written to the port
};
