// The thread set: restarts of a running kind, the remote start and stop, the
// firmware confirmation and the Opus coder pair.
#include <gtest/gtest.h>

#include <atomic>

#include "setup/setup.h"
#include "core/startup.h"
#include "threads/threads.h"
#include "remote/remote_threads.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/iq_source.h"
#include "support/context.h"
#include "support/sandbox.h"

namespace {
std::atomic<int> g_live{0};
std::atomic<int> g_started{0};

// A device thread as the system writes them: loops while it may run.
void looping_entry(works* w) {
  ++g_started;
  ++g_live;
  while (ThreadKeepRunning(w, TH_CAT)) sleep_ms(1);
  --g_live;
}
}  // namespace

TEST(Threads, RestartingAKindEndsAndJoinsTheRunningOne) {
  TestContext w;
  g_live = 0;
  g_started = 0;
  ASSERT_TRUE(StartThreadKind(w.get(), TH_CAT, looping_entry));
  while (g_started < 1) sleep_ms(1);
  ASSERT_TRUE(StartThreadKind(w.get(), TH_CAT, looping_entry));
  while (g_started < 2) sleep_ms(1);
  EXPECT_EQ(g_live, 1);  // never two threads on one line
  w->running = 0;
  EXPECT_TRUE(JoinThreadKind(TH_CAT));
  EXPECT_EQ(g_live, 0);
  EXPECT_FALSE(JoinThreadKind(TH_CAT));
}

TEST(Threads, RemoteStopThenStartSetsAllFourFlagsAndSaves) {
  Sandbox sb;
  TestContext w;
  readSetup(w.get());
  SetSetupFlag(w.get(), SP_EnableRead, '1');
  IqSource iq(sb, w.get());  // the started IQ capture finds its stream and runs
  LogCapture cap;
  ExitThreadRemote(w.get());
  for (int p : {SP_EnableWrite, SP_EnableRead, SP_EnableCAT, SP_EnableFFT}) EXPECT_EQ(SetupFlag(w.get(), p), '0');
  EXPECT_EQ(w->monitor.monitorCmd, 165);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, ">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n"));
  w->remote.error = 1;
  StartThreadCommRemote(w.get());
  EXPECT_EQ(w->remote.error, 0);
  EXPECT_EQ(w->monitor.monitorCmd, 149);
  std::string f = sb.read(kSetupFile);
  for (const char* l : {"EnableWrite: 1\n", "EnableRead: 1\n", "EnableCAT: 1\n", "EnableFFT: 1\n"})
    EXPECT_NE(f.find(l), std::string::npos) << l;
  w->running = 0;  // the IQ capture streams until the program stops
  // The audio threads it started end at their next step once their flags drop.
  for (int p : {SP_EnableWrite, SP_EnableRead, SP_EnableCAT, SP_EnableFFT}) SetSetupFlag(w.get(), p, '0');
  JoinAllThreads();
}

TEST(Threads, SocketStarterTracesByMode) {
  TestContext w;
  Sandbox sb;
  readSetup(w.get());
  SetSetupFlag(w.get(), SP_WebSocket, '0');
  LogCapture cap;
  StartThreadSoket(w.get());
  EXPECT_FALSE(ThreadStarted(TH_WSOCK));
  EXPECT_FALSE(cap.has(LOG_TRACE_STREAM, "SOCKET"));
}

TEST(FirmwareConfirmation, RemovesTheMarkerInsideTheRemountPair) {
  Sandbox sb;
  plat_settings().remount = true;
  sb.write("/opt/good", "");
  TestContext w;
  LogCapture cap;
  ConfirmFirmware(w.get());
  EXPECT_FALSE(sb.exists("/opt/good"));
  EXPECT_EQ(cmd_recorded(), (std::vector<std::string>{"mount -o remount defaults,rw /opt/set",
                                                      "mount -v -n -o remount -r /opt/set"}));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "--------- END THREAD AGG FW!!!\n"));

  // A failed read-write remount leaves the marker and ends at once.
  sb.write("/opt/good", "");
  cmd_clear_recorded();
  cmd_set_recorded_result([](const char*) { return 1; });
  ConfirmFirmware(w.get());
  cmd_set_recorded_result(nullptr);
  EXPECT_TRUE(sb.exists("/opt/good"));
  EXPECT_EQ(cmd_recorded().size(), 1u);
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "can't mount rw /opt/set/ error 1"));
}

TEST(Opus, CoderPairAndItsFailureRules) {
  TestContext w;
  w->remote.opusBitrate = 64000;
  CreateOpusCoders(w.get());
  EXPECT_NE(w->remote.opusEnc, nullptr);
  EXPECT_NE(w->remote.opusDec, nullptr);
  EXPECT_EQ(w->remote.opusBitrate, 64000);
  DestroyOpusCoders(w.get());
  EXPECT_EQ(w->remote.opusEnc, nullptr);

  // A rate Opus does not take: the encoder fails, audio falls back to raw.
  LogCapture cap;
  w->remote.sampleRate = 44100;
  CreateOpusCoders(w.get());
  EXPECT_EQ(w->remote.opusBitrate, 0);
  EXPECT_EQ(w->remote.opusEnc, nullptr);
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "failed to create an encoder: invalid argument"));
  DestroyOpusCoders(w.get());  // bitrate 0: nothing to destroy

  // No compression asked: nothing is created.
  w->remote.sampleRate = 48000;
  CreateOpusCoders(w.get());
  EXPECT_EQ(w->remote.opusEnc, nullptr);

  // A pair made, then AudioCompress 0 (as a setup change, or a failure path
  // after the encoder, leaves it): the shutdown still frees both coders.
  w->remote.opusBitrate = 64000;
  CreateOpusCoders(w.get());
  ASSERT_NE(w->remote.opusDec, nullptr);
  w->remote.opusBitrate = 0;
  DestroyOpusCoders(w.get());
  EXPECT_EQ(w->remote.opusEnc, nullptr);
  EXPECT_EQ(w->remote.opusDec, nullptr);
}
