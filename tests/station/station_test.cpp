// The simulated station's own pieces: the scenario language, the matching of
// drawn texts, what it learns from the unit's trace, and the sandbox it lays
// out (calibrated to the emulated controller). The whole unit runs in the
// scenario tests of this folder's CMakeLists.txt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "station.h"

using namespace zjsim;

namespace {

std::vector<ScenarioStep> parse_ok(const std::string& text) {
  std::vector<ScenarioStep> steps;
  std::string why;
  EXPECT_TRUE(scenario_parse_text("t", text, &steps, &why)) << why;
  return steps;
}

}  // namespace

TEST(StationScenario, StepsTextsAndWithin) {
  struct Case {
    const char* line;
    const char* verb;
    std::vector<std::string> args;
    double within;
  } cases[] = {
      {"wait 1.5", "wait", {"1.5"}, -1},
      {"  hold 3 0.8   # long press", "hold", {"3", "0.8"}, -1},
      {"expect-sent MP1; WITHIN 3", "expect-sent", {"MP1;"}, 3},
      {"expect-screen \"Err \" WITHIN 2", "expect-screen", {"Err "}, 2},
      {"expect-screen Band: 40m", "expect-screen", {"Band: 40m"}, -1},
      {"expect-screen \"a # b\"  # not part of it", "expect-screen", {"a # b"}, -1},
      {"expect-screen \"WITHIN\" WITHIN 1", "expect-screen", {"WITHIN"}, 1},
      {"expect-screen \"say \\\"hi\\\"\"", "expect-screen", {"say \"hi\""}, -1},
      {"fault restart", "fault", {"restart"}, -1},
      {"restart  # the whole unit", "restart", {}, -1},
      {"fault drop 6", "fault", {"drop", "6"}, -1},
      {"load 25 -30", "load", {"25", "-30"}, -1},
      {"radio ft817", "radio", {"ft817"}, -1},
      {"tx on", "tx", {"on"}, -1},
      {"fault unplug", "fault", {"unplug"}, -1},
      {"expect-radio RX; WITHIN 9", "expect-radio", {"RX;"}, 9},
      {"expect-sent MP1; WITHIN", "expect-sent", {"MP1; WITHIN"}, -1},  // no seconds: text
      {"expect-ampctl \"l SWR\" ~1.[0-2]* WITHIN 3", "expect-ampctl", {"l SWR", "~1.[0-2]*"}, 3},
      {"expect-ampctl f =7100000", "expect-ampctl", {"f", "=7100000"}, -1},
      {"expect-hamlib get_info ZorJib HF", "expect-hamlib", {"get_info", "ZorJib HF"}, -1},
      {"expect-ampctl-tracks WITHIN 5", "expect-ampctl-tracks", {}, 5},
      {"ampctl-storm 100", "ampctl-storm", {"100"}, -1},
      {"kbd F12", "kbd", {"F12"}, -1},
      {"kbd SYSRQ 25", "kbd", {"SYSRQ", "25"}, -1},
      {"kbd unplug", "kbd", {"unplug"}, -1},
      {"kbd-raw 1 87 1 7", "kbd-raw", {"1", "87", "1", "7"}, -1},
      {"kbd-raw 4 4 -458793", "kbd-raw", {"4", "4", "-458793"}, -1},
      {"expect-trace \"Keyboard opened\" WITHIN 5", "expect-trace", {"Keyboard opened"}, 5},
      {"expect-exit 0 WITHIN 20", "expect-exit", {"0"}, 20},
      {"expect-file /opt/set/LOGtemp.txt  -> protezione attiva", "expect-file",
       {"/opt/set/LOGtemp.txt", "-> protezione attiva"}, -1},
      {"expect-file-lines /opt/set/LOGtemp.txt 3 WITHIN 6", "expect-file-lines", {"/opt/set/LOGtemp.txt", "3"}, 6},
      {"expect-png /tmp/screen.png", "expect-png", {"/tmp/screen.png"}, -1},
  };
  for (const Case& c : cases) {
    std::vector<ScenarioStep> st = parse_ok(c.line);
    ASSERT_EQ(st.size(), 1u) << c.line;
    EXPECT_EQ(st[0].verb, c.verb) << c.line;
    EXPECT_EQ(st[0].args, c.args) << c.line;
    EXPECT_EQ(st[0].within_s, c.within) << c.line;
  }
}

