/*
 * Lists attached USB devices through one lazily created libusb context and counts matches by
 * vendor and product. UsbListDevices copies plain numbers into UsbId entries, which the other
 * functions use without touching libusb.
 */
#include "platform/usb.h"

#include <libusb.h>

#include <cstdio>
#include <mutex>

namespace {
// One library context for every listing, made on first use: the playback
// thread asks often.
std::mutex g_usbMut;
libusb_context* g_ctx = nullptr;
}  // namespace

int UsbListDevices(std::vector<UsbId>* out) {
  out->clear();
  std::lock_guard<std::mutex> lk(g_usbMut);
  if (!g_ctx) {
    if (libusb_init(&g_ctx) != 0) {
      g_ctx = nullptr;  // tried again at the next listing
      return -1;
    }
    libusb_set_option(g_ctx, LIBUSB_OPTION_LOG_LEVEL, 3);
  }
  libusb_device** devs = nullptr;
  const ssize_t cnt = libusb_get_device_list(g_ctx, &devs);
  if (cnt < 0) return -1;
  int rc = 0;
  for (ssize_t i = 0; i < cnt; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(devs[i], &d) < 0) {
      // Leaves the loop rather than returning, so the list is still freed below.
      rc = -2;
      break;
    }
    out->push_back({libusb_get_bus_number(devs[i]), libusb_get_device_address(devs[i]), d.idVendor, d.idProduct});
  }
  // The 1 also drops the reference on each device, so no devs entry may be used afterwards.
  libusb_free_device_list(devs, 1);
  return rc;
}

void UsbListingLine(const UsbId& d, char* out, int size) {
  std::snprintf(out, size_t(size), "Bus %03d Device %03d: ID %04x:%04x", d.bus, d.address, d.vendor, d.product);
}

int UsbCount(const std::vector<UsbId>& devs, uint16_t vendor, int product) {
  int n = 0;
  for (const UsbId& d : devs)
    if (d.vendor == vendor && (product < 0 || d.product == product)) ++n;
  return n;
}

int usb_count_devices(uint16_t vendor, int product) {
  std::vector<UsbId> devs;
  // Only -1 gives 0 here; after -2 the devices gathered so far are still counted.
  if (UsbListDevices(&devs) == -1) return 0;
  return UsbCount(devs, vendor, product);
}
