// The bank menu through DecodeTasto: band-table cells edited and saved, a
// bank copied, banks reset, filters enabled and disabled, each checked on
// the files and on the commands queued.
#include <string>

#include "keys_fixture.h"
#include "tables/band_table.h"
#include "radio/interface.h"
#include "tables/filter_table.h"

namespace {

const char kBank1[] = "!Zor\n40m 7000000 7300000 1 2 0 1 60.0\n20m 14000000 14350000 1 1 0 0 60.0\n";

struct BankKeys : Keys {
  void SetUp() override {
    Keys::SetUp();
    sb.write("/opt/set/antenna_b1.txt", kBank1);
    LoadAllBankTable(w, 1);
    Queued();
  }
  void Keys6(std::initializer_list<int> keys) {
    for (int k : keys) Short(k);
  }
};

}  // namespace

TEST_F(BankKeys, EditCellsSaveAndBack) {
  w->screen.menuState = kStBank;
  w->screen.screenFlags = kScrBankMenu;
  Short(4);  // row 1 (20m)
  ASSERT_EQ(w->tables.antEditIdx[0].load(), 1);
  Short(6);  // band edit, column 0
  Keys6({4, 4, 4, 5});     // power +0.1 x3 -0.1
  Keys6({3, 5, 5});        // attenuator: 0 down stays 0 ... then 0 again
  Keys6({4, 4, 4, 4});     // 1, 2, 3, then 0
  Keys6({3, 4});           // amplifier enable toggles to 0
  Keys6({3, 5});           // antenna 1 down wraps to 3
  Keys6({3, 4});           // tuner by-pass toggles to 1
  BandRow r{};
  ASSERT_TRUE(BandRowGet(w, 1, &r));
  EXPECT_NEAR(r.power, 60.2f, 1e-4);
  EXPECT_EQ(r.attStep, 0);
  EXPECT_EQ(r.ampEnable, 0);
  EXPECT_EQ(r.antenna, 3);
  EXPECT_EQ(r.tunerBypass, 1);
  Short(6);  // SAVE
  EXPECT_EQ(sb.read("/opt/set/antenna_b1.txt"),
            "!Zor\n40m 7000000 7300000 1 2 0 1 60.0\n20m 14000000 14350000 0 3 1 0 60.2\n");
  Keys6({2, 2, 4});  // back to column 2: enable on again, not saved
  ASSERT_TRUE(BandRowGet(w, 1, &r));
  EXPECT_EQ(r.ampEnable, 1);
  Short(1);  // BACK reloads the saved file
  ASSERT_TRUE(BandRowGet(w, 1, &r));
  EXPECT_EQ(r.ampEnable, 0);
  EXPECT_EQ(w->screen.menuState.load(), kStBank);
}

TEST_F(BankKeys, CopyBankOneToThreeKeepsTheWorkingTable) {
  sb.write("/opt/set/atu_ant2_b1.txt", "1234 7000000 1 1 10 20\njunk\n");
  sb.write("/opt/set/atu_ant1_b3.txt", "1 1800000 1 1 1 1\n");
  w->screen.menuState = kStBank;
  Short(5);  // utilities
  Short(2);  // COPY: origin = current bank 1
  ASSERT_EQ(w->screen.copyOrigin.load(), 1);
  Keys6({3, 3, 3});  // destination 0 -> 3
  ASSERT_EQ(w->screen.copyDest.load(), 3);
  Short(6);
  EXPECT_EQ(sb.read("/opt/set/antenna_b3.txt"), kBank1);  // with the origin's interface
  EXPECT_EQ(sb.read("/opt/set/atu_ant2_b3.txt"), "1234 2936000 1 1 10 20\n");  // good lines, as the unit writes them
  EXPECT_EQ(sb.read("/opt/set/atu_ant1_b3.txt"), "");  // bank 1 has no memory for antenna 1
  EXPECT_EQ(w->tables.bank.load(), 1);
  EXPECT_EQ(BandRowCount(w), 2);
  EXPECT_EQ(w->screen.menuState.load(), kStBank);
}

TEST_F(BankKeys, ResetOneBankOrAll) {
  sb.write("/opt/set/atu_ant3_b1.txt", "1 1800000 1 1 1 1\n");
  sb.write("/opt/set/antenna_b2.txt", kBank1);
  sb.write("/opt/set/antenna.txt", kBank1);
  w->screen.menuState = kStBank;
  Short(5);
  Short(3);  // RESET: the current bank
  Short(6);
  EXPECT_FALSE(sb.exists("/opt/set/antenna_b1.txt"));
  EXPECT_FALSE(sb.exists("/opt/set/atu_ant3_b1.txt"));
  EXPECT_TRUE(sb.exists("/opt/set/antenna_b2.txt"));
  EXPECT_EQ(BandRowCount(w), 11);  // the default table
  EXPECT_EQ(w->tables.modeWorkIdx.load(), 0);
  EXPECT_EQ(w->amp.bandChangeMem.load(), -1);
  w->tables.maxBank = 3;
  Short(5);
  Short(3);
  Keys6({2, 2});  // bank 1 -> 2 -> 3 = all banks
  EXPECT_EQ(w->screen.resetBank.load(), 3);
  Short(6);
  EXPECT_FALSE(sb.exists("/opt/set/antenna_b2.txt"));
  EXPECT_FALSE(sb.exists("/opt/set/antenna.txt"));
}

TEST_F(BankKeys, EnableAndDisableAFilter) {
  sb.write(kFilterFile, "7000000 7300000 0\n0 54000000 1\n");
  LoadTabFiltri(w);
  w->amp.freq_hz = 7100000;
  w->screen.menuState = kStFilter;
  w->screen.screenFlags = kScrFilterPage;
  Short(5);  // row 0 enabled: it holds the frequency
  EXPECT_EQ(Queued(), std::vector<int>{CMD_SF});
  EXPECT_EQ(Text(CMD_SF), "SF3000001;");
  EXPECT_NE(sb.read(kFilterFile).find("\n7000000\t\t7300000\t\t1 \n"), std::string::npos);
  Short(6);  // disabled again: the by-pass row takes over
  EXPECT_EQ(Queued(), std::vector<int>{CMD_SF});
  EXPECT_EQ(Text(CMD_SF), "SF3000002;");
  EXPECT_NE(sb.read(kFilterFile).find("\n7000000\t\t7300000\t\t0 \n"), std::string::npos);
}

TEST_F(BankKeys, AntennaAndAttenuatorKeysStoreTheBankState) {
  w->amp.freq_hz = 14100000;
  w->screen.menuState = kStWork;
  Short(3);  // antenna 1 -> 2
  EXPECT_NE(sb.read("/opt/set/antenna_b1.txt").find("20m 14000000 14350000 1 2 0 0 60.0"), std::string::npos);
  Short(2);  // attenuator step 1
  EXPECT_NE(sb.read("/opt/set/antenna_b1.txt").find("20m 14000000 14350000 1 2 0 1 60.0"), std::string::npos);
}
