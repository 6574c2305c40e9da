// USB device listing through libusb (never a shell pipeline).
#pragma once
#include <cstdint>

// Number of attached USB devices with this vendor and product (product -1:
// any product of the vendor); 0 when none is attached or the listing failed.
int usb_count_devices(uint16_t vendor, int product);
