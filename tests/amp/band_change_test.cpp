// A band change against the emulated controller: the counter's frequency
// reaches the refresh loop's reaction, and the filter, threshold, antenna,
// tuner, amplifier and attenuator commands arrive in order. Also the status
// record for the remote unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alarms/errors.h"
#include "amp/band_change.h"
#include "amp/commands.h"
#include "link_rig.h"
#include "meter/refresh.h"
#include "state/radio_state.h"
#include "tables/band_table.h"
#include "radio/interface.h"
#include "tables/config_table.h"
#include "tables/filter_table.h"
#include "tuner/tune_memory.h"
#include "support/context.h"
#include "tuner/tune_word.h"

namespace {

const char kConfig[] =
    "1800000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n"
    "7000000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n"
    "10000000 0 60 3411 10 1734 5 953 -0.007 6 12 15 60\n"
    "60000000 0 60 3411 10 1734 5 953 -0.007 8 12 15 75\n";
const char kFilter[] =
    "1800000 2000000 1\n3500000 4000000 1\n5330500 7300000 1\n10100000 14350000 1\n"
    "18068000 21450000 1\n24890000 29700000 1\n50000000 54000000 1\n0 54000000 1\n";
const char kBank[] =
    "!Gen\n"
    "40m 7000000 7300000 1 2 0 2 60.0\n"      // antenna 2 through the tuner, 3 dB pad
    "20m 14000000 14350000 1 0 1 0 60.0\n"    // antenna unchanged, tuner by-passed, no pad
    "6m 50000000 54000000 0 1 1 0 0.0\n";     // stand-by

// Commands of the emulator from index from on, without status polls and counter reads.
std::vector<std::string> BandCmds(LinkRig& rig, size_t from) {
  std::vector<std::string> out;
  for (const std::string& c : rig.Cmds(from))
    if (c != "ST;" && c != "FM;") out.push_back(c);
  return out;
}

struct BandChange : ::testing::Test {
  LinkRig rig;
  works* w = rig.w();

  void SetUp() override {
    rig.sb.write(kConfigFile, kConfig);
    rig.sb.write(kFilterFile, kFilter);
    rig.sb.write("/opt/set/antenna_b1.txt", kBank);
    ReadConfigFile(w);
    LoadTabFiltri(w);
    LoadAllBankTable(w, 1);
    RingDrain(w);
    rig.Start();
  }

  // Moves the counter's frequency and runs the refresh loop's reaction once
  // the link has decoded it; returns the log index before the change.
  size_t MoveTo(uint32_t hz) {
    size_t from = rig.emu.log_size();
    rig.emu.set_frequency_hz(hz);
    EXPECT_TRUE(WaitFor([&] { return w->amp.measFreq_hz.load() == hz; })) << hz;
    TransceiverParams rec{};
    RefreshWorkingFrequency(w, &rec);
    RefreshFrequencyChange(w);
    return from;
  }
  // Waits until the ring is drained and the last command has had its reply.
  void Drained() {
    ASSERT_TRUE(WaitFor([&] { return CmdRingPending(w) == 0; }));
    ASSERT_TRUE(rig.WaitStatusPolls(2));
  }
};

}  // namespace

TEST_F(BandChange, CommandsGoOutInOrder) {
  ASSERT_EQ(w->tables.modeWorkIdx.load(), 0);
  IncPNTIn_CMDLinear(CMD_AB1, w);  // by-passed: the 40 m row puts it in line
  ASSERT_GE(rig.emu.wait_command("AB1;", 5000), 0);
  ASSERT_TRUE(rig.WaitStatusPolls(2));
  ASSERT_EQ(w->amp.bypassFlag.load(), 1);
  size_t from = MoveTo(7050000);
  Drained();
  std::vector<std::string> got = BandCmds(rig, from);
  std::vector<std::string> want = {"SF3000004;", "TS1205381321233498;", "SA2;", "MT100800000;", "AB0;", "AT10;"};
  ASSERT_GE(got.size(), want.size()) << ::testing::PrintToString(got);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want.size())), want);
  EXPECT_EQ(w->amp.bandChangeMem.load(), 0);
  EXPECT_EQ(w->amp.selAntenna.load(), 1);
  EXPECT_EQ(w->set.Attenuator.load(), 2);

  // 20 m: antenna 0 keeps antenna 2; the tuner is by-passed; the thresholds change row.
  from = MoveTo(14100000);
  Drained();
  got = BandCmds(rig, from);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& c) { return c.rfind("SA", 0) == 0; }), 0);
  EXPECT_NE(std::find(got.begin(), got.end(), "SF3000008;"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "AT00;"), got.end());
  EXPECT_NE(std::find_if(got.begin(), got.end(), [](const std::string& c) { return c.rfind("TS1043", 0) == 0; }),
            got.end());
  EXPECT_EQ(w->amp.selAntenna.load(), 1);
  EXPECT_EQ(w->amp.bandChangeMem.load(), 1);
}

