// The bank's interface applied to the radio threads: FT-817, then the
// maker's transceiver, then Generic, each starting and stopping the right
// thread, opening and closing the right port and telling the controller.
#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "radio/interface.h"
#include "radio_rig.h"
#include "state/tables_state.h"

namespace {

struct Running {
  bool cat, ser;
  int catPorts, serPorts;  // descriptors of this process on each device
};

TEST(Interface, SwitchingStartsAndStopsTheRightThreadsAndPorts) {
  RadioRig rig;
  works* w = rig.w();
  ASSERT_TRUE(rig.ft817.start());
  ASSERT_TRUE(rig.zor.start());
  rig.ft817.set_frequency_hz(14200000);
  rig.zor.set_frequency_hz(7150000);
  auto now = [&] {
    return Running{w->radio.catAlive.load() == 1, w->radio.serAlive.load() == 1,
                   OpenDescriptorsOn(rig.sb.path(kCatDev)), OpenDescriptorsOn(rig.sb.path(kSerDev))};
  };
  const struct {
    int iface;
    Running want;
  } steps[] = {
      {kBankInterface817, {true, false, 1, 0}},
      {kBankInterfaceZor, {false, true, 0, 1}},
      {kBankInterfaceGeneric, {false, false, 0, 0}},
      {kBankInterface817, {true, false, 1, 0}},
      {kBankInterfaceGeneric, {false, false, 0, 0}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.iface);
    AddErrore(w, kErrExtIo);
    const bool linkWasOn = SetupFlag(w, SP_XcvrLinkRun) == '1';
    w->tables.modeWorkIdx = s.iface;
    RingDrain(w);
    SetModeWorkIDX(w);
    EXPECT_EQ(RingDrain(w), std::vector<int>{CMD_GS_SET});
    EXPECT_EQ(SetupFlag(w, SP_CatFollowerRun), s.want.cat ? '1' : '0');
    EXPECT_EQ(SetupFlag(w, SP_XcvrLinkRun), s.want.ser ? '1' : '0');
    // Error 8 is cleared where the transceiver link stops.
    EXPECT_EQ(ExistError(w, kErrExtIo) != 0, !(linkWasOn && !s.want.ser));
    DeleteErrore(w, kErrExtIo);
    ASSERT_TRUE(WaitFor([&] {
      Running r = now();
      return r.cat == s.want.cat && r.ser == s.want.ser && r.catPorts == s.want.catPorts &&
             r.serPorts == s.want.serPorts;
    }));
    if (s.want.cat) {
      EXPECT_TRUE(WaitFor([&] { return w->radio.catFreq_hz.load() == 14200000; }));
    }
    if (s.want.ser) {
      EXPECT_TRUE(WaitFor([&] { return rig.Params().activeFreq == 7150000; }));
    }
  }
  EXPECT_EQ(w->radio.catFD.load(), -1);
  EXPECT_EQ(w->radio.serFD.load(), -1);
}

// Both radios on one port path: the stopped one has let go of the line
// before the other opens it.
TEST(Interface, TheRadiosNeverShareOnePort) {
  RadioRig rig;
  works* w = rig.w();
  ASSERT_TRUE(SetSetupText(w, SP_CatSerialPort, 13, kSerDev));
  ASSERT_TRUE(rig.zor.start());
  for (int iface : {kBankInterfaceZor, kBankInterface817, kBankInterfaceZor}) {
    w->tables.modeWorkIdx = iface;
    SetModeWorkIDX(w);
    EXPECT_LE(OpenDescriptorsOn(rig.sb.path(kSerDev)), 1);
    EXPECT_FALSE(w->radio.catAlive.load() && w->radio.serAlive.load());
  }
}

}  // namespace
