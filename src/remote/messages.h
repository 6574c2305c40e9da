// The typed messages of the remote link: short messages (type, data), chunked
// objects ("SP" spectrum, "FB" frame buffer, 512 bytes a frame) and audio
// ("SO"); their senders, their receive handlers and the remote command
// interpreter dispStat.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "remote/fb_jpeg.h"

struct works;

constexpr int kShortDataMax = 123;                 // data of a message with a one-byte length
constexpr int kChunkData = 512;                    // object bytes a chunk carries
constexpr int kChunkFrame = 14 + kChunkData;       // 526 bytes a chunk frame
constexpr int kRemoteSpectrumMax = 2048;           // spectrum assembly area, bytes
constexpr int kRemoteCmdBytes = 200;               // remote command and CAT buffers

// What the receiving side keeps between frames: its role and the assembly areas.
struct RemoteRx {
  bool server = false;
  uint8_t spectrum[kRemoteSpectrumMax]{};          // "SP" object being assembled
  std::vector<uint8_t> frame;                      // "FB" object, sized to the frame buffer once
  FbPicture picture;                               // the last JPEG "FB" object, decoded
  std::atomic<uint32_t> picturesDecoded{0};        // JPEG objects decoded (shown or about to be)
};

constexpr int kStatusFrameBytes = 44;              // bytes of the status record sent to the remote unit

// Senders: nothing unless connected; one whole frame under the write mutex.
void sendWebSockCatFrame(works* w, const uint8_t* bytes, int n);
void sendWebSockStatusFrame(works* w, const uint8_t* bytes, int n);
void sendWebSockSerParFrame(works* w, const uint8_t* bytes, int n);
// Chunked senders: one frame per 512 bytes of the object, the write mutex
// taken per chunk; the first failed chunk stops the rest. 0 all sent, -1 not.
int sendWebSockSerSpectrFrame(works* w, const uint8_t* bytes, int total);
int sendWebSockFrameBufferFrame(works* w, const uint8_t* bytes, int total);

// Builds a short message frame of a type into out (n + 4 bytes; n above
// kShortDataMax takes the 16-bit length form, n + 6 bytes). Its size.
size_t BuildShortMessage(const char type[2], const uint8_t* data, int n, uint8_t* out, size_t cap);
// Builds the chunk of an object at an offset into out (kChunkFrame bytes).
void BuildChunk(const char type[2], const uint8_t* object, int total, int offset, uint8_t* out);

// Handles one whole binary frame (header included) on the transport thread.
// 0 to go on, -1 when the message ends the connection.
int RemoteHandleBinary(works* w, RemoteRx* rx, const uint8_t* frame, size_t len);
// Runs the remote command in the remote command buffer.
void dispStat(works* w);
