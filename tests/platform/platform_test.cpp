// The platform layer: root-prefixed paths, atomic files, settings with
// command-line overrides, the command runner and termios lines on a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "platform/table_file.h"
#include "setup/setup.h"
#include "state/works.h"
#include "support/context.h"
#include "support/sandbox.h"

TEST(Paths, SystemPathsLandUnderTheRoot) {
  Sandbox sb;
  EXPECT_EQ(plat_path("/opt/set/setup.txt"), sb.root() + "/opt/set/setup.txt");
  EXPECT_EQ(plat_path("relative.png"), "relative.png");
  sb.write("/etc/network/interfaces", "auto lo\n");
  FILE* f = plat_fopen("/etc/network/interfaces", "r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  plat_set_root("/");
  EXPECT_EQ(plat_path("/opt/set/setup.txt"), "/opt/set/setup.txt");
}

TEST(AtomicFile, AbandonedOrFailedWriteKeepsTheOldFile) {
  Sandbox sb;
  std::string p = sb.path("/opt/set/t.txt");
  ASSERT_EQ(atomic_write_file(p, [](FILE* f) { return std::fputs("old\n", f) >= 0; }), 0);
  EXPECT_EQ(atomic_write_file(p, [](FILE* f) {
              std::fputs("half", f);
              return false;
            }),
            -1);
  EXPECT_EQ(sb.read("/opt/set/t.txt"), "old\n");
  // No temporary file is left behind.
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(sb.path("/opt/set"))) n += e.is_regular_file();
  EXPECT_EQ(n, 1);
  ASSERT_EQ(atomic_write_file(p, [](FILE* f) { return std::fputs("new\n", f) >= 0; }, 0600), 0);
  EXPECT_EQ(sb.read("/opt/set/t.txt"), "new\n");
  struct stat st{};
  stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write killed half way leaves its temporary file; at start-up the writer
// removes its own (and only its own) stale temporary files, inside the
// remount pair under /opt/set.
TEST(AtomicFile, StaleTemporaryFilesAreRemovedAtStart) {
  Sandbox sb;
  plat_settings().remount = true;
  const std::string target = sb.path("/opt/set/setup.txt");
  sb.write("/opt/set/setup.txt", "old\n");
  pid_t pid = fork();
  if (pid == 0) {
    atomic_write_file(target, [](FILE* f) {
      std::fputs("half", f);
      std::fflush(f);
      pause();  // killed here, before the rename
      return true;
    });
    _exit(0);
  }
  auto temps = [&](const char* dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(sb.path(dir)))
      n += atomic_is_temp_name(e.path().filename().c_str());
    return n;
  };
  for (int i = 0; i < 5000 && temps("/opt/set") == 0; ++i) usleep(1000);
  ASSERT_EQ(temps("/opt/set"), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  struct Entry {
    const char* sysPath;
    bool removed;
  } const entries[] = {
      {"/opt/set/ventola.txt.tmpAb12Cd", true},
      {"/etc/network/interfaces.tmpQ9wE7r", true},
      {"/opt/set/ventola.txt", false},
      {"/opt/set/ventola.txt.tmp", false},          // no random part
      {"/opt/set/ventola.txt.tmpAb12C", false},     // five characters
      {"/opt/set/ventola.txt.tmpAb12Cde", false},   // seven
      {"/opt/set/notes.tmpAb12Cd.txt", false},
      {"/opt/set/x.tmpAb-2Cd", false},
      {"/opt/set/.tmpAb12Cd", false},               // no target name
      {"/etc/network/interfaces", false},
      {"/opt/other.tmpAb12Cd", false},              // a folder no writer uses
  };
  for (const Entry& e : entries) sb.write(e.sysPath, "x");
  std::filesystem::create_directory(sb.path("/opt/set/folder.tmpABCDEF"));
  ASSERT_EQ(0, symlink("/opt/set/setup.txt", sb.path("/opt/set/link.tmpABCDEF").c_str()));
  cmd_clear_recorded();
  atomic_cleanup_at_start();
  EXPECT_EQ(temps("/opt/set"), 2);  // the folder and the link stay
  EXPECT_EQ(temps("/etc/network"), 0);
  for (const Entry& e : entries) EXPECT_EQ(!e.removed, sb.exists(e.sysPath)) << e.sysPath;
  EXPECT_EQ(sb.read("/opt/set/setup.txt"), "old\n");
  const std::vector<std::string> want = {"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set",
                                         "mount -o remount defaults,rw /"};
  EXPECT_EQ(cmd_recorded(), want);
  // Nothing stale: no remount at all.
  cmd_clear_recorded();
  atomic_cleanup_at_start();
  EXPECT_TRUE(cmd_recorded().empty());
}

TEST(SetDir, RemoveRunsInsideTheRemountPair) {
  Sandbox sb;
  plat_settings().remount = true;
  sb.write("/opt/set/atu_ant1.txt", "x");
  EXPECT_EQ(setdir_remove("/opt/set/atu_ant1.txt"), 0);
  EXPECT_FALSE(sb.exists("/opt/set/atu_ant1.txt"));
  EXPECT_EQ(setdir_remove("/opt/set/atu_ant1.txt"), 0);  // already gone is fine
  EXPECT_EQ(cmd_recorded().size(), 4u);
}

TEST(Commands, MachineCommandsAreOnlyRecordedOffTheUnit) {
  Sandbox sb;
  std::string marker = sb.path("/ran");
  std::string cmd = "touch " + marker;
  EXPECT_EQ(cmd_run(cmd.c_str(), CMD_MACHINE), 0);
  EXPECT_FALSE(sb.exists("/ran"));
  EXPECT_EQ(cmd_recorded(), std::vector<std::string>{cmd});
  EXPECT_EQ(cmd_run(cmd.c_str(), CMD_PLAIN), 0);
  EXPECT_TRUE(sb.exists("/ran"));
  EXPECT_EQ(cmd_run("exit 3", CMD_PLAIN), 3);
  std::string out;
  EXPECT_EQ(cmd_output("echo 41.5", &out), 0);
  EXPECT_EQ(out, "41.5\n");
}

TEST(Settings, RootImpliesSandboxDefaultsAndOverridesWin) {
  Sandbox sb;
  sb.write("/opt/set/platform.conf",
           "# comment\npassphrase = secret\nframebuffer = file:/tmp/x.raw\nremount = 1\nbogus = 2\n");
  plat_settings() = PlatSettings{};
  std::string root = sb.root();
  const char* argv[] = {"zorjib", "--root", root.c_str(), "--set", "passphrase=other", "--gpio", "sim:/g"};
  LogCapture cap;
  ASSERT_EQ(plat_settings_init(7, const_cast<char**>(argv)), 0);
  const PlatSettings& s = plat_settings();
  EXPECT_EQ(s.passphrase, "other");
  EXPECT_EQ(s.framebuffer, "file:/tmp/x.raw");
  EXPECT_EQ(s.gpio, "sim:/g");
  EXPECT_TRUE(s.remount);             // set explicitly in the file
  EXPECT_FALSE(s.machine_commands);   // implied by the root
  EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "bad setting bogus"));
  EXPECT_FALSE(plat_settings_apply("passphrase", "thirteen-char"));
  EXPECT_EQ(s.passphrase, "other");
  const char* bad[] = {"zorjib", "--frobnicate"};
  EXPECT_EQ(plat_settings_init(2, const_cast<char**>(bad)), -1);
}

