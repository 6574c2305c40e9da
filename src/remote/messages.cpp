/*
 * Turns the remote link's binary frames into actions and builds the ones sent. A frame is a length
 * header, two type letters and data; large objects travel as fixed-size chunks that also carry the
 * total size and their offset. RemoteHandleBinary finds the type, checks the length and passes the
 * data on: chunks to on_chunk, which assembles them in RemoteRx until the last one arrives,
 * commands to the CAT port or the transceiver, and status text to dispStat. The role kept in
 * RemoteRx decides which types are acted on.
 */
#include "remote/messages.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "setup/setup.h"
#include "state/works.h"
#include "display/framebuffer.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/log.h"
#include "radio/radio_port.h"
#include "radio/serial_link.h"
#include "remote/audio.h"
#include "remote/byte_order.h"
#include "remote/cat_bridge.h"
#include "remote/fb_jpeg.h"
#include "remote/wsock.h"
#include "radio/interface.h"

namespace {

void send_short(works* w, const char type[2], const uint8_t* bytes, int n) {
  // The 16-bit length field also counts the two type letters, so the most data that fits is 65533
  // bytes.
  if (!w->remote.connected.load() || n < 0 || n > 0xFFFF - 2) return;
  uint8_t buf[6 + kRemoteCmdBytes];
  // Up to 200 data bytes fit the stack buffer, with 6 more for the longest header and the type;
  // longer messages are built on the heap.
  if (size_t(n) + 6 > sizeof buf) {
    std::vector<uint8_t> big(size_t(n) + 6);
    WsSendFrame(w, big.data(), BuildShortMessage(type, bytes, n, big.data(), big.size()));
    return;
  }
  WsSendFrame(w, buf, BuildShortMessage(type, bytes, n, buf, sizeof buf));
}

int send_chunked(works* w, const char type[2], const uint8_t* bytes, int total) {
  if (total <= 0) return -1;
  uint8_t frame[kChunkFrame];
  // Each frame goes out at full size, whatever is left of the object. An object of 1300 bytes
  // takes offsets 0, 512 and 1024, and the last chunk holds 276 real bytes; the receiver works
  // this out from the total.
  for (int off = 0; off < total; off += kChunkData) {
    BuildChunk(type, bytes, total, off, frame);
    if (WsSendFrame(w, frame, sizeof frame) != 0) return -1;
  }
  return 0;
}

// Writes a peer's bytes to the transceiver's serial port; the write result.
long to_transceiver(works* w, const uint8_t* data, int n) {
  const int fd = w->radio.serFD.load();
  if (fd < 0) return 0;  // no port: nothing to write to, dropped
  return RadioWrite(fd, data, n);
}

// Shows a whole "FB" object: raw when it has the frame buffer's size, else a
// JPEG. The JPEG is decoded before the frame lock is taken, so however long a
// peer's picture takes the refresh loop keeps drawing; only the copy into the
// back buffer and the flush hold it.
void show_frame(works* w, RemoteRx* rx, const uint8_t* object, uint32_t total) {
  FrameBuffer* fb = w->fb;
  // Size alone tells the two forms apart, so a JPEG must be smaller than the frame buffer;
  // on_chunk already drops a larger total.
  const bool raw = total == fb->size;
  if (!raw) {
    if (FbJpegDecode(fb, object, int(total), &rx->picture) != 0) return;  // the screen stays as it is
    rx->picturesDecoded.fetch_add(1);
  }
  std::lock_guard<std::mutex> lk(fb->frameMut);
  if (raw) {
    std::memcpy(fb->back, object, fb->size);
  } else {
    FbPictureToBack(fb, rx->picture);
  }
  fbBackWritten(fb);
  fbRealize(fb);
  w->remote.framesShown.fetch_add(1);
}

// One chunk of an "SP" or "FB" object, kept only when it lies inside the
// object and the area; the last one completes the object.
void on_chunk(works* w, RemoteRx* rx, bool spectrum, const uint8_t* f) {
  const uint32_t total = be32(f + 6), off = be32(f + 10);
  if (!spectrum && !w->fb) return;
  // The area is sized by the first "FB" chunk and again only if the frame buffer's size changes,
  // so chunks already assembled are kept.
  if (!spectrum && rx->frame.size() != w->fb->size) rx->frame.assign(w->fb->size, 0);
  uint8_t* area = spectrum ? rx->spectrum : rx->frame.data();
  const uint32_t areaSize = spectrum ? uint32_t(sizeof rx->spectrum) : uint32_t(rx->frame.size());
  // Refusing off >= total first keeps the subtraction below from wrapping, and n is then cut so
  // that off + n stays within total and so within the area.
  if (total == 0 || total > areaSize || off >= total) return;
  const uint32_t n = total - off < uint32_t(kChunkData) ? total - off : uint32_t(kChunkData);
  std::memcpy(area + off, f + 14, n);
  // Completion is judged by the chunk that reaches the end of the object, with no record of
  // earlier ones, so this relies on chunks arriving in order.
  if (off + n < total) return;
  if (spectrum) {
    storeFFT(w, int(total), area);
    w->remote.spectraIn.fetch_add(1);
  } else {
    show_frame(w, rx, area, total);
  }
}

bool same_type(const uint8_t* t, const char* want) { return t[0] == want[0] && t[1] == want[1]; }

// The server's line for each message of a type: one a connection, then a
// count every 10 s (status records come on every refresh pass).
void RepeatInfo(works* w, const char* type, const char* text) {
  // The session count is part of the key, so a new connection gets its own first line instead of
  // adding to the previous one's count.
  char key[48];
  std::snprintf(key, sizeof key, "remote.msg.%s.%llu", type,
                static_cast<unsigned long long>(w->remote.sessions.load()));
  zlog_repeat(LOG_INFO_LEVEL, key, "%s", text);
}

}  // namespace

