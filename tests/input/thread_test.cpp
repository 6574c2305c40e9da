// The button thread as the program runs it: its set-up failures, and the
// real thread on the simulated block with the board monitor and a key press.
#include <gtest/gtest.h>

#include "board_monitor.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "input/gpio.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "ui/keys.h"

TEST(GpioOpen, FailuresGiveTheSetUpExitStatusAndTheirMessage) {
  Sandbox sb;  // no /dev/mem under the root
  LogCapture cap;
  GpioPort port;
  EXPECT_EQ(GpioOpenPort("/dev/mem", &port), 8);
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't open /dev/mem"));
  EXPECT_EQ(GpioOpenPort("sim:/no/such/folder/gpio.sim", &port), 8);
  EXPECT_EQ(port.ops, nullptr);
}

TEST(GpioThread, RunsTheKeysAndTheMonitorUntilTheProgramStops) {
  Sandbox sb;
  TestContext w;
  plat_settings().gpio = "sim:/gpio.sim";
  zjsim::BoardMonitor mon(sb.path("/gpio.sim"));
  ASSERT_TRUE(mon.ok());
  mon.set_version(0x34);
  mon.start();
  SetSetupFlag(w.get(), SP_EnableGPIO, '1');
  LogCapture cap;
  StartThreadGPIO(w.get());
  ASSERT_TRUE(ThreadStarted(TH_GPIO));
  ASSERT_TRUE(mon.wait_commands(1, 5000));
  for (int i = 0; i < 500 && w->monitor.reply[0] != 0x34; ++i) sleep_ms(2);
  EXPECT_EQ(w->monitor.reply[0], 0x34);

  // SET on the work screen opens the menu list.
  mon.press(5);
  sleep_ms(80);
  mon.release(5);
  for (int i = 0; i < 1000 && w->screen.menuState != kStMenuList; ++i) sleep_ms(2);
  EXPECT_EQ(w->screen.menuState, kStMenuList);

  w->running = 0;
  EXPECT_TRUE(JoinThreadKind(TH_GPIO));
  for (const char* t : {"GPIO operations start\n", "GPIO loop start\n", "GPIO operations end\n"})
    EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, t)) << t;
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, " t1 1 -1, t2 1 -1, t3 1 -1, t4 1 -1, t5 1 -1, t6 1 -1\n"));
  mon.stop();
}