// A scenario's shots go where pictures were asked for, never into the folder
// the run was started from (screenshots landed in the repository's root).
TEST(StationScenario, ShotsOnlyUnderTheShotsFolder) {
  struct Case {
    const char* dir;
    const char* file;
    const char* path;
  } cases[] = {
      {"", "edited.png", ""},
      {"/tmp/shots", "edited.png", "/tmp/shots/edited.png"},
      {"", "/tmp/x/edited.png", "/tmp/x/edited.png"},
      {"/tmp/shots", "/tmp/x/edited.png", "/tmp/x/edited.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(scenario_shot_path(c.dir, c.file), c.path) << c.dir << " " << c.file;
}

// The screenshot key numbers its pictures: a second press, or a second run
// into the same folder, does not overwrite the first.
TEST(StationShots, NumberedScreenshotsKeepEachPicture) {
  char tmpl[] = "/tmp/zj-shots-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string first = next_numbered_png(dir, "key-shot");
  EXPECT_EQ(first, dir + "/key-shot-0001.png");
  EXPECT_TRUE(write_text_file(first, "x"));
  const std::string second = next_numbered_png(dir, "key-shot");
  EXPECT_EQ(second, dir + "/key-shot-0002.png");
  std::filesystem::remove_all(dir);
}

TEST(StationScenario, CommentsBlankLinesAndLineNumbers) {
  std::vector<ScenarioStep> st = parse_ok("# a scenario\n\nready\r\n   \n# done\npress 1\n");
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].line, 3);
  EXPECT_EQ(st[0].source, "ready");
  EXPECT_EQ(st[1].line, 6);
}

TEST(StationScenario, RefusesWhatItCannotRun) {
  const char* bad[] = {
      "jump 3",                       // unknown step
      "press 7",                      // keys are 1 to 6
      "press 1.5",
      "hold 2",                       // needs its seconds
      "expect-ampctl f",              // needs its text
      "ampctl-storm many",
      "wait soon",
      "fault melt",
      "fault drop",                   // needs its count
      "drive 1 WITHIN 2",             // actions take no WITHIN
      "restart WITHIN 5",
      "restart now",
      "expect-screen \"open",
      "expect-sent",
      "expect-error 4 WITHIN -1",
      "load 50",
      "wait -1",
      "expect-error 25",
      "expect-no-error 4.5",
      "radio icom",
      "radio",
      "tx maybe",
      "fault radio-junk",
      "kbd F13",                      // no such key name
      "kbd",
      "kbd-raw 1 87",                 // needs TYPE CODE VALUE
      "kbd-raw 1 87 1 2 3",
      "kbd-raw 1 70000 1",
      "expect-file LOGtemp.txt",      // a path under the root
      "expect-file-lines /opt/set/LOGtemp.txt",
      "expect-file-lines /opt/set/LOGtemp.txt many",
      "expect-png /tmp/screen.png extra",
  };
  for (const char* line : bad) {
    std::vector<ScenarioStep> st;
    std::string why;
    bool ok = scenario_parse_text("bad.txt", std::string("ready\n") + line + "\n", &st, &why);
    EXPECT_FALSE(ok) << line;
    EXPECT_EQ(why.rfind("bad.txt:2: ", 0), 0u) << line << " -> " << why;
  }
}

TEST(StationScreen, TextMatching) {
  struct Case {
    const char* drawn;
    const char* want;
    bool match;
  } cases[] = {
      {"Coax:RTX", "TX", true},          // contained
      {"Coax:RTX", "=TX", false},        // the whole text
      {"TX", "=TX", true},
      {"  StBy", "=  StBy", true},
      {"Err ST", "~Err [A-Z][A-Z]", true},
      {"Err ", "~Err [A-Z][A-Z]", false},
      {"Err S1", "~Err [A-Z][A-Z]", false},
      {"PA Voltage: 13.8V   Current: 04.7A", "~PA Voltage: 13.?V*", true},
      {"Att 5dB", "~Att [0235]dB", true},
      {"Att 4dB", "~Att [0235]dB", false},
      {"a[b", "~a[b", true},             // an unclosed class is literal
  };
  for (const Case& c : cases)
    EXPECT_EQ(station_text_matches(c.drawn, c.want), c.match) << c.drawn << " / " << c.want;
}

