#include "radio/zor_usb.h"

#include <fcntl.h>
#include <libusb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "alarms/errors.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "state/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "radio/iq_lines.h"

static_assert(int(LIBUSB_TRANSFER_COMPLETED) == kXferCompleted && int(LIBUSB_TRANSFER_ERROR) == kXferError &&
              int(LIBUSB_TRANSFER_TIMED_OUT) == kXferTimedOut && int(LIBUSB_TRANSFER_CANCELLED) == kXferCancelled &&
              int(LIBUSB_TRANSFER_STALL) == kXferStall && int(LIBUSB_TRANSFER_NO_DEVICE) == kXferNoDevice &&
              int(LIBUSB_TRANSFER_OVERFLOW) == kXferOverflow);

namespace {

constexpr uint8_t kReqIn = 0xC0;  // vendor request, device to host
// A radio that never answers a vendor request must not hold the thread for ever.
constexpr unsigned kCtrlTimeout_ms = 2000;
constexpr int kDrain_ms = kIqXferTimeout_ms + 1000;  // longest wait for cancelled transfers

struct UsbLink;

// One transfer: its libusb record, its byte buffer and the pipeline's record.
struct XferSlot {
  libusb_transfer* t = nullptr;
  UsbLink* link = nullptr;
  bool inFlight = false;  // submitted and its completion not yet seen
  IqXfer x;
  unsigned char buf[kIqBlockBytes]{};
};

// The device and the transfers of the running thread (its own frame only).
struct UsbLink {
  works* w = nullptr;
  libusb_context* ctx = nullptr;
  libusb_device_handle* dev = nullptr;
  bool claimed = false;
  XferSlot slot[kIqTransfers];
  int inFlight = 0;       // transfers whose completion is still to come
  bool stopping = false;  // cancelling: completions are not submitted again
  int simFd = -1;         // emulated source's socket
};

// The thread goes on: program running, this start current, stream enabled,
// no completion failed for good and the error count below its limit.
bool Streaming(works* w) {
  return ThreadKeepRunning(w, TH_FFT) && SetupFlag(w, SP_EnableFFT) == '1' &&
         w->radio.iq.stopAsk.load() == 0 && w->radio.iq.err_counter.load() < kIqErrLimit;
}

// ---- the USB device

// Transfer completion handler: the pipeline, then the same transfer again.
void LIBUSB_CALL cb_in(libusb_transfer* t) {
  XferSlot* s = static_cast<XferSlot*>(t->user_data);
  UsbLink& l = *s->link;
  const bool again = IqTransferDone(l.w, &s->x, t->status, t->buffer, t->actual_length);
  if (again && !l.stopping && l.w->radio.iq.stopAsk.load() == 0) {
    const int r = libusb_submit_transfer(t);
    if (r == 0) return;
    zlog_repeat(LOG_INFO_LEVEL, "radio.usb.submit", "libusb_submit_transfer failed (%d)  %s:%d\n", r, __FILE_NAME__, __LINE__);
    l.w->radio.iq.stopAsk = 1;
  }
  s->inFlight = false;
  --l.inFlight;
}

// One vendor request into buf; the bytes returned or a negative error.
int VendorIn(UsbLink& l, uint8_t req, uint16_t value, uint16_t index, unsigned char* buf, uint16_t len) {
  return libusb_control_transfer(l.dev, kReqIn, req, value, index, buf, len, kCtrlTimeout_ms);
}

// Finds, opens and claims the radio; false (logged) on any failure.
bool OpenRadio(UsbLink& l) {
  if (int r = libusb_init(&l.ctx); r != 0) {
    ztrace("Init Error %d\n", r);
    l.ctx = nullptr;
    return false;
  }
  libusb_set_option(l.ctx, LIBUSB_OPTION_LOG_LEVEL, 3);
  libusb_device** devs = nullptr;
  const ssize_t cnt = libusb_get_device_list(l.ctx, &devs);
  if (cnt < 0) {
    ztrace("Get Device Error\n");
    return false;
  }
  const uint16_t vendor = plat_settings().radio_vendor_id;
  bool caught = false, found = false;
  for (ssize_t i = 0; i < cnt && !found; ++i) {
    libusb_device_descriptor d{};
    if (int r = libusb_get_device_descriptor(devs[i], &d); r < 0) {
      ztrace("Get Device Descriptor %d %d\n", int(i), r);
      continue;
    }
    zlog_info("%d vid %04x pid %04x %d\n", int(i), d.idVendor, d.idProduct, d.bNumConfigurations);
    if (d.idVendor != vendor) continue;
    found = true;
    if (libusb_open(devs[i], &l.dev) != 0) {
      l.dev = nullptr;
      ztrace("Cannot open MVX Device\n");
      break;
    }
    ztrace("MVX Device Opened\n");
    l.w->radio.iq.status_usb_open = 1;
    if (libusb_kernel_driver_active(l.dev, 0) == 1) {
      ztrace("Kernel Driver Active\n");
      if (libusb_detach_kernel_driver(l.dev, 0) == 0) ztrace("Kernel Driver Detached\n");
    }
    if (libusb_claim_interface(l.dev, 0) < 0) {
      ztrace("Cannot claim Interface\n");
      break;
    }
    l.claimed = true;
    ztrace("Interface claimed\n");
    unsigned char v[2];
    if (VendorIn(l, 0xFF, 0, 0, v, 2) == 2) ztrace("USB Driver Version: %d.%d\n", v[0], v[1]);
    else ztrace("USB Driver Version read failed\n");
    if (VendorIn(l, 0xA2, 0x404C, 0x0151, v, 2) == 2) ztrace("HW Version: %d.%d\n", v[0], v[1]);
    else ztrace("HW Version read failed\n");
    unsigned char serial[33]{};
    if (int r = VendorIn(l, 0xA2, 0x4000, 0x0151, serial, 32); r != 32) {
      ztrace("Serial read failed (%d)\n", r);
      break;
    }
    if (!ZorProductAccepted(d.idProduct)) break;
    ztrace("Serial: %-s\n", reinterpret_cast<const char*>(serial));
    ztrace("Device caught\n");
    caught = true;
  }
  libusb_free_device_list(devs, 1);
  if (!found) ztrace("Cannot find MVX Device\n");
  return caught;
}

// Reads the three offsets; false (logged) on a short read.
bool ReadOffsets(UsbLink& l) {
  struct {
    uint16_t value;
    const char* name;
    std::atomic<float>* dst;
  } const offs[] = {{0x4028, "Global Offset", &l.w->radio.iq.globalOffset},
                    {0x402C, "LP Offset", &l.w->radio.iq.lpOffset},
                    {0x4030, "ATT Offset", &l.w->radio.iq.attOffset}};
  for (const auto& o : offs) {
    unsigned char b[4];
    if (int r = VendorIn(l, 0xA2, o.value, 0x0151, b, 4); r != 4) {
      ztrace("%s failed (%d)\n", o.name, r);
      return false;
    }
    float f;
    std::memcpy(&f, b, 4);
    *o.dst = f;
    ztrace("%s: %f\n", o.name, double(f));
  }
  return true;
}

// Stops, initialises and starts the sample FIFO; only a failed start is
// reported, and the stream goes on in any case.
void StartFifo(UsbLink& l) {
  unsigned char b[1] = {0};
  if (int r = VendorIn(l, 0xE1, 0, 0xE900, b, 1); r == 1) ztrace("Stop FIFO\n");
  else ztrace("Stop FIFO failed (%d)\n", r);
  if (int r = VendorIn(l, 0xE1, 0, 0xE800, b, 1); r == 1) ztrace("Init FIFO\n");
  else ztrace("Init FIFO failed (%d)\n", r);
  b[0] = 0;
  const int r = VendorIn(l, 0xE1, 1, 0xE900, b, 1);
  if (r != 1 || b[0] != 0xE9) ztrace("Enable SYN failed (%d %02X)\n", r, b[0]);
  ztrace("SYN Enabled\n");
}

// Allocates, fills and submits the four transfers; false (logged) on failure.
bool SubmitAll(UsbLink& l) {
  for (int i = 0; i < kIqTransfers; ++i) {
    XferSlot& s = l.slot[i];
    if (!(s.t = libusb_alloc_transfer(0))) {
      ztrace("libusb_alloc_transfer failed\n");
      return false;
    }
    s.link = &l;
    s.x.index = i;
    s.x.w = l.w;
    libusb_fill_bulk_transfer(s.t, l.dev, kIqEndpoint, s.buf, kIqBlockBytes, cb_in, &s, kIqXferTimeout_ms);
  }
  for (XferSlot& s : l.slot) {
    if (int r = libusb_submit_transfer(s.t); r != 0) {
      ztrace("libusb_submit_transfer failed (%d), %s:%d\n", r, __FILE_NAME__, __LINE__);
      return false;
    }
    s.inFlight = true;
    ++l.inFlight;
  }
  ztrace("libusb_submit_transfer succedeed\n");
  ztrace("SYN transfer starting\n");
  return true;
}

// Lets libusb run the completions while the stream goes on; a stop is seen
// within one slice.
int EventLoop(UsbLink& l) {
  int r = 0, bad = 0;
  while (Streaming(l.w) && l.inFlight > 0) {
    timeval tv{0, kIqEventSlice_ms * 1000};
    r = libusb_handle_events_timeout_completed(l.ctx, &tv, nullptr);
    if (r == 0 || r == LIBUSB_ERROR_INTERRUPTED) {
      bad = 0;
      continue;
    }
    ztrace("%d\n", r);
    // An event loop that fails at once every time would spin: it ends like an error storm.
    if (++bad >= kIqErrLimit) break;
  }
  return r;
}

// Cancels what is in flight and waits for those completions, so that no
// transfer is freed while libusb still owns it; then frees and closes.
void CloseUsb(UsbLink& l) {
  l.stopping = true;
  if (l.ctx && l.inFlight > 0) {
    for (XferSlot& s : l.slot)
      if (s.inFlight) libusb_cancel_transfer(s.t);
    const int64_t end = clock_ms() + kDrain_ms;
    while (l.inFlight > 0 && clock_ms() < end) {
      timeval tv{0, kIqEventSlice_ms * 1000};
      libusb_handle_events_timeout_completed(l.ctx, &tv, nullptr);
    }
  }
  for (XferSlot& s : l.slot) {
    // A transfer libusb never gave back is left to it rather than freed under it.
    if (s.t && !s.inFlight) libusb_free_transfer(s.t);
    s.t = nullptr;
  }
  if (l.inFlight > 0) zlog_err("ZORRead: %d transfers not given back", l.inFlight);
  // With a transfer still owned by libusb the device and library stay open:
  // a leak is safer than closing under it.
  if (l.inFlight == 0) {
    if (l.claimed) libusb_release_interface(l.dev, 0);
    if (l.dev) libusb_close(l.dev);
    if (l.ctx) libusb_exit(l.ctx);
  }
  l.claimed = false;
  l.dev = nullptr;
  l.ctx = nullptr;
}

void RunUsb(UsbLink& l) {
  if (!OpenRadio(l) || !ReadOffsets(l)) return;
  StartFifo(l);
  if (!SubmitAll(l)) return;
  const int r = EventLoop(l);
  ztrace("libusb_handle events completed (%d)\n", r);
}

// ---- the emulated source

// Reads into buf[*have .. n) until it is full; 1 full, 0 nothing for
// silence_ms, -1 end of stream or error, -2 the thread must stop.
int SimRead(UsbLink& l, uint8_t* buf, int n, int* have, int silence_ms) {
  int quiet_ms = 0;
  while (*have < n) {
    if (!ThreadKeepRunning(l.w, TH_FFT) || SetupFlag(l.w, SP_EnableFFT) != '1') return -2;
    pollfd p{l.simFd, POLLIN, 0};
    const int pr = ::poll(&p, 1, kIqEventSlice_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) return -1;
    if (pr == 0) {
      if ((quiet_ms += kIqEventSlice_ms) >= silence_ms) return 0;
      continue;
    }
    const ssize_t got = ::read(l.simFd, buf + *have, size_t(n - *have));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return -1;
    *have += int(got);
    quiet_ms = 0;
  }
  return 1;
}

bool SimOpen(UsbLink& l, const std::string& sys_path) {
  const std::string real = plat_path(sys_path.c_str());
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  l.simFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.simFd < 0 || real.size() >= sizeof a.sun_path ||
      (std::memcpy(a.sun_path, real.c_str(), real.size() + 1),
       ::connect(l.simFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
    ztrace("Cannot find MVX Device\n");
    return false;
  }
  ztrace("MVX Device Opened\n");
  l.w->radio.iq.status_usb_open = 1;
  uint8_t hello[kIqSimHelloBytes];
  int have = 0;
  const int r = SimRead(l, hello, kIqSimHelloBytes, &have, kIqXferTimeout_ms);
  if (r != 1 || std::memcmp(hello, kIqSimMagic, 4) != 0) {
    ztrace("Serial read failed (%d)\n", have);
    return false;
  }
  ztrace("Device caught\n");
  std::atomic<float>* dst[3] = {&l.w->radio.iq.globalOffset, &l.w->radio.iq.lpOffset, &l.w->radio.iq.attOffset};
  const char* names[3] = {"Global Offset", "LP Offset", "ATT Offset"};
  for (int i = 0; i < 3; ++i) {
    float f;
    std::memcpy(&f, hello + 4 + 4 * i, 4);
    *dst[i] = f;
    ztrace("%s: %f\n", names[i], double(f));
  }
  ztrace("SYN Enabled\n");
  return true;
}

// Every transfer in flight completes with status; those not submitted
// again leave the flight.
void SimCompleteAll(UsbLink& l, int status, bool resubmit_fails) {
  for (XferSlot& s : l.slot) {
    if (!s.inFlight) continue;
    const bool again = IqTransferDone(l.w, &s.x, status, s.buf, 0);
    if (again && resubmit_fails) {
      zlog_repeat(LOG_INFO_LEVEL, "radio.usb.submit", "libusb_submit_transfer failed (%d)  %s:%d\n", int(LIBUSB_ERROR_NO_DEVICE), __FILE_NAME__, __LINE__);
      l.w->radio.iq.stopAsk = 1;
    }
    if (!again || resubmit_fails) {
      s.inFlight = false;
      --l.inFlight;
    }
  }
}

// The emulated source's frames complete the transfers in turn.
void RunSim(UsbLink& l, const std::string& sys_path) {
  if (!SimOpen(l, sys_path)) return;
  for (int i = 0; i < kIqTransfers; ++i) {
    l.slot[i].x.index = i;
    l.slot[i].x.w = l.w;
    l.slot[i].inFlight = true;
  }
  l.inFlight = kIqTransfers;
  ztrace("libusb_submit_transfer succedeed\n");
  ztrace("SYN transfer starting\n");
  int next = 0;
  while (Streaming(l.w) && l.inFlight > 0) {
    while (!l.slot[next].inFlight) next = (next + 1) % kIqTransfers;
    XferSlot& s = l.slot[next];
    uint8_t hdr[kIqSimHeaderBytes];
    int have = 0;
    int r = SimRead(l, hdr, kIqSimHeaderBytes, &have, kIqXferTimeout_ms);
    if (r == 0 && have == 0) {
      SimCompleteAll(l, kXferTimedOut, false);  // silence: the transfers time out
      continue;
    }
    if (r == 0) r = -1;  // a header cut short and then silence: the device is gone
    if (r == -2) break;
    if (r < 0) {
      SimCompleteAll(l, kXferNoDevice, true);
      break;
    }
    uint32_t status, len;
    std::memcpy(&status, hdr, 4);
    std::memcpy(&len, hdr + 4, 4);
    int keep = int(std::min<uint32_t>(len, kIqBlockBytes));
    have = 0;
    r = SimRead(l, s.buf, keep, &have, kIqXferTimeout_ms);
    // More than a transfer holds is read off and reported as an overflow.
    for (uint32_t extra = len - uint32_t(keep); r == 1 && extra > 0;) {
      uint8_t junk[4096];
      int jn = int(std::min<uint32_t>(extra, sizeof junk)), jh = 0;
      r = SimRead(l, junk, jn, &jh, kIqXferTimeout_ms);
      extra -= uint32_t(jh);
    }
    if (r == -2) break;
    if (r != 1) {
      SimCompleteAll(l, kXferNoDevice, true);
      break;
    }
    const int st = len > uint32_t(kIqBlockBytes) ? int(kXferOverflow) : status <= kXferOverflow ? int(status) : int(kXferError);
    if (!IqTransferDone(l.w, &s.x, st, s.buf, keep) || l.w->radio.iq.stopAsk.load() != 0) {
      s.inFlight = false;
      --l.inFlight;
    }
    next = (next + 1) % kIqTransfers;
  }
  ztrace("libusb_handle events completed (%d)\n", 0);
}

// The end of every run: error 5, stream off, remote error, device closed.
void ExitZorread(works* w, UsbLink& l) {
  CloseUsb(l);
  if (l.simFd >= 0) ::close(l.simFd);
  l.simFd = -1;
  l.inFlight = 0;
  AddErrore(w, kErrRemoteUsb);
  SetSetupFlag(w, SP_EnableFFT, '0');
  w->remote.error = 1;
  w->radio.iq.status_usb_open = 0;
}

}  // namespace

bool ZorProductAccepted(uint16_t product) {
  switch (product) {
    case kZorProduct: zlog_info("MVX ZOR "); return true;
    case kZorProductQ2: zlog_err("MVX Q2 "); return false;
    case kZorProductQ1: zlog_err("MVX Q1 "); return false;
    default: return true;
  }
}

void ZORRead(works* w) {
  IqState& iq = w->radio.iq;
  zlog_info("Operations init varn-comms version 1.0\n");
  ztrace("Operations init varn-comms version 1.0\n");
  iq.divide = 1;
  iq.status_usb_open = 0;
  iq.err_counter = 0;
  iq.stopAsk = 0;
  iq.alive = 1;
  auto l = std::make_unique<UsbLink>();
  l->w = w;
  const std::string src = plat_settings().iq_source;
  if (src.rfind("sim:", 0) == 0) RunSim(*l, src.substr(4));
  else RunUsb(*l);
  ztrace("%s Operations end\n", "ZORRead");
  ExitZorread(w, *l);
  iq.alive = 0;
}
