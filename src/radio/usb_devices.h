// Discovery of the maker's transceiver for remote operation: its IQ device
// on USB, its CAT port and its USB sound device, listed with libusb.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/usb.h"

struct works;

constexpr uint16_t kAudioVendor = 0x0d8c;          // the transceiver's sound device
constexpr uint16_t kAudioProduct = 0x01af;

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