TEST(StationWatch, LearnsTheRegistryFromTheTrace) {
  UnitWatch w;
  std::lock_guard<std::mutex> lk(w.mut);
  station_learn_line(w, "Add: N: 1 err:4");
  station_learn_line(w, "Ventola File not FOUND!!Add: N: 2 err:23");  // no line end before it
  station_learn_line(w, "Add: N: 3 err:2");
  EXPECT_EQ(w.errors, (std::set<int>{2, 4, 23}));
  station_learn_line(w, "Del ERROR: N: 2 err:23");
  station_learn_line(w, "Del temp err: 4 (0 , 2)");
  EXPECT_EQ(w.errors, (std::set<int>{2}));
  station_learn_line(w, "Time Loading ... 5..");
  EXPECT_EQ(w.countdown_lines, 1);
  station_learn_line(w, "---> VENTOLA: 40 (46.00 C)");  // other trace lines change nothing
  EXPECT_EQ(w.errors, (std::set<int>{2}));
}

TEST(StationSandbox, TablesCalibratedToTheEmulatedControllerAndKept) {
  char tmpl[] = "/tmp/zj-station-test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  for (int variant : {60, 120}) {
    Station s;
    s.opt.root = std::string(tmpl) + "/r" + std::to_string(variant);
    s.opt.variant_w = variant;
    s.opt.source_dir = "/nonexistent";  // fonts: the DejaVu fallback
    std::string why;
    ASSERT_TRUE(station_layout(s, &why)) << why;
    for (const char* f : {"/opt/set/config.txt", "/opt/set/ventola.txt", "/opt/set/filter.txt",
                          "/opt/set/antenna_b1.txt", "/opt/set/setup.txt",
                          "/etc/network/interfaces"})
      EXPECT_FALSE(read_text_file(s.root + f).empty()) << f;
    double k[4];
    ASSERT_TRUE(station_read_calibration(s.root + "/opt/set/config.txt", k));
    // Full scale reads as full scale: the variant's rated power at one raw reading.
    double full = variant == 120 ? 120.0 : 60.0;
    EXPECT_NEAR(k[0] * 3411.0 * 3411.0, full, 0.01);
    if (variant == 60) {
      EXPECT_NEAR(k[0], 5.156579e-6, 5.156579e-9);  // the built-in constant
    }
    EXPECT_DOUBLE_EQ(k[3], -0.007);
    // Eight filter rows and eleven band rows.
    std::string filt = read_text_file(s.root + "/opt/set/filter.txt");
    EXPECT_EQ(std::count(filt.begin(), filt.end(), '\n'), 9);
    std::string bank = read_text_file(s.root + "/opt/set/antenna_b1.txt");
    EXPECT_EQ(bank.rfind("!Gen\n", 0), 0u);
    EXPECT_EQ(std::count(bank.begin(), bank.end(), '\n'), 12);
    // A kept root keeps what someone edited.
    ASSERT_TRUE(write_text_file(s.root + "/opt/set/ventola.txt", "0 100\n"));
    Station again;
    again.opt = s.opt;
    ASSERT_TRUE(station_layout(again, &why)) << why;
    EXPECT_EQ(read_text_file(again.root + "/opt/set/ventola.txt"), "0 100\n");
  }
  std::filesystem::remove_all(tmpl);
}

// A kept root whose setup or band configuration someone replaced by a device
// or a FIFO: the station neither waits for a writer nor reads without end;
// such a file reads as empty.
TEST(StationSandbox, AKeptRootWithADeviceOrAFifoForATable) {
  char tmpl[] = "/tmp/zj-station-test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  for (const char* target : {"/dev/zero", "/dev/urandom", "fifo"}) {
    SCOPED_TRACE(target);
    Station s;
    s.opt.root = std::string(tmpl) + "/root";
    s.opt.source_dir = "/nonexistent";
    std::string why;
    ASSERT_TRUE(station_layout(s, &why)) << why;
    for (const char* f : {"/opt/set/setup.txt", "/opt/set/config.txt"}) {
      const std::string p = s.root + f;
      std::filesystem::remove(p);
      if (std::string(target) == "fifo")
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
      else
        std::filesystem::create_symlink(target, p);
      EXPECT_EQ(read_text_file(p, kStationTableMaxBytes), "");
    }
    double k[4];
    EXPECT_FALSE(station_read_calibration(s.root + "/opt/set/config.txt", k));
    Station again;
    again.opt = s.opt;
    station_layout(again, &why);  // what it makes of the files is its own; it must come back
    std::filesystem::remove_all(s.opt.root);
  }
  // A regular file is read up to the bound asked for.
  const std::string big = std::string(tmpl) + "/big.txt";
  ASSERT_TRUE(write_text_file(big, std::string(3000, 'x')));
  EXPECT_EQ(read_text_file(big, 1000).size(), 1000u);
  EXPECT_EQ(read_text_file(big).size(), 3000u);
  std::filesystem::remove_all(tmpl);
}
