// The network settings in /etc/network/interfaces: what is read, and that a
// save changes the unit's values and not one other byte of the file.
#include <gtest/gtest.h>

#include <string>

#include "platform/command.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "tables/lan_settings.h"

namespace {

// The order of the members matters: the sandbox sets the root before the context is initialised
// and outlives it. The helpers go through w, so a test can point them at another context.
struct Lan : ::testing::Test {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();

  std::string Text(int which) {
    char t[32];
    LanGetText(w, which, t);
    return t;
  }
  std::string Addr(int which) {
    uint8_t a[4];
    LanGetAddress(w, which, a);
    char t[20];
    SplitAddrInv(t, sizeof t, a);
    return t;
  }
  void Set(int which, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
    const uint8_t a[4] = {a0, a1, a2, a3};
    LanSetAddress(w, which, a);
  }
};

// Replaces the first occurrence of from by to.
std::string With(std::string s, const std::string& from, const std::string& to) {
  const size_t k = s.find(from);
  // A pattern that is not in the text fails the test, so a stale expectation cannot pass as an
  // unchanged file.
  EXPECT_NE(k, std::string::npos) << from;
  if (k != std::string::npos) s.replace(k, from.size(), to);
  return s;
}

const std::string kLongComment = "# " + std::string(998, 'c') + "\n";

// Several interfaces, an IPv6 stanza, tabs, comments, a long line whose
// later part looks like a setting, carriage returns and no final line feed.
const std::string kBusy =
    "# interfaces(5)\n"
    "source /etc/network/interfaces.d/*\n"
    "auto lo\n"
    "iface lo inet loopback\n"
    "address 127.0.0.1\n" +
    kLongComment + "#" + std::string(126, 'x') + "address 1.2.3.4 " + std::string(850, 'y') + "\n" +
    "\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "\taddress 192.168.1.50\n"
    "    netmask\t255.255.255.0\r\n"
    "\tgateway 192.168.1.1\n"
    "\tup echo " + std::string(119, 'z') + "address 6.6.6.6 " + std::string(860, 'z') + "\n" +
    "# nameserver 9.9.9.9\n"
    "\tnameserver 192.168.1.1\n"
    "\n"
    "iface eth0 inet6 static\n"
    "\taddress fd00::50\n"
    "\tnetmask 64\n"
    "\n"
    "allow-hotplug wlan0\n"
    "iface wlan0 inet static\n"
    "address 10.1.1.1\n"
    "gateway 10.1.1.254";

}  // namespace

// The loopback, inet6 and wlan0 stanzas hold addresses that must not be picked up. In the two long
// lines "address" begins after 127 and 128 characters, so a reader that cut lines into pieces of
// that size would take it for a setting at the start of a line.
TEST_F(Lan, TheUnitsInterfaceIsReadOutOfABusyFile) {
  sb.write(kLanFile, kBusy);
  ASSERT_EQ(ReadLanParam(w), 0);
  EXPECT_EQ(Text(kLanIp), "192.168.1.50");
  EXPECT_EQ(Text(kLanNetMask), "255.255.255.0");
  EXPECT_EQ(Text(kLanGateway), "192.168.1.1");
  EXPECT_EQ(Text(kLanDns), "192.168.1.1");
  EXPECT_EQ(Addr(kLanIp), "192.168.1.50");
  EXPECT_EQ(w->tables.lan.gatewayNone, 0);
  EXPECT_EQ(w->tables.lan.dnsNone, 0);
}

TEST_F(Lan, ASaveChangesOnlyTheEditedValuesAndRestartsTheNetwork) {
  sb.write(kLanFile, kBusy);
  ASSERT_EQ(ReadLanParam(w), 0);
  Set(kLanIp, 10, 0, 0, 255);
  Set(kLanNetMask, 255, 255, 0, 0);
  Set(kLanGateway, 10, 0, 0, 1);
  Set(kLanDns, 8, 8, 4, 4);
  // Drops earlier commands, so the comparison below proves that the save issued the restart and
  // nothing else.
  cmd_clear_recorded();
  EXPECT_EQ(SaveLanParam(w), 0);
  std::string expected = kBusy;
  expected = With(expected, "\taddress 192.168.1.50\n", "\taddress 10.0.0.255\n");
  // The indent and the carriage return stay, but the separator is written as one space: the tab
  // after netmask is gone.
  expected = With(expected, "    netmask\t255.255.255.0\r\n", "    netmask 255.255.0.0\r\n");
  expected = With(expected, "\tgateway 192.168.1.1\n", "\tgateway 10.0.0.1\n");
  expected = With(expected, "\tnameserver 192.168.1.1\n", "\tnameserver 8.8.4.4\n");
  EXPECT_EQ(sb.read(kLanFile), expected);
  EXPECT_EQ(cmd_recorded(), std::vector<std::string>{kLanRestartCmd});
  // Read again after a restart, the saved values come back.
  TestContext restarted;
  // The second context shares the sandbox but not the memory of the first, so its values can only
  // come from the saved file.
  ASSERT_EQ(ReadLanParam(restarted.get()), 0);
  char t[32];
  LanGetText(restarted.get(), kLanIp, t);
  EXPECT_STREQ(t, "10.0.0.255");
}

