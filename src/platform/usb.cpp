#include "platform/usb.h"

#include <libusb-1.0/libusb.h>

#include <mutex>

namespace {
std::mutex g_usbMut;               // one libusb context for the process, made on first use
libusb_context* g_usb = nullptr;
}  // namespace

int usb_count_devices(uint16_t vendor, int product) {
  std::lock_guard<std::mutex> lk(g_usbMut);
  if (!g_usb && libusb_init(&g_usb) != 0) {
    g_usb = nullptr;
    return 0;
  }
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(g_usb, &list);
  if (n < 0) return 0;
  int count = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    if (d.idVendor == vendor && (product < 0 || d.idProduct == product)) ++count;
  }
  libusb_free_device_list(list, 1);
  return count;
}