// The board's GPIO back-end when none is named: the chip where there is a
// character device and a kernel that sets line pulls, else the register window.
TEST(Settings, TheBoardTakesTheGpioChipWhereTheKernelOffersIt) {
  Sandbox sb;
  sb.write("/plain", "not a device\n");
  const std::string plain = sb.path("/plain");
  struct Case {
    const char* chip;
    const char* release;
    const char* want;
  } cases[] = {
      {"/dev/null", "6.1.0-rpi7-rpi-v7", "gpiochip:gpiochip0"},  // a character device stands for the chip
      {"/dev/null", "5.5.0", "gpiochip:gpiochip0"},
      {"/dev/null", "5.4.83-v7+", "/dev/mem"},                 // no line pulls yet: the keys would float
      {"/dev/null", "4.19.127", "/dev/mem"},
      {"/dev/null", "garbage", "/dev/mem"},
      {plain.c_str(), "6.1.0", "/dev/mem"},                    // a file is no chip
      {"/no/such/gpiochip0", "6.1.0", "/dev/mem"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat_board_gpio(c.chip, c.release), c.want) << c.chip << " " << c.release;
}

// The control port's settings: a port number, an IPv4 address, a switch.
TEST(Settings, AmpctlPortKeysTakeOnlyTheirOwnKindOfValue) {
  plat_settings() = PlatSettings{};
  const PlatSettings& s = plat_settings();
  EXPECT_EQ(s.ampctl_port, 0);  // off unless set
  EXPECT_EQ(s.ampctl_bind, "127.0.0.1");
  EXPECT_FALSE(s.ampctl_control);
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"ampctl_port", "4531", true},       {"ampctl_port", "65536", false}, {"ampctl_port", "45x", false},
      {"ampctl_port", "", false},          {"ampctl_port", "-1", false},    {"ampctl_bind", "0.0.0.0", true},
      {"ampctl_bind", "localhost", false}, {"ampctl_bind", "1.2.3", false}, {"ampctl_control", "1", true},
      {"ampctl_control", "maybe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plat_settings_apply(c.key, c.value), c.ok) << c.key << "=" << c.value;
  // Refused values leave the last good ones.
  EXPECT_EQ(s.ampctl_port, 4531);
  EXPECT_EQ(s.ampctl_bind, "0.0.0.0");
  EXPECT_TRUE(s.ampctl_control);
  plat_settings() = PlatSettings{};
}

// The remote link's TLS settings: a switch and a fingerprint, kept over a
// save and read back, and handed to the unit's remote group at start.
TEST(Settings, RemoteTlsKeysRoundTripAndReachTheUnit) {
  plat_settings() = PlatSettings{};
  Sandbox sb;  // after the reset: nothing remounted, no machine command run
  EXPECT_FALSE(plat_settings().remote_tls);  // the plain dialect unless set
  EXPECT_TRUE(plat_settings().remote_tls_pin.empty());
  const std::string pin =
      "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9";
  struct Case {
    const char* key;
    std::string value;
    bool ok;
  } cases[] = {
      {"remote_tls", "2", false},         {"remote_tls", "1", true},
      {"remote_tls_pin", "zz", false},    {"remote_tls_pin", pin.substr(3), false},
      {"remote_tls_pin", pin + "00", false}, {"remote_tls_pin", pin, true},
  };
  for (const Case& c : cases) EXPECT_EQ(plat_settings_apply(c.key, c.value), c.ok) << c.key << "=" << c.value;
  ASSERT_EQ(plat_settings_save(), 0);
  plat_settings() = PlatSettings{};
  std::string root = sb.root();
  const char* argv[] = {"zorjib", "--root", root.c_str()};
  ASSERT_EQ(plat_settings_init(3, const_cast<char**>(argv)), 0);
  EXPECT_TRUE(plat_settings().remote_tls);
  EXPECT_EQ(plat_settings().remote_tls_pin, pin);
  TestContext w;
  initSetup(w.get());
  EXPECT_EQ(w->remote.tls.load(), 1);
  EXPECT_EQ(std::string(w->remote.tlsPin), pin);
  plat_settings() = PlatSettings{};
}

// A settings file that is not a regular file is not read (a link to a
// device would never end); a regular one is read up to 1,000 lines.
TEST(Settings, OnlyARegularFileIsReadAndOnlyItsFirstLines) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    Sandbox sb;
    const std::string real = sb.path("/opt/set/platform.conf");
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    if (kind == 2) {
      std::string text = "passphrase = first\n";
      for (int i = 0; i < 1200; ++i) text += "\n";
      text += "passphrase = late\n";
      sb.write("/opt/set/platform.conf", text);
    } else {
      ASSERT_EQ(0, kind == 0 ? ::symlink("/dev/zero", real.c_str()) : ::mkdir(real.c_str(), 0700));
    }
    plat_settings() = PlatSettings{};
    std::string root = sb.root();
    const char* argv[] = {"zorjib", "--root", root.c_str()};
    LogCapture cap;
    ASSERT_EQ(plat_settings_init(3, const_cast<char**>(argv)), 0);
    EXPECT_EQ(plat_settings().passphrase, kind == 2 ? "first" : PlatSettings{}.passphrase);
    if (kind == 2) {
      EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "platform.conf: 1000 rows kept, 202 lines left out"));
    }
  }
}

