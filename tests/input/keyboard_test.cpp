// The service keyboard: records split and mixed as a pipe delivers them, the
// four keys' actions, the device search, and the thread on an emulated
// keyboard that is unplugged and plugged back.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "setup/setup.h"
#include "threads/threads.h"
#include "display/framebuffer.h"
#include "input/keyboard.h"
#include "remote/service_shell.h"
#include "kbd_emu.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/sandbox.h"

namespace {

// The fields of an input_event that the cases vary; Records leaves the time stamp zero.
struct Ev {
  uint16_t type, code;
  int32_t value;
};

// Lays the events end to end as raw input_event structures, with nothing between them, as a read
// from the device gives them. The memset also clears any padding, so the bytes are the same on
// each run.
std::vector<unsigned char> Records(const std::vector<Ev>& evs) {
  std::vector<unsigned char> out;
  for (const Ev& e : evs) {
    struct input_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = e.type;
    ev.code = e.code;
    ev.value = e.value;
    const auto* p = reinterpret_cast<const unsigned char*>(&ev);
    out.insert(out.end(), p, p + sizeof ev);
  }
  return out;
}

// Waits (generously) until cond holds.
bool WaitFor(const std::function<bool()>& cond, int timeout_ms = 10000) {
  // The condition is tested before the time, so it is evaluated at least once, and one that
  // already holds returns true without a sleep.
  const int64_t end = clock_ms() + timeout_ms;
  while (!cond()) {
    if (clock_ms() > end) return false;
    sleep_ms(10);
  }
  return true;
}

// Compares whole command lines, so "stty sane" does not count "/bin/stty sane"; the tests use this
// to tell the two ways of ending apart.
int Recorded(const std::string& cmd) {
  std::vector<std::string> r = cmd_recorded();
  return int(std::count(r.begin(), r.end(), cmd));
}

// F11 is observed through its log line: Saves() counts the "Save setup" entries since the capture
// was last cleared.
struct Keyboard : ::testing::Test {
  Sandbox box;
  TestContext w;
  LogCapture cap;
  int Saves() { return cap.count(LOG_INFO_LEVEL, "Save setup"); }
};

// Only a key press acts, once, however the records are cut by the reads;
// after F12 nothing more is acted on.
TEST_F(Keyboard, RecordsCutAnyWayActOncePerPress) {
  // The value of an EV_KEY record is 1 for a press, 2 for an auto-repeat and 0 for a release. SYN
  // records stand between them as on a real device.
  const Ev press{EV_KEY, KEY_F11, 1}, repeat{EV_KEY, KEY_F11, 2}, release{EV_KEY, KEY_F11, 0},
      syn{EV_SYN, SYN_REPORT, 0};
  std::vector<Ev> flood = {press, syn};
  // Makes 2 + 400 + 2 = 404 records. At 24 bytes each (64-bit) that is 9696 bytes, so the
  // 10000-byte read below takes the whole flood in one call.
  for (int i = 0; i < 200; ++i) flood.insert(flood.end(), {repeat, syn});
  flood.insert(flood.end(), {release, syn});
  const struct Case {
    const char* name;
    std::vector<Ev> evs;
    int saves;
    bool stops;
  } cases[] = {
      {"press, a flood of repeats, release", flood, 1, false},
      {"two presses", {press, syn, release, press, release}, 2, false},
      {"unknown codes, other types, odd values",
       {{EV_KEY, KEY_A, 1}, {EV_KEY, 0x2FF, 1}, {EV_KEY, 0xFFFF, 1}, {EV_REL, KEY_F11, 1},
        {EV_MSC, KEY_F11, 1}, {EV_KEY, KEY_F11, 3}, {EV_KEY, KEY_F11, -1}, {0xFFFF, 0xFFFF, -1}},
       0, false},
      {"F12 ends; what follows is dropped", {press, {EV_KEY, KEY_F12, 1}, press, press}, 1, true},
  };
  const size_t rec = kKeybEventBytes;
  for (const Case& c : cases) {
    // With 24-byte records the reads are 1, 5, 23, 24, 27 and 10000 bytes. At 23 and 27 the cut
    // moves through the record from read to read, at 24 it falls on the boundary, and the last
    // size gives many records to one call.
    for (size_t chunk : {size_t(1), size_t(5), rec - 1, rec, rec + 3, size_t(10000)}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
      cap.clear();
      // The F12 case leaves running at 0, so it is set again for each run. The reader is new too,
      // because a stopped one may still hold bytes.
      w->running = 1;
      KeybReader r;
      const std::vector<unsigned char> bytes = Records(c.evs);
      int verdict = KEYB_GO_ON;
      // The loop itself stops feeding after F12, so the dropping of later presses is really tested
      // by the 10000-byte read, where KeybFeed gets F12 and the two presses after it in the same
      // call.
      for (size_t at = 0; at < bytes.size() && verdict == KEYB_GO_ON; at += chunk)
        verdict = KeybFeed(w.get(), &r, bytes.data() + at, std::min(chunk, bytes.size() - at));
      EXPECT_EQ(Saves(), c.saves);
      EXPECT_EQ(verdict == KEYB_STOP, c.stops);
      EXPECT_EQ(w->running.load() == 0, c.stops);
      // Whole records were fed, so no byte may be left over. After a stop the remainder does not
      // matter.
      if (!c.stops) {
        EXPECT_EQ(r.have, 0u);
      }
    }
  }
  // A partial record waits for its rest.
  KeybReader r;
  const std::vector<unsigned char> one = Records({press});
  // The missing two bytes belong to the value, the last field. The log is cleared between the two
  // calls, so the save counted must come from the call that completes the record.
  KeybFeed(w.get(), &r, one.data(), rec - 2);
  cap.clear();
  KeybFeed(w.get(), &r, one.data() + rec - 2, 2);
  EXPECT_EQ(Saves(), 1);
}

TEST_F(Keyboard, TheFourKeys) {
  FrameBuffer* fb = fbCreateMemory(800, 480, 4);
  ASSERT_NE(fb, nullptr);
  w->fb = fb;
  w->running = 1;

  EXPECT_EQ(KeybKeyPress(w.get(), KEY_SYSRQ), KEYB_GO_ON);
  const std::string png = box.read(kKeybShotPath);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  // PNG stores numbers with the high byte first; the width is at offset 16 and the height at 20,
  // hence the 24-byte minimum above. The uint8_t casts matter: 480 is 0x01E0, and 0xE0 as a signed
  // char would extend to 0xFFFFFFE0.
  auto be32 = [&](size_t at) {
    return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
           (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 800u);
  EXPECT_EQ(be32(20), 480u);
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "launched screenshot"));
  // The picture comes from the memory frame buffer, without running the external grabber.
  EXPECT_EQ(Recorded("/usr/bin/fbgrab /tmp/screen.png >/dev/null 2>&1 </dev/null"), 0);

