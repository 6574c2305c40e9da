// USB device listing through libusb (never a shell pipeline), with one
// library context for the process.
#pragma once
#include <cstdint>
#include <vector>

// One attached USB device as the bus lists it.
struct UsbId {
  int bus = 0, address = 0;
  uint16_t vendor = 0, product = 0;
};

// Lists the attached devices; 0, -1 when the USB library or its listing
// fails, -2 when a device descriptor cannot be read (the rest is listed).
int UsbListDevices(std::vector<UsbId>* out);
// The listing line of a device: "Bus 001 Device 004: ID 0d8c:01af".
void UsbListingLine(const UsbId& d, char* out, int size);
// Devices of a vendor (and a product, when product is not negative).
int UsbCount(const std::vector<UsbId>& devs, uint16_t vendor, int product);
// Number of attached USB devices with this vendor and product (product -1:
// any product of the vendor); 0 when none is attached or the listing failed.
int usb_count_devices(uint16_t vendor, int product);