size_t BuildShortMessage(const char type[2], const uint8_t* data, int n, uint8_t* out, size_t cap) {
  if (n < 0) return 0;
  // With the two type letters, 123 data bytes make a length of 125, the largest WebSocket puts in
  // one byte; 126 there announces a 16-bit length instead.
  size_t head = n <= kShortDataMax ? 2 : 4;
  if (head + 2 + size_t(n) > cap) return 0;
  out[0] = 0x82;
  if (head == 2) {
    out[1] = uint8_t(n + 2);
  } else {
    out[1] = 126;
    out[2] = uint8_t((n + 2) >> 8);
    out[3] = uint8_t(n + 2);
  }
  out[head] = uint8_t(type[0]);
  out[head + 1] = uint8_t(type[1]);
  if (n) std::memcpy(out + head + 2, data, size_t(n));
  return head + 2 + size_t(n);
}

void BuildChunk(const char type[2], const uint8_t* object, int total, int offset, uint8_t* out) {
  // Clearing the whole frame first makes the unused tail of a last chunk zeros rather than old
  // stack contents.
  std::memset(out, 0, kChunkFrame);
  out[0] = 0x82;
  out[1] = 126;
  // 0x020A is 522: two type letters, four bytes of total, four of offset and 512 of data. It is
  // the same for a partly filled last chunk.
  out[2] = 0x02;
  out[3] = 0x0A;
  out[4] = uint8_t(type[0]);
  out[5] = uint8_t(type[1]);
  put_be32(out + 6, uint32_t(total));
  put_be32(out + 10, uint32_t(offset));
  const int n = total - offset < kChunkData ? total - offset : kChunkData;
  if (n > 0) std::memcpy(out + 14, object + offset, size_t(n));
}

void sendWebSockCatFrame(works* w, const uint8_t* bytes, int n) { send_short(w, "CA", bytes, n); }
void sendWebSockStatusFrame(works* w, const uint8_t* bytes, int n) { send_short(w, "ST", bytes, n); }
void sendWebSockSerParFrame(works* w, const uint8_t* bytes, int n) { send_short(w, "PA", bytes, n); }
int sendWebSockSerSpectrFrame(works* w, const uint8_t* bytes, int total) {
  return send_chunked(w, "SP", bytes, total);
}
int sendWebSockFrameBufferFrame(works* w, const uint8_t* bytes, int total) {
  return send_chunked(w, "FB", bytes, total);
}