  // Checked before the key, so that the file found afterwards is F11's work.
  EXPECT_FALSE(box.exists(kSetupFile));
  EXPECT_EQ(KeybKeyPress(w.get(), KEY_F11), KEYB_GO_ON);
  EXPECT_TRUE(box.exists(kSetupFile));

  EXPECT_EQ(KeybKeyPress(w.get(), KEY_F10), KEYB_GO_ON);
  EXPECT_EQ(Recorded(kServiceShellCmd), 1);
  EXPECT_EQ(w->screen.serviceFlags.load(), 0x02);
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "launched ssh"));

  // A key without an action neither stops the reader nor clears running.
  EXPECT_EQ(KeybKeyPress(w.get(), KEY_ENTER), KEYB_GO_ON);
  EXPECT_EQ(w->running.load(), 1);
  EXPECT_EQ(KeybKeyPress(w.get(), KEY_F12), KEYB_STOP);
  EXPECT_EQ(w->running.load(), 0);
  EXPECT_TRUE(cap.has(LOG_INFO_LEVEL, "Exited by KEY_F12"));
  // The test owns the frame buffer, so it is detached from the context before it is freed.
  w->fb = nullptr;
  fbFree(fb);
}

TEST_F(Keyboard, DeviceSearch) {
  EXPECT_EQ(KeybFindDevice(), "");  // no folder at all
  // Three near misses: another kind of device, the keyboard suffix not at the end, and a hidden
  // name.
  box.write("/dev/input/by-id/usb-Logi-event-mouse", "");
  box.write("/dev/input/by-id/usb-Zeta-event-kbd.old", "");
  box.write("/dev/input/by-id/.usb-Hidden-event-kbd", "");
  EXPECT_EQ(KeybFindDevice(), "");
  // Zeta is created first, yet Alpha is expected: the choice goes by name, not by age.
  box.write("/dev/input/by-id/usb-Zeta-event-kbd", "");
  box.write("/dev/input/by-id/usb-Alpha-event-kbd", "");
  EXPECT_EQ(KeybFindDevice(), "/dev/input/by-id/usb-Alpha-event-kbd");
  // A configured device replaces the search: while it is missing the result is empty, although
  // Alpha is still there.
  plat_settings().keyboard = "/tmp/keys.fifo";
  EXPECT_EQ(KeybFindDevice(), "");  // named but not there
  box.write("/tmp/keys.fifo", "");
  EXPECT_EQ(KeybFindDevice(), "/tmp/keys.fifo");
}

