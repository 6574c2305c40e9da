// A save that fails raises the failed-save warning naming the file; it
// stays while any file's last save failed and goes when they all succeeded.
#include <gtest/gtest.h>

#include <string>

#include "alarms/errors.h"
#include "core/save_warning.h"
#include "setup/setup.h"
#include "display/text.h"
#include "platform/command.h"
#include "platform/save_writer.h"
#include "platform/settings.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "tables/band_table.h"

namespace {

struct SaveWarning : ::testing::Test {
  Sandbox sb;
  TestContext ctx;
  works* w = ctx.get();
  void SetUp() override {
    InitErrorTable(w);
    SaveWarningInstall(w);
    readSetup(w);  // a fresh setup file
  }
  void TearDown() override {
    cmd_set_recorded_result(nullptr);
    plat_settings().remount = false;
    save_writer_set_report(nullptr, nullptr);
  }
  // The card takes no writes (the read-write remount fails) or takes them again.
  void CardFails(bool fails) {
    plat_settings().remount = true;
    int (*readOnly)(const char*) = [](const char* c) { return std::string(c).find(",rw") != std::string::npos ? 1 : 0; };
    cmd_set_recorded_result(fails ? readOnly : nullptr);
  }
  std::string Lines() {
    ErrorDescr d{};
    if (GetErrorDescr(w, kErrSaveFailed, &d) != 0) return "";
    return std::string(d.label) + "/" + d.text;
  }
};

TEST_F(SaveWarning, RaisedByAFailedSaveUntilEveryFileIsSavedAgain) {
  ASSERT_NE(sb.read(kSetupFile).find("NumBanco: 1\n"), std::string::npos);
  CardFails(true);
  w->tables.bank = 7;
  writeSetup(w);
  // The old file is kept, and the panel says that bank 7 is not saved.
  EXPECT_NE(sb.read(kSetupFile).find("NumBanco: 1\n"), std::string::npos);
  EXPECT_EQ(ExistError(w, kErrSaveFailed), 1);
  EXPECT_EQ(Lines(), "Save failed/setup");
  SaveTabConfig(w, 3);
  EXPECT_EQ(Lines(), "Save failed/antenna_b3");

  CardFails(false);
  SaveTabConfig(w, 3);
  EXPECT_EQ(ExistError(w, kErrSaveFailed), 1) << "the setup still holds the old bank";
  EXPECT_EQ(Lines(), "Save failed/setup");
  writeSetup(w);
  EXPECT_EQ(ExistError(w, kErrSaveFailed), 0);
  EXPECT_NE(sb.read(kSetupFile).find("NumBanco: 7\n"), std::string::npos);
  // A save that succeeds with nothing failed before changes nothing.
  writeSetup(w);
  EXPECT_EQ(ExistError(w, kErrSaveFailed), 0);
}

TEST(SaveWarningName, EveryFileNameFitsTheErrorKey) {
  TTFLoadAll();
  // The error key's text starts 4 pixels into its 125-pixel box.
  constexpr int kTextRoom = 120;
  ASSERT_GT(getStringSpace(10, "Save failed"), 0) << "the panel font did not load";
  EXPECT_LE(getStringSpace(10, "Save failed"), kTextRoom);
  struct {
    const char* path;
    const char* name;
  } const cases[] = {
      {"/opt/set/setup.txt", "setup"},           {"/opt/set/atu_ant3_b19.txt", "atu_ant3_b19"},
      {"/opt/set/antenna_b19.txt", "antenna_b19"}, {"/opt/set/filter.txt", "filter"},
      {"/etc/network/interfaces", "interfaces"},  {"/opt/set/platform.conf", "platform"},
      {"/opt/set/a_very_long_table_name_b7.txt", "ble_name_b7"},
  };
  for (const auto& c : cases) {
    char name[32];
    SaveWarningName(c.path, name, sizeof name);
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_LE(getStringSpace(10, name), kTextRoom) << name;
  }
  TTFUnloadAll();
}

}  // namespace