TEST_F(BandChange, OutsideEveryBandNothingMoves) {
  size_t from = MoveTo(7050000);
  Drained();
  const int ant = w->amp.selAntenna.load();
  const int att = w->set.Attenuator.load();
  from = MoveTo(7350000);  // between the 40 m and 20 m rows, in the same configuration row
  Drained();
  // Only the filter follows: the by-pass path is the one that holds it.
  EXPECT_EQ(BandCmds(rig, from), std::vector<std::string>{"SF3000080;"});
  EXPECT_EQ(w->amp.bandChangeMem.load(), 100);
  EXPECT_EQ(w->amp.selAntenna.load(), ant);
  EXPECT_EQ(w->set.Attenuator.load(), att);
}

TEST_F(BandChange, ThresholdsGoOutOncePerConfigurationRow) {
  auto tsSent = [&](size_t from) {
    std::vector<std::string> got = BandCmds(rig, from);
    return std::count_if(got.begin(), got.end(), [](const std::string& c) { return c.rfind("TS", 0) == 0; });
  };
  size_t from = MoveTo(7050000);
  MoveTo(7250000);  // the same configuration row (and band)
  Drained();
  EXPECT_EQ(tsSent(from), 1);
  w->amp.configRow = -1;  // as at the end of a tuning
  from = MoveTo(7100000);
  Drained();
  EXPECT_EQ(tsSent(from), 1);
}

TEST_F(BandChange, AStoredTuneIsRecalledInsteadOfClearingTheRelays) {
  const int idx = AtuIdxSearch(7050000, nullptr, nullptr, nullptr, nullptr);
  rig.sb.write("/opt/set/atu_ant2_b1.txt",
               std::to_string(idx) + " 7050000 1 1 37 123\n");  // antenna 2 of bank 1: L 37, C 123
  LoadAllBankTable(w, 1);
  size_t from = MoveTo(7050000);
  Drained();
  std::vector<std::string> got = BandCmds(rig, from);
  EXPECT_EQ(std::find(got.begin(), got.end(), "MT100800000;"), got.end());
  EXPECT_EQ(DecodeInduttanzaFromTuneval(w->tuner.tuneWord.load()), 37);
  EXPECT_EQ(DecodeCapacitaFromTuneval(w->tuner.tuneWord.load()), 123);
  char want[16];
  std::snprintf(want, sizeof want, "MT1%08X;", unsigned(w->tuner.tuneWord.load()));
  EXPECT_NE(std::find(got.begin(), got.end(), want), got.end());
}

// Each antenna step is one change of the selection: steps taken at once on
// two threads all count, as a "SA" reply stored between a step's read and
// its store would be lost to a read, add and store. A lost step shows in the
// final antenna two times in three, so the race is run several rounds.
TEST(AntennaSelect, StepsOnTwoThreadsAreNeverLost) {
  TestContext ctx;
  works* w = ctx.get();
  constexpr int kRounds = 50, kSteps = 100000;
  for (int round = 0; round < kRounds; ++round) {
    w->amp.selAntenna = 0;
    std::atomic<int> ready{0};
    auto steps = [w, &ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();  // start together
      for (int i = 0; i < kSteps; ++i) AntennaSelectNext(w);
    };
    std::thread other(steps);
    steps();
    other.join();
    ASSERT_EQ(2 * kSteps % 3, w->amp.selAntenna.load()) << "round " << round;
  }
}

TEST(StatusRecord, Fields) {
  TestContext ctx;
  works* w = ctx.get();
  InitErrorTable(w);
  w->amp.cpPending = 0;
  BandRow rows[1] = {{"160mx", 1800000, 2000000, 1, 1, 0, 0, 0.0f}};
  BandTableSet(w, rows, 1);
  w->amp.freq_hz = 1850000;
  w->tables.modeWorkIdx = 2;
  w->set.Attenuator = 3;
  w->amp.selAntenna = 1;
  w->amp.bypassFlag = 0;
  w->tuner.tuneBypass = 1;
  w->amp.swr = 1.5;
  w->amp.pFwd_w = 55.25;
  w->amp.pIn_w = 4.5;
  w->amp.temp1_c = 31.2;
  w->amp.temp2_c = 44.44;
  w->tables.bank = 7;
  char buf[kStatusRecordSize];
  std::memset(buf, 'x', sizeof buf);
  CreaBufferDiStato(w, buf);
  EXPECT_EQ(std::string(buf, 10), "160m2310B0");  // a 5-character name is cut to 4
  EXPECT_EQ(std::string(buf + 10, 18), "001.50055.25004.50");
  EXPECT_EQ(std::string(buf + 28, 4), "44.4");
  EXPECT_EQ(std::string(buf + 40, 2), "07");
  EXPECT_EQ(buf[42], '0');  // no error
  EXPECT_EQ(std::string(buf + 43, 9), "00000000;");
  EXPECT_EQ(buf[52], '\0');
  EXPECT_EQ(std::strlen(buf), 52u);

  AddErrore(w, 7);
  AddErrore(w, 4);
  w->amp.freq_hz = 3000000;
  w->tuner.enabled = 0x80;
  CreaBufferDiStato(w, buf);
  EXPECT_EQ(buf[42], char(5));  // error 4, added last
  EXPECT_EQ(std::string(buf, 4), "----");
  EXPECT_EQ(buf[8], 'N');
}