// The real loop on the emulated keyboard: keys typed in pieces act once; an
// unplugged keyboard is closed and found again; F12 ends it and the terminal
// is restored.
TEST_F(Keyboard, ThreadFollowsTheKeyboardOutAndBackUntilF12) {
  w->running = 1;
  std::thread t([&] { KeybRun(w.get(), 300); });  // a short search period for the test
  zjsim::KbdEmu kbd(box.path("/dev/input/by-id/usb-ZorSim_Keyboard-event-kbd"));
  ASSERT_TRUE(kbd.plug()) << kbd.last_error();
  // The count covers the whole test, so the second opening is awaited as 2.
  auto opened = [&](int n) {
    return WaitFor([&] { return cap.count(LOG_INFO_LEVEL, "Keyboard opened") >= n; });
  };
  ASSERT_TRUE(opened(1));

  // Only two presses are among these calls, the value 1 and the one inside key(); the repeat and
  // the release must not raise the count.
  ASSERT_TRUE(kbd.event(EV_KEY, KEY_F10, 1, 7, 0.05));
  ASSERT_TRUE(kbd.event(EV_KEY, KEY_F10, 2, kKeybEventBytes - 1, 0.05));
  ASSERT_TRUE(kbd.key(KEY_F10, 30));
  ASSERT_TRUE(kbd.event(EV_KEY, KEY_F10, 0));
  EXPECT_TRUE(WaitFor([] { return Recorded(kServiceShellCmd) == 2; }));

  kbd.unplug();
  EXPECT_TRUE(WaitFor([&] {
    return cap.has(LOG_INFO_LEVEL, "Keyboard /dev/input/by-id/usb-ZorSim_Keyboard-event-kbd removed");
  }));
  ASSERT_TRUE(kbd.plug()) << kbd.last_error();
  ASSERT_TRUE(opened(2));
  ASSERT_TRUE(kbd.key(KEY_F12, 3));
  // Nothing here clears running, so the join returns only if F12 ends the loop.
  t.join();
  EXPECT_EQ(w->running.load(), 0);
  EXPECT_EQ(Recorded(kServiceShellCmd), 2);
  EXPECT_EQ(Recorded("stty -echo"), 2);
  // Ending by F12 uses these two commands; the plain "stty sane" belongs to an end through
  // running, as the next two tests show.
  EXPECT_EQ(Recorded("/bin/stty sane"), 1);
  EXPECT_EQ(Recorded("/usr/bin/tput clear"), 1);
  EXPECT_EQ(Recorded("stty sane"), 0);
}

// A pipe whose writer goes away (its end of stream): what was written is
// read, then the pipe is closed and opened again after the search period.
TEST_F(Keyboard, PipeWhoseWriterGoesIsReadToTheEndAndOpenedAgain) {
  // The name needs the "-event-kbd" ending for the search to find the pipe.
  const std::string fifo = box.path("/dev/input/by-id/pipe-event-kbd");
  std::filesystem::create_directories(box.path("/dev/input/by-id"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  w->running = 1;
  std::thread t([&] { KeybRun(w.get(), 300); });
  // No writer exists yet, so the reader has to open the pipe without waiting for one. With the
  // reader in place, the open for writing below does not block.
  ASSERT_TRUE(WaitFor([&] { return cap.has(LOG_INFO_LEVEL, "Keyboard opened"); }));
  int wr = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(wr, 0);
  const std::vector<unsigned char> bytes = Records({{EV_KEY, KEY_F11, 1}, {EV_KEY, KEY_F11, 0}});
  ASSERT_EQ(::write(wr, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(wr);
  EXPECT_TRUE(WaitFor(
      [&] { return cap.has(LOG_INFO_LEVEL, "Keyboard /dev/input/by-id/pipe-event-kbd removed"); }));
  // Checked once the removal is logged, which shows that the bytes were read before the end of
  // stream was acted on.
  EXPECT_EQ(Saves(), 1);
  EXPECT_TRUE(WaitFor([&] { return cap.count(LOG_INFO_LEVEL, "Keyboard opened") == 2; }));
  w->running = 0;
  t.join();
  EXPECT_EQ(Saves(), 1);
  EXPECT_EQ(Recorded("stty sane"), 1);
}

// Started from its setup flag; with no keyboard it only waits, and the
// program's stop ends it without a key.
TEST_F(Keyboard, StartedFromTheSetupFlagAndEndedByTheProgramsStop) {
  w->running = 1;
  SetSetupFlag(w.get(), SP_EnableKeyb, '1');
  StartThreadKeyb(w.get());
  ASSERT_TRUE(ThreadStarted(TH_KEY));
  // Waiting for the entry first makes the stop reach a loop that is already running.
  EXPECT_TRUE(WaitFor([&] { return cap.has(LOG_INFO_LEVEL, "Keyboard function entered"); }));
  w->running = 0;
  EXPECT_TRUE(JoinThreadKind(TH_KEY));
  EXPECT_EQ(Recorded("stty sane"), 1);
  EXPECT_FALSE(cap.has(LOG_INFO_LEVEL, "Keyboard opened"));
}

}  // namespace
