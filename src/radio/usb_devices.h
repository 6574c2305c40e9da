// Discovery of the maker's transceiver for remote operation: its IQ device
// on USB, its CAT port and its USB sound device, listed with libusb.
#pragma once
#include <cstdint>
#include <vector>

struct works;

constexpr uint16_t kAudioVendor = 0x0d8c;          // the transceiver's sound device
constexpr uint16_t kAudioProduct = 0x01af;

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

// Number of attached sound devices 0d8c:01af (0 none, or the listing failed).
int VerifyAudioZOR(works* w);
// Number of attached devices of vendor 0d8c, each listing line printed as
// "----------------- %s\n"; 0 when the listing failed.
int Get_AudioZOR(works* w);
// Readiness for remote operation: 0 transceiver, CAT port and sound device
// present; 1 transceiver not on USB (or a descriptor unreadable); 2 CAT port
// not found; 3 sound device missing.
int Find_Remote_Settings(works* w);
// The same decision over a listing already made (listed: UsbListDevices' result).
int RemoteSettingsFrom(works* w, int listed, const std::vector<UsbId>& devs);