TEST(Settings, SavedFileIsOwnerOnlyAndNeverLogsThePassPhrase) {
  Sandbox sb;
  plat_settings().passphrase = "hush";
  LogCapture cap;
  ASSERT_EQ(plat_settings_save(), 0);
  struct stat st{};
  ASSERT_EQ(stat(sb.path("/opt/set/platform.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  for (const LogLine& l : cap.lines()) EXPECT_EQ(l.text.find("hush"), std::string::npos);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  clock_use_manual(true);
  EXPECT_EQ(clock_ms(), 0);
  sleep_ms(2);
  EXPECT_EQ(clock_ms(), 0);
  clock_advance_us(1500000);
  EXPECT_EQ(clock_ms(), 1500);
  clock_use_manual(false);
  int64_t a = clock_us();
  sleep_ms(2);
  EXPECT_GT(clock_us(), a);
}

TEST(Serial, PtyLineIsConfiguredRawAndCarriesBytes) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  Sandbox sb;
  plat_set_root("/");  // the pty lives in the real /dev
  int fd = serial_open(slave.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(serial_configure(fd, SerialConfig{}), 0);
  termios t{};
  tcgetattr(fd, &t);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 5);
  ASSERT_EQ(write(master, "4dST;", 5), 5);
  for (int i = 0; i < 100 && serial_pending(fd) < 5; ++i) sleep_ms(1);
  EXPECT_EQ(serial_pending(fd), 5);
  EXPECT_EQ(serial_write_all(fd, "abc", 3), 3);
  char buf[8] = {};
  for (int i = 0; i < 100 && read(master, buf, 3) <= 0; ++i) sleep_ms(1);
  EXPECT_STREQ(buf, "abc");
  fd_close(fd);
  EXPECT_EQ(fd, -1);
  int none = -1;
  fd_close(none);  // no descriptor: nothing closed
  close(master);
}

// Only a regular file is a table; lines come trimmed and numbered, and a
// line longer than the buffer is read as several.
TEST(TableFile, RegularFilesOnlyAndTrimmedNumberedLines) {
  Sandbox sb;
  sb.write("/opt/set/t.txt", "a\r\n;c\n\nlong-line\n");
  TableReader r;
  ASSERT_TRUE(table_open(&r, "/opt/set/t.txt"));
  char buf[6];
  std::vector<std::string> got;
  while (table_next_line(&r, buf, sizeof buf)) got.push_back(std::to_string(r.lineNo) + ":" + buf);
  EXPECT_EQ(got, (std::vector<std::string>{"1:a", "2:;c", "3:", "4:long-", "5:line"}));
  table_rewind(&r);
  ASSERT_TRUE(table_next_line(&r, buf, sizeof buf));
  EXPECT_EQ(r.lineNo, 1);

  std::filesystem::create_directories(sb.path("/opt/set/dir.txt"));
  ASSERT_EQ(::mkfifo(sb.path("/opt/set/fifo.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", sb.path("/opt/set/zero.txt"));
  for (const char* p : {"/opt/set/dir.txt", "/opt/set/fifo.txt", "/opt/set/zero.txt", "/opt/set/none.txt"}) {
    TableReader bad;
    EXPECT_FALSE(table_open(&bad, p)) << p;
    EXPECT_FALSE(table_next_line(&bad, buf, sizeof buf)) << p;
  }
}