// An absent gateway and one without a value both read as "" with gatewayNone 1. Saving then adds
// no gateway line and keeps the bare "gateway " with its trailing space.
TEST_F(Lan, AFileWithoutStanzasIsReadWhole) {
  struct {
    const char* name;
    std::string file;
    const char* ip;
    const char* gateway;
    int gatewayNone;
    std::string saved;  // after the address became 10.0.0.2 and the gateway was left alone
  } const cases[] = {
      {"no gateway line", "address 10.0.0.1\nnetmask 255.0.0.0\n", "10.0.0.1", "", 1,
       "address 10.0.0.2\nnetmask 255.0.0.0\n"},
      {"empty gateway value", "address 10.0.0.1\ngateway \n", "10.0.0.1", "", 1,
       "address 10.0.0.2\ngateway \n"},
      {"indented address", "  address 10.0.0.1\ngateway 10.0.0.9\n", "10.0.0.1", "10.0.0.9", 0,
       "  address 10.0.0.2\ngateway 10.0.0.9\n"},
      {"last line without a line feed", "netmask 255.0.0.0\naddress 10.0.0.1", "10.0.0.1", "", 1,
       "netmask 255.0.0.0\naddress 10.0.0.2"},
      {"carriage returns", "address 10.0.0.1\r\ngateway 10.0.0.9\r\n", "10.0.0.1", "10.0.0.9", 0,
       "address 10.0.0.2\r\ngateway 10.0.0.9\r\n"},
  };
  for (const auto& c : cases) {
    TestContext fresh;
    w = fresh.get();
    sb.write(kLanFile, c.file);
    ASSERT_EQ(ReadLanParam(w), 0) << c.name;
    EXPECT_EQ(Text(kLanIp), c.ip) << c.name;
    EXPECT_EQ(Addr(kLanIp), c.ip) << c.name;
    EXPECT_EQ(Text(kLanGateway), c.gateway) << c.name;
    EXPECT_EQ(w->tables.lan.gatewayNone, c.gatewayNone) << c.name;
    uint8_t a[4];
    LanGetAddress(w, kLanIp, a);
    a[3] = 2;
    LanSetAddress(w, kLanIp, a);
    EXPECT_EQ(SaveLanParam(w), 0) << c.name;
    EXPECT_EQ(sb.read(kLanFile), c.saved) << c.name;
  }
  // The last fresh context is gone by now, so w returns to the fixture's own.
  w = ctx.get();
}

TEST_F(Lan, AMissingFileShowsEmptySettingsAndIsNotCreated) {
  LogCapture cap;
  EXPECT_EQ(ReadLanParam(w), -1);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "Error opening network connection configuration file. CODE: 2\n"));
  for (int k = 0; k < kLanItems; ++k) {
    EXPECT_EQ(Text(k), "") << k;
    EXPECT_EQ(Addr(k), "0.0.0.0") << k;
  }
  Set(kLanIp, 10, 0, 0, 1);
  cmd_clear_recorded();
  // Fails even though an address was set: a save edits an existing file and does not build one
  // from memory.
  EXPECT_EQ(SaveLanParam(w), -1);
  EXPECT_FALSE(sb.exists(kLanFile));
  EXPECT_TRUE(cmd_recorded().empty()) << "no restart without a file";
}

TEST_F(Lan, AFolderInPlaceOfTheFileIsNotRead) {
  // Writing a file below the path makes interfaces itself a folder. Linux lets a folder be opened
  // for reading, so a successful open alone does not prove there is a file to read.
  sb.write("/etc/network/interfaces/x", "address 10.0.0.1\n");
  EXPECT_EQ(ReadLanParam(w), -1);
  EXPECT_EQ(Text(kLanIp), "");
}

TEST_F(Lan, AFailedRootRemountWritesNothing) {
  plat_settings().remount = true;
  cmd_set_recorded_result([](const char*) { return 1; });
  sb.write(kLanFile, "address 10.0.0.1\n");
  Set(kLanIp, 10, 0, 0, 7);
  LogCapture cap;
  EXPECT_EQ(SaveLanParam(w), -1);
  // Cleared before the checks so the failing result does not reach later tests.
  cmd_set_recorded_result(nullptr);
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't mount rw / 1"));
  EXPECT_EQ(sb.read(kLanFile), "address 10.0.0.1\n");
}

// A missing part keeps its byte, so "10.0.0." ends in 9 and "" changes nothing. A part that is no
// number gives 0, 300 is capped at 255, and a fifth part is ignored.
TEST(LanAddress, SplitAndJoin) {
  struct {
    const char* text;
    const char* joined;  // from the bytes 9.9.9.9
  } const cases[] = {
      {"10.0.0.255", "10.0.0.255"}, {"10.0.0.", "10.0.0.9"}, {"1.x.300.4", "1.0.255.4"},
      {"1.2.3.4.5", "1.2.3.4"},     {"", "9.9.9.9"},
  };
  for (const auto& c : cases) {
    // Starting from 9 rather than 0 tells a byte left alone from one parsed as zero.
    uint8_t a[4] = {9, 9, 9, 9};
    SplitAddr(c.text, a);
    char t[20];
    SplitAddrInv(t, sizeof t, a);
    EXPECT_STREQ(t, c.joined) << c.text;
  }
}
