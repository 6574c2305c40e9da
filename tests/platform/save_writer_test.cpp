// The writer of the files under /opt/set: one queue keyed by path, a newer
// save replacing a pending one, readers seeing what is pending, the stop
// writing everything left, and saves written at once while it does not run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/command.h"
#include "platform/save_writer.h"
#include "platform/settings.h"
#include "platform/table_file.h"
#include "support/sandbox.h"

namespace {

// What the writer reported, and a gate that holds it inside its first
// report, so the test can queue saves behind a write in progress.
struct Reports {
  std::mutex mut;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> seen;
  bool holding = false;  // the writer waits in a report while this is set
  bool held = false;     // the writer is waiting there now
};
Reports g_rep;
using Done = std::vector<std::pair<std::string, bool>>;

void record(void*, const char* path, bool ok) {
  std::unique_lock<std::mutex> lk(g_rep.mut);
  g_rep.seen.emplace_back(path, ok);
  if (g_rep.holding) {
    g_rep.held = true;
    g_rep.cv.notify_all();
    g_rep.cv.wait(lk, [] { return !g_rep.holding; });
    g_rep.held = false;
  }
}

struct SaveWriter : ::testing::Test {
  Sandbox sb;
  void SetUp() override {
    std::lock_guard<std::mutex> lk(g_rep.mut);
    g_rep.seen.clear();
    save_writer_set_report(record, nullptr);
  }
  void TearDown() override {
    Release();
    save_writer_stop();
    save_writer_set_report(nullptr, nullptr);
    cmd_set_recorded_result(nullptr);
    plat_settings().remount = false;
  }
  void HoldInFirstReport() {
    std::lock_guard<std::mutex> lk(g_rep.mut);
    g_rep.holding = true;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lk(g_rep.mut);
    return g_rep.cv.wait_for(lk, std::chrono::seconds(30), [] { return g_rep.held; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(g_rep.mut);
    g_rep.holding = false;
    g_rep.cv.notify_all();
  }
  Done Seen() {
    std::lock_guard<std::mutex> lk(g_rep.mut);
    return g_rep.seen;
  }
  // What a table reader of the path gets: the text, or "(missing)".
  std::string ReadAsTable(const char* path) {
    std::string text;
    return table_read_all(path, &text, 1 << 20) == 0 ? text : "(missing)";
  }
};


TEST_F(SaveWriter, NewerSavesReplacePendingOnesAndReadersSeeThem) {
  sb.write("/opt/set/c.txt", "old c\n");
  save_writer_start();
  HoldInFirstReport();
  ASSERT_EQ(save_file("/opt/set/a.txt", "a1\n"), 0);
  ASSERT_TRUE(WaitHeld());  // a1 is on disk; the writer is held before the next save
  EXPECT_EQ(sb.read("/opt/set/a.txt"), "a1\n");
  for (const char* t : {"a2\n", "a3\n", "a4\n"}) EXPECT_EQ(save_file("/opt/set/a.txt", t), 0);
  EXPECT_EQ(save_file("/opt/set/b.txt", "b1\n"), 0);
  EXPECT_EQ(save_remove("/opt/set/c.txt"), 0);
  // Nothing more reached the disk, yet readers see the state handed over.
  EXPECT_EQ(sb.read("/opt/set/a.txt"), "a1\n");
  EXPECT_FALSE(sb.exists("/opt/set/b.txt"));
  EXPECT_EQ(sb.read("/opt/set/c.txt"), "old c\n");
  EXPECT_EQ(ReadAsTable("/opt/set/a.txt"), "a4\n");
  EXPECT_EQ(ReadAsTable("/opt/set/b.txt"), "b1\n");
  EXPECT_EQ(ReadAsTable("/opt/set/c.txt"), "(missing)");
  TableReader r;
  ASSERT_TRUE(table_open(&r, "/opt/set/a.txt"));
  char line[16];
  ASSERT_TRUE(table_next_line(&r, line, sizeof line));
  EXPECT_STREQ(line, "a4");
  EXPECT_FALSE(table_open(&r, "/opt/set/c.txt"));

  Release();
  ASSERT_TRUE(save_writer_wait_idle(30000));
  EXPECT_EQ(sb.read("/opt/set/a.txt"), "a4\n");
  EXPECT_EQ(sb.read("/opt/set/b.txt"), "b1\n");
  EXPECT_FALSE(sb.exists("/opt/set/c.txt"));
  // Three saves of a.txt while one was held became one write, in the order queued.
  EXPECT_EQ(Seen(), (Done{{"/opt/set/a.txt", true}, {"/opt/set/a.txt", true}, {"/opt/set/b.txt", true},
                          {"/opt/set/c.txt", true}}));
}

TEST_F(SaveWriter, TheStopWritesWhatIsPendingThenSavesAreWrittenAtOnce) {
  save_writer_start();
  HoldInFirstReport();
  ASSERT_EQ(save_file("/opt/set/first.txt", "1\n"), 0);
  ASSERT_TRUE(WaitHeld());
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(save_file("/opt/set/f" + std::to_string(i) + ".txt", std::to_string(i) + "\n"), 0);
  Release();
  save_writer_stop();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(sb.read(("/opt/set/f" + std::to_string(i) + ".txt").c_str()), std::to_string(i) + "\n") << i;

  // With no writer thread the caller writes, and hears of a failure.
  EXPECT_EQ(save_file("/opt/set/late.txt", "late\n"), 0);
  EXPECT_EQ(sb.read("/opt/set/late.txt"), "late\n");
  plat_settings().remount = true;
  cmd_set_recorded_result([](const char* cmd) { return std::string(cmd).find(",rw") != std::string::npos ? 1 : 0; });
  EXPECT_EQ(save_file("/opt/set/late.txt", "lost\n"), -1);
  EXPECT_EQ(sb.read("/opt/set/late.txt"), "late\n");
  EXPECT_EQ(Seen().back(), (std::pair<std::string, bool>{"/opt/set/late.txt", false}));
}

TEST_F(SaveWriter, AFailedWriteIsReportedAndKeepsTheOldFile) {
  sb.write("/opt/set/setup.txt", "NumBanco: 8\n");
  plat_settings().remount = true;
  cmd_set_recorded_result([](const char* cmd) { return std::string(cmd).find(",rw") != std::string::npos ? 1 : 0; });
  save_writer_start();
  ASSERT_EQ(save_file("/opt/set/setup.txt", "NumBanco: 11\n"), 0);
  ASSERT_TRUE(save_writer_wait_idle(30000));
  EXPECT_EQ(Seen(), (Done{{"/opt/set/setup.txt", false}}));
  EXPECT_EQ(sb.read("/opt/set/setup.txt"), "NumBanco: 8\n");
  // The next save of the file is the retry.
  cmd_set_recorded_result(nullptr);
  ASSERT_EQ(save_file("/opt/set/setup.txt", "NumBanco: 12\n"), 0);
  ASSERT_TRUE(save_writer_wait_idle(30000));
  EXPECT_EQ(Seen().back(), (std::pair<std::string, bool>{"/opt/set/setup.txt", true}));
  EXPECT_EQ(sb.read("/opt/set/setup.txt"), "NumBanco: 12\n");
}

}  // namespace
