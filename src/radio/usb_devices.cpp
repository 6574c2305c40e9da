/*
 * Checks the radio, then its CAT port, then its sound device, and stops at the first one missing,
 * so result 2 implies the radio was listed and 3 that the CAT check passed too.
 */
#include "radio/usb_devices.h"


#include <cstdio>

#include "setup/setup.h"
#include "state/works.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "radio/cat_search.h"
#include "radio/zor_usb.h"

int VerifyAudioZOR(works*) { return usb_count_devices(kAudioVendor, kAudioProduct); }

int Get_AudioZOR(works*) {
  std::vector<UsbId> devs;
  if (UsbListDevices(&devs) == -1) return 0;
  int n = 0;
  for (const UsbId& d : devs) {
    // Only the vendor is compared, so this count can exceed the one from VerifyAudioZOR, which
    // also needs the product to match.
    if (d.vendor != kAudioVendor) continue;
    char line[64];
    UsbListingLine(d, line, sizeof line);
    ztrace("----------------- %s\n", line);
    ++n;
  }
  return n;
}

int RemoteSettingsFrom(works* w, int listed, const std::vector<UsbId>& devs) {
  if (listed == -1) return 1;
  // The listing stops at an unreadable descriptor: what follows it is unknown.
  if (UsbCount(devs, plat_settings().radio_vendor_id, kZorProduct) == 0) return 1;
  if (VerifyCAT(w) != 0) {
    ztrace("---CAT: Unable to open device %s\n", SetupText(w, SP_CatPort).c_str());
    return 2;
  }
  // The sound device is counted by a separate call, not looked up in devs; two or more also give
  // 0.
  return VerifyAudioZOR(w) > 0 ? 0 : 3;
}

int Find_Remote_Settings(works* w) {
  std::vector<UsbId> devs;
  const int listed = UsbListDevices(&devs);
  return RemoteSettingsFrom(w, listed, devs);
}
