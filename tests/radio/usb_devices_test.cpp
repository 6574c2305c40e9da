// Discovery of the maker's transceiver: the counts over a USB listing, the
// readiness codes with and without its CAT port, and this machine's own bus
// (no radio on it).
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "setup/setup.h"
#include "platform/log.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "radio/usb_devices.h"
#include "radio/zor_usb.h"
#include "radio_rig.h"
#include "support/context.h"
#include "support/sandbox.h"

namespace {

struct Discovery : ::testing::Test {
  Discovery() {
    zlog_quiet_trace(true);
    std::filesystem::create_directories(sb.path("/dev"));
    SetSetupText(ctx.get(), SP_CatPort, 13, "/dev/VARNCAT");
  }
  ~Discovery() override {
    int cat = ctx->radio.catFD.exchange(-1);
    fd_close(cat);
    zlog_quiet_trace(false);
  }
  Sandbox sb;
  TestContext ctx;
  LogCapture log;
};

TEST_F(Discovery, CountsOverAListing) {
  const uint16_t radio = plat_settings().radio_vendor_id;
  const std::vector<UsbId> devs = {{1, 2, 0x1d6b, 0x0002}, {1, 4, kAudioVendor, kAudioProduct},
                                   {1, 5, kAudioVendor, 0x0012}, {1, 6, radio, kZorProduct},
                                   {1, 7, kAudioVendor, kAudioProduct}};
  EXPECT_EQ(UsbCount(devs, kAudioVendor, kAudioProduct), 2);
  EXPECT_EQ(UsbCount(devs, kAudioVendor, -1), 3);
  EXPECT_EQ(UsbCount(devs, radio, kZorProduct), 1);
  EXPECT_EQ(UsbCount({}, kAudioVendor, -1), 0);
  char line[64];
  UsbListingLine(devs[1], line, sizeof line);
  EXPECT_STREQ(line, "Bus 001 Device 004: ID 0d8c:01af");
}

TEST_F(Discovery, ProductsOfTheRadiosVendor) {
  const struct {
    uint16_t product;
    bool accepted;
    LogLevel level;
    const char* text;
  } cases[] = {{kZorProduct, true, LOG_INFO_LEVEL, "MVX ZOR "},
               {kZorProductQ2, false, LOG_ERR_LEVEL, "MVX Q2 "},
               {kZorProductQ1, false, LOG_ERR_LEVEL, "MVX Q1 "},
               {0x1234, true, LOG_INFO_LEVEL, nullptr}};
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(ZorProductAccepted(c.product), c.accepted) << std::hex << c.product;
    if (c.text) EXPECT_TRUE(log.has(c.level, c.text)) << c.text;
    else EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(Discovery, ReadinessCodes) {
  const uint16_t radio = plat_settings().radio_vendor_id;
  const std::vector<UsbId> withRadio = {{1, 6, radio, kZorProduct}};
  const std::vector<UsbId> otherProduct = {{1, 6, radio, kZorProductQ2}};
  // No radio on the bus, the listing failed, or it stopped before the radio.
  EXPECT_EQ(RemoteSettingsFrom(ctx.get(), 0, {}), 1);
  EXPECT_EQ(RemoteSettingsFrom(ctx.get(), -1, withRadio), 1);
  EXPECT_EQ(RemoteSettingsFrom(ctx.get(), -2, {}), 1);
  EXPECT_EQ(RemoteSettingsFrom(ctx.get(), 0, otherProduct), 1);
  // The radio but no CAT port.
  EXPECT_EQ(RemoteSettingsFrom(ctx.get(), 0, withRadio), 2);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "---CAT: Unable to open device /dev/VARNCAT"));
  // The radio and its CAT port: this machine has no sound device 0d8c:01af.
  {
    CatFakePort port(sb.path("/dev/VARNCAT0"), "DT001;");
    EXPECT_EQ(RemoteSettingsFrom(ctx.get(), 0, withRadio), 3);
    EXPECT_GE(ctx->radio.catFD.load(), 0);
  }
}

TEST_F(Discovery, ThisMachineHasNoRadio) {
  std::vector<UsbId> devs;
  const int listed = UsbListDevices(&devs);
  ASSERT_EQ(UsbCount(devs, plat_settings().radio_vendor_id, kZorProduct), 0) << "a radio is attached";
  EXPECT_EQ(Find_Remote_Settings(ctx.get()), 1);
  const int audio = listed == -1 ? 0 : UsbCount(devs, kAudioVendor, kAudioProduct);
  EXPECT_EQ(VerifyAudioZOR(ctx.get()), audio);
  EXPECT_EQ(Get_AudioZOR(ctx.get()), listed == -1 ? 0 : UsbCount(devs, kAudioVendor, -1));
  // Nothing was opened on the way.
  EXPECT_EQ(ctx->radio.catFD.load(), -1);
}

}  // namespace
