// The whole unit on a slow card: every fsync takes 300 to 800 ms (a
// preloaded library), while the operator presses the work screen's key 1,
// which changes the bank and saves the setup each time. Keys must not wait
// on the card: every press acts, the files end as the last state, a kill
// during the saves leaves no file torn, and a card that stops taking writes
// is shown on the panel.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "station.h"

using namespace zjsim;

namespace {

constexpr int kRun = 15;    // presses in a run
constexpr int kBanks = 20;  // the number of banks of the sandbox setup
constexpr double kDownS = 0.12, kUpS = 0.20;  // an operator's quick presses
constexpr int kSetupLines = 64;

// The value of one key of a setup text, -1 when absent.
int setup_number(const std::string& text, const char* key) {
  const std::string k = std::string("\n") + key + ": ";
  size_t p = ("\n" + text).find(k);
  if (p == std::string::npos) return -1;
  return std::atoi(text.c_str() + p + k.size() - 1);
}

// A setup file is whole when it has its 64 lines, each "Key: value" and
// ended, from the first key to the last.
::testing::AssertionResult whole_setup(const std::string& text) {
  int lines = 0;
  for (size_t b = 0; b < text.size();) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) return ::testing::AssertionFailure() << "unended last line:\n" << text;
    if (text.find(": ", b) >= e) return ::testing::AssertionFailure() << "bad line " << lines + 1 << ":\n" << text;
    ++lines;
    b = e + 1;
  }
  if (lines != kSetupLines || text.rfind("EnableKeyb: ", 0) != 0 || text.find("\nAudioBuffers: ") == std::string::npos)
    return ::testing::AssertionFailure() << lines << " lines:\n" << text;
  return ::testing::AssertionSuccess();
}

struct SlowCard : ::testing::Test {
  Station s;
  std::string top;
  std::string failFlag;  // while it exists the card fails every flush

  void SetUp() override {
    char tmpl[] = "/tmp/zj-slow-card.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top = tmpl;
    failFlag = top + "/card-fails";
    s.opt.root = top + "/root";
    s.opt.zorjib_bin = ZJ_ZORJIB_BIN;
    s.opt.pictures_dir = ZJ_PICTURES_DIR;
    s.opt.source_dir = ZJ_SOURCE_DIR;
    s.opt.tty_keys = false;
    s.opt.demo_drive = false;
    // The web panel off: its key and certificate, made at its first start,
    // would be saves of their own beside the setup file's that these cases count.
    s.opt.unit_args = {"--set", "web_port=0"};
    std::string why;
    ASSERT_TRUE(station_layout(s, &why)) << why;
    ASSERT_TRUE(StartUnit(&why)) << why;
  }

  void TearDown() override {
    station_stop(s);
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
  }

  // Starts the unit (or starts it again) with the slow card preloaded.
  bool StartUnit(std::string* why) {
    ::setenv("LD_PRELOAD", ZJ_SLOW_FSYNC_LIB, 1);
    ::setenv("ZJ_FSYNC_FAIL_FLAG", failFlag.c_str(), 1);
    // A sanitized unit would refuse a library loaded before its runtime.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
    const bool ok = s.unit_pid < 0 ? station_start(s, why) : station_unit_spawn(s, why);
    ::unsetenv("LD_PRELOAD");
    if (!ok) return false;
    if (!station_wait_ready(s, 90)) {
      *why = "the unit never finished its start-up";
      return false;
    }
    // Key 1 first clears what the start-up raised, so the presses below
    // reach the bank change.
    for (int i = 0; i < 5 && !station_errors(s).empty(); ++i) {
      station_press(s, 1, 0.15);
      sleep_s(1);
    }
    if (!station_errors(s).empty()) {
      *why = "errors stay active after the start-up";
      return false;
    }
    return true;
  }

  // The bank the work screen's key 1 label shows, -1 when none.
  int ShownBank() {
    for (const std::string& t : station_screen_texts(s)) {
      const size_t p = t.find(" BANK");
      if (p != std::string::npos && std::isdigit(static_cast<unsigned char>(t[p + 5])))
        return std::atoi(t.c_str() + p + 5);
    }
    return -1;
  }
  std::string SetupText() { return read_text_file(s.root + "/opt/set/setup.txt"); }
  int FileBank() { return setup_number(SetupText(), "NumBanco"); }
  void Press(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(station_press_timed(s, 1, kDownS, kUpS));
  }
  bool WriteInFlight() {
    bool found = false;
    if (DIR* d = opendir((s.root + "/opt/set").c_str())) {
      while (dirent* e = readdir(d))
        if (std::strstr(e->d_name, ".tmp")) found = true;
      closedir(d);
    }
    return found;
  }
};