int RemoteHandleBinary(works* w, RemoteRx* rx, const uint8_t* f, size_t len) {
  // Where the type and the data are: after a one-byte, a 16-bit or a 32-bit length.
  const bool longForm = f[1] == 126;
  const size_t head = longForm ? 4 : f[1] > 126 ? 6 : 2;
  if (len < head + 2) return 0;
  const uint8_t* type = f + head;
  if (longForm && (same_type(type, "SP") || same_type(type, "FB"))) {
    // on_chunk reads the total, offset and data at fixed positions, so a frame of another size
    // must not reach it.
    if (len != size_t(kChunkFrame)) {
      zlog_repeat(LOG_ERR_LEVEL, "remote.msg.chunk", "wrong chunk size %zu", len);
      return 0;
    }
    w->remote.messagesIn.fetch_add(1);
    if (same_type(type, "FB")) {
      if (rx->server) {
        RepeatInfo(w, "FB", "EIK, FB");
        ztrace("EIK, FB\n");
      }
      // Only a client assembles spectra; a server counts an "SP" chunk as received and then
      // ignores it.
      on_chunk(w, rx, false, f);
    } else if (!rx->server) {
      on_chunk(w, rx, true, f);
    }
    return 0;
  }
  if (longForm && same_type(type, "SO")) return ReceiveAudioMessage(w, f, int(len), rx->server);
  const uint8_t* data = type + 2;
  const int n = int(len - head - 2);
  // At most 199 bytes are accepted, so the zero-filled buffer keeps a zero at its end and can be
  // read as text.
  if (n > kRemoteCmdBytes - 1) {
    zlog_repeat(LOG_ERR_LEVEL, "remote.msg.length", "wrong message length %d", n);
    return 0;
  }
  uint8_t cmd[kRemoteCmdBytes]{};
  std::memcpy(cmd, data, size_t(n));
  if (same_type(type, "CA")) {
    w->remote.messagesIn.fetch_add(1);
    if (rx->server) {
      RepeatInfo(w, "CA", "EIK, CA");
      ztrace("EIK, CA\n");
    }
    // Only a failed write stops the bridge: an empty command writes nothing.
    const long r = CatPortWrite(w, cmd, n);
    // A missing CAT port is not fatal: the message is dropped and the connection goes on. Another
    // write error on the server stops CAT and ends the connection through the -1.
    if (r < 0 && rx->server && r != kCatNoPort) {
      zlog_info("TCP read Error 7a %d", errno);
      ExitCAT(w);
      return -1;
    }
  } else if (same_type(type, "ST")) {
    w->remote.messagesIn.fetch_add(1);
    if (rx->server) {
      RepeatInfo(w, "ST", "EIK, ST");
      ztrace("EIK, ST\n");
    }
    // The buffer is cleared first so that a short command is not followed by the tail of a longer
    // earlier one.
    std::memset(w->remote.remoteCmd, 0, sizeof w->remote.remoteCmd);
    std::memcpy(w->remote.remoteCmd, cmd, size_t(n));
    dispStat(w);
    w->remote.statusIn.fetch_add(1);
  } else if (same_type(type, "PA")) {
    w->remote.messagesIn.fetch_add(1);
    if (rx->server) {
      ztrace("S BUFFER WEB SERVER : %.*s\n", n, reinterpret_cast<const char*>(cmd));
      RepeatInfo(w, "PA", "EIK, PA");
      if (to_transceiver(w, cmd, n) < 0) {
        zlog_info("TCP read Error 8a %d", errno);
        return -1;
      }
    } else {
      // The same type runs both ways: a server writes it to the transceiver, a client takes it as
      // parameters to store.
      storeParameters(w, n, cmd);
    }
  } else if (same_type(type, "SC") && rx->server) {
    w->remote.messagesIn.fetch_add(1);
    RepeatInfo(w, "SC", "EIK, SC");
    if (to_transceiver(w, cmd, n) < 0) {
      zlog_info("TCP read Error 7a %d", errno);
      return -1;
    }
  } else {
    zlog_repeat(LOG_ERR_LEVEL, "remote.msg.type", "wrong message type: %x", f[0]);
  }
  return 0;
}

void dispStat(works* w) {
  // The extra byte ends the text even when all 200 bytes of the command buffer are in use.
  char text[kRemoteCmdBytes + 1]{};
  std::memcpy(text, w->remote.remoteCmd, kRemoteCmdBytes);
  // Commands match by their beginning only, so whatever follows the name is ignored unless a
  // branch reads it.
  auto is = [&](const char* p) { return std::strncmp(text, p, std::strlen(p)) == 0; };
  ztrace("BUFFER Wsocket : %s\n", text);
  if (is("VARNBANK") || is("VARNPA1")) {
    ztrace("ChangeBanco\n");
    ChangeBanco(w);
  } else if (is("VARNTU2")) {
  } else if (is("VARNFT00")) {
    SetSetupFlag(w, SP_SpectrumStream, '0');
  } else if (is("VARNFT01") || is("VARNFT02")) {
    SetSetupFlag(w, SP_SpectrumStream, '1');
    SetSetupFlag(w, SP_Enable1600, is("VARNFT02") ? '1' : '0');
    // A divider below 2 is raised when the stream is switched on, while a larger one set earlier
    // is kept.
    if (w->remote.divider.load() < 2) w->remote.divider = 2;
  } else if (is("VARNFD")) {
    // The number follows the six letters: "VARNFD5" gives 5, and a command without digits gives 0.
    w->remote.divider = std::atoi(text + 6);
  } else if (is("VARNRB")) {
    MonitorRequest(w, kMonitorReboot);
    // The monitor request goes first and the reboot follows 4 s later; the calling thread handles
    // no other message meanwhile.
    sleep_ms(4000);
    cmd_run("reboot", CMD_MACHINE);
  }
}
