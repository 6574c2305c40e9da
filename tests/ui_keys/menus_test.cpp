// The menu states: setup list and editing, bank menu and band table cursor,
// save tune, bank utilities, filter page.
#include "alarms/errors.h"
#include "tables/band_table.h"
#include "tables/filter_table.h"
#include "keys_fixture.h"

TEST_F(Keys, TheSetupListWrapsBothWaysAndResetsTheItem) {
  Short(5);
  ASSERT_EQ(w->screen.menuState, kStMenuList);
  w->screen.menuCursor[1] = 3;
  Short(3);  // UP from menu 0
  EXPECT_EQ(w->screen.menuCursor[0], 31);
  EXPECT_EQ(w->screen.menuCursor[1], 0);
  Short(3);
  EXPECT_EQ(w->screen.menuCursor[0], 30);
  Short(4);
  Short(4);  // DOWN from menu 31
  EXPECT_EQ(w->screen.menuCursor[0], 0);
  Short(6);
  EXPECT_EQ(w->screen.menuState, kStEdit);
}

TEST_F(Keys, EditingIsLeftOnlyWithEnterToWhereItCameFrom) {
  struct {
    uint8_t flags;
    int back;
  } const cases[] = {{0, kStMenuList}, {kScrBankMenu, kStBank}, {kScrFilterPage, kStFilter}};
  for (const auto& c : cases) {
    w->screen.menuState = kStEdit;
    w->screen.screenFlags = c.flags;
    Short(1);
    EXPECT_EQ(w->screen.menuState, kStEdit) << "key 1 does nothing without errors";
    Short(6);
    EXPECT_EQ(w->screen.menuState, c.back) << int(c.flags);
  }
}

TEST_F(Keys, TheBankMenuMovesOverTheBandRowsAndLeaves) {
  BandRow rows[3]{};
  BandTableSet(w, rows, 3);
  w->screen.menuState = kStBank;
  w->screen.screenFlags = kScrBankMenu;
  std::vector<int> seen;
  for (int key : {3, 3, 4, 4, 4}) {
    Short(key);
    seen.push_back(w->tables.antEditIdx[0]);
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 2, 0, 1}));
  Short(6);
  EXPECT_EQ(w->screen.menuState, kStBandEdit);
  EXPECT_EQ(w->tables.antEditIdx[1], 0);
  std::vector<int> cols;
  for (int key : {2, 2, 3, 3}) {
    Short(key);
    cols.push_back(w->tables.antEditIdx[1]);
  }
  EXPECT_EQ(cols, (std::vector<int>{4, 3, 4, 0}));
  sb.write("/opt/set/antenna_b1.txt", "!Zor\n160m 1800000 2000000 1 1 0 0 0.0\n");
  Short(1);  // BACK reloads the table and rewrites the interface label
  EXPECT_EQ(w->screen.menuState, kStBank);
  EXPECT_EQ(w->tables.antEditIdx[1], -1);
  EXPECT_EQ(Label(kStBank, 3), "ZIVOVE");
  Short(1);
  EXPECT_EQ(w->screen.menuState, kStWork);
  EXPECT_EQ(w->screen.screenFlags, 0);
}

TEST_F(Keys, AnEmptyBandTableKeepsTheRowCursorInPlace) {
  w->screen.menuState = kStBank;
  Short(3);
  Short(4);
  EXPECT_EQ(w->tables.antEditIdx[0], 0);
}

TEST_F(Keys, SaveTuneStepsBankAndAntennaAndRefusesTheBypassWord) {
  w->tables.maxBank = 3;
  w->tables.bank = 1;
  w->amp.selAntenna = 2;
  w->screen.menuState = kStManual;
  Short(1);
  ASSERT_EQ(w->screen.menuState, kStSaveTune);
  EXPECT_EQ(w->screen.saveTuneBank, 1);
  EXPECT_EQ(w->screen.saveTuneAnt, 2);
  std::vector<int> bank, ant;
  for (int i = 0; i < 3; ++i) {
    Short(2);
    bank.push_back(w->screen.saveTuneBank);
    Short(3);
    ant.push_back(w->screen.saveTuneAnt);
  }
  EXPECT_EQ(bank, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(ant, (std::vector<int>{0, 1, 2}));
  w->tuner.tuneWord = 0x10000;  // by-pass
  Short(6);
  EXPECT_EQ(w->screen.menuState, kStTune);
  EXPECT_EQ(w->screen.keyFlags, kKeyAtuNotSaved);
  Short(2);  // the next tune-menu key clears the notice
  EXPECT_EQ(w->screen.keyFlags, 0);
}

TEST_F(Keys, ResetBankStepsThroughEveryBankThenAll) {
  w->tables.maxBank = 5;
  w->tables.bank = 0;
  w->screen.menuState = kStBankUtil;
  Short(3);
  ASSERT_EQ(w->screen.menuState, kStResetBank);
  std::vector<int> seen{w->screen.resetBank};
  for (int i = 0; i < 6; ++i) {
    Short(2);
    seen.push_back(w->screen.resetBank);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));  // 5 shows "ALL"
  w->amp.bandChangeMem = 3;
  Short(6);
  EXPECT_EQ(w->screen.menuState, kStBank);
  EXPECT_EQ(w->amp.bandChangeMem, -1) << "the frequency is evaluated again";
}

TEST_F(Keys, CopyBankWrapsOriginAndDestination) {
  w->tables.maxBank = 2;
  w->tables.bank = 1;
  w->screen.menuState = kStBankUtil;
  Short(2);
  ASSERT_EQ(w->screen.menuState, kStCopyBank);
  EXPECT_EQ(w->screen.copyOrigin, 1);
  Short(2);
  EXPECT_EQ(w->screen.copyOrigin, 0);
  Short(3);
  Short(3);
  EXPECT_EQ(w->screen.copyDest, 0);
  Short(6);
  EXPECT_EQ(w->screen.menuState, kStBank);
}

TEST_F(Keys, TheFilterPageCursorWrapsAndBackClosesThePage) {
  w->screen.menuState = kStFilter;
  w->screen.screenFlags = kScrFilterPage;
  Short(2);
  EXPECT_EQ(w->screen.filterRow, 7);
  Short(3);
  Short(3);
  EXPECT_EQ(w->screen.filterRow, 1);
  Short(1);
  EXPECT_EQ(w->screen.menuState, kStWork);
  EXPECT_EQ(w->screen.screenFlags, 0);
}

// A warning whose cause persists (an audio or CAT device that stays missing)
// comes straight back after a reset; the pages that only key 1 leaves keep
// it for their exit, so none of them traps the operator.
TEST_F(Keys, APersistingWarningLeavesEveryPageItsOwnExit) {
  const struct {
    int state;
    uint8_t flags;
    int after;  // the state key 1 leads to
  } pages[] = {
      {kStFilter, kScrFilterPage, kStWork},
      {kStBank, kScrBankMenu, kStWork},
  };
  for (const auto& p : pages) {
    AddErrore(w, kErrAudioRead);
    AddErrore(w, kErrRemoteCat);
    w->screen.menuState = p.state;
    w->screen.screenFlags = p.flags;
    Short(1);
    EXPECT_EQ(w->screen.menuState, p.after) << "page " << p.state;
    EXPECT_EQ(w->screen.screenFlags, 0) << "page " << p.state << " closed";
    EXPECT_TRUE(ExistError(w, kErrRemoteCat)) << "the reset is the work screen's key";
  }
  // Where the error keys are shown, key 1 is still their reset key.
  Short(1);
  EXPECT_FALSE(ExistError(w, kErrRemoteCat));
}