TEST_F(SlowCard, EveryPressActsAndTheFilesEndAsTheLastState) {
  int bank = FileBank();
  ASSERT_GE(bank, 0);
  ASSERT_TRUE(station_wait_screen(s, "=BANK" + std::to_string(bank), true, 10));
  // Thirty presses in two runs of fifteen: the bank wraps round at 20, so a
  // run shorter than that tells by the bank shown how many presses acted.
  int acted = 0;
  for (int run = 0; run < 2; ++run) {
    Press(kRun);
    // The panel settles on the bank the presses that acted lead to.
    const int want = (bank + kRun) % kBanks;
    station_wait_screen(s, "=BANK" + std::to_string(want), true, 10);
    sleep_s(1);
    const int shown = ShownBank();
    ASSERT_GE(shown, 0);
    acted += (shown - bank + kBanks) % kBanks;
    bank = shown;
  }
  std::printf("presses %d, acted %d\n", 2 * kRun, acted);
  EXPECT_EQ(acted, 2 * kRun);
  // The orderly stop writes what the writer still holds: the file is the
  // panel's last state.
  EXPECT_EQ(station_unit_end(s), 0);
  const std::string setup = SetupText();
  EXPECT_TRUE(whole_setup(setup));
  EXPECT_EQ(setup_number(setup, "NumBanco"), bank);
}

TEST_F(SlowCard, AKillDuringTheSavesLeavesWholeFiles) {
  int first = FileBank();
  ASSERT_GE(first, 0);
  for (int round = 0; round < 3; ++round) {
    Press(6 + round);
    // A write is under way (its temporary file is there): a power cut now.
    const double give_up = mono_s() + 10;
    while (!WriteInFlight() && mono_s() < give_up) sleep_s(0.01);
    {
      std::lock_guard<std::mutex> lk(s.proc_mut);
      ::kill(s.unit_pid, SIGKILL);
    }
    EXPECT_EQ(station_unit_end(s), 128 + SIGKILL);
    const std::string setup = SetupText();
    ASSERT_TRUE(whole_setup(setup)) << "round " << round;
    const int bank = setup_number(setup, "NumBanco");
    EXPECT_GE(bank, first) << "round " << round;
    // The next start reads the bank the file holds and clears the stale
    // temporary file away.
    std::string why;
    ASSERT_TRUE(StartUnit(&why)) << why;
    EXPECT_TRUE(station_wait_screen(s, "=BANK" + std::to_string(bank), true, 10)) << "round " << round;
    EXPECT_FALSE(WriteInFlight()) << "round " << round;
    first = bank;
  }
}

TEST_F(SlowCard, AFailedSaveIsShownUntilTheNextSaveSucceeds) {
  const int first = FileBank();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(write_text_file(failFlag, ""));
  Press(1);
  // The card took nothing: the file keeps the old bank, and the panel, which
  // shows the new one, says that it is not saved.
  EXPECT_TRUE(station_wait_screen(s, "=BANK" + std::to_string(first + 1), true, 10));
  EXPECT_TRUE(station_wait_error(s, 11, true, 10));
  EXPECT_TRUE(station_wait_screen(s, "=Save failed", true, 5));
  EXPECT_TRUE(station_wait_screen(s, "=setup", true, 5));
  std::filesystem::create_directories(ZJ_SHOTS_DIR);
  EXPECT_EQ(station_save_png(s, std::string(ZJ_SHOTS_DIR) + "/save_failed.png"), 0);
  EXPECT_EQ(FileBank(), first);
  // The card works again: the next save of the file (the service keyboard's
  // save key) retries it and the warning goes.
  ASSERT_EQ(::unlink(failFlag.c_str()), 0);
  std::vector<ScenarioStep> steps;
  std::string why;
  ASSERT_TRUE(scenario_parse_text("save key", "kbd F11\n", &steps, &why)) << why;
  EXPECT_EQ(scenario_run(s, steps, "save key"), 0);
  EXPECT_TRUE(station_wait_error(s, 11, false, 10));
  EXPECT_TRUE(station_wait_screen(s, "=Save failed", false, 5));
  EXPECT_EQ(FileBank(), first + 1);
}

}  // namespace
