// The tune word's set operations, the slot arithmetic of the tune memory,
// recall of a stored tune, and the memory files: round trip, bad lines, a
// huge file, deletes and a writer killed in the middle of a save.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "amp/commands.h"
#include "platform/log.h"
#include "platform/table_file.h"
#include "support/context.h"
#include "support/sandbox.h"
#include "tuner/tune_files.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"

namespace {

// Checks run the tuner functions on a fresh TestContext and compare exact words, slot indices, log
// lines and file bytes. Parameter tables drive the word and index checks, one row per rule. The
// file checks work inside a Sandbox: they fill slots through SaveTuneValsuTabRam, write them out
// with SaveTabAtu or InsertTuneToMem, and read the text back directly or through LoadTabAtu. Slots
// are looked up raw where the stored value matters, because LoadTuneValFromTabRam changes by-pass
// on the way out. Banks and antennas are plain numbers, the antenna counted from 0.
struct SetCase {
  int c, l, mode;
  uint32_t before, after;
};

// GoogleTest finds this by its argument's type and uses it to name a failing row. std::hex comes
// after the decimal fields because it stays in force for everything printed later.
void PrintTo(const SetCase& s, std::ostream* os) {
  *os << "C " << s.c << " L " << s.l << " mode " << s.mode << std::hex << " before 0x" << s.before;
}

class TuneWordSet : public ::testing::TestWithParam<SetCase> {};

// -1 leaves an element alone.
TEST_P(TuneWordSet, ChangesOnlyItsOwnBits) {
  TestContext w;
  const SetCase& s = GetParam();
  w->tuner.tuneWord = s.before;
  // The setters run one after another on the same word, so a row that gives all three values also
  // shows that a later setter keeps what an earlier one wrote.
  if (s.c >= 0) SetC(w.get(), s.c);
  if (s.l >= 0) SetI(w.get(), s.l);
  if (s.mode >= 0) SetMode(w.get(), s.mode);
  EXPECT_EQ(w->tuner.tuneWord.load(), s.after) << std::hex << w->tuner.tuneWord.load();
}

// The bits of a value are scattered over the word. C 1 is 0x8000, C 2 is 0x4 and C 4 is 0x10, so C
// 3 gives 0x8004 and C 5 gives 0x8010; L 1 is 0x2. With the CL bit 0x800000, C 3 and L 1 make
// 0x00808006. Rows with a nonzero start word show that old bits of the same element are cleared
// while those of the others stay.
INSTANTIATE_TEST_SUITE_P(
    Words, TuneWordSet,
    ::testing::Values(SetCase{3, 1, 1, 0, 0x00808006},                 // the word of C 3, L 1, CL
                      SetCase{511, -1, -1, 0, 0x0010D554},             // every C bit below bit 22
                      SetCase{512, -1, -1, 0x0050D554 | 0x2A, 0x2A},   // 512 clears C, keeps L bits
                      SetCase{5, -1, -1, 0x00840002, 0x00848012},      // bits 0x8000, 0x10 only
                      SetCase{-1, 256, -1, 0x002A2AAA, 0x00200000},    // L 256 is bit 21 alone
                      SetCase{-1, -1, 0, 0x00800000 | 0x6, 0x10006},   // mode 0 writes the by-pass word
                      SetCase{-1, -1, 2, 0x00810006, 0x00040006}));    // one mode bit replaces the others

TEST(TuneWordSet, TheWordGoesOutAsMT1AndEightDigits) {
  TestContext w;
  SetC(w.get(), 3);
  SetI(w.get(), 1);
  SetMode(w.get(), 1);
  char text[32];
  int n = FormatLinearCmd(w.get(), CMD_MT1, text, sizeof text);
  EXPECT_EQ(std::string(text, size_t(n)), "MT100808006;");
  // Mode 0 and mode 3 share the by-pass bit 0x10000, so the word alone can't tell them apart:
  // decoding gives 3, while netMode still holds the 0 that was asked for.
  SetMode(w.get(), 0);
  EXPECT_EQ(w->tuner.netMode.load(), 0) << "mode 0 stays stored";
  EXPECT_EQ(DecodeModoFromTuneval(w->tuner.tuneWord.load()), 3);
}

// f is in hertz; first and end are the segment bounds AtuIdxSearch reports beside the index.
struct IdxCase {
  uint32_t f;
  int idx, first, end;
};

class SlotIndex : public ::testing::TestWithParam<IdxCase> {};

TEST_P(SlotIndex, OfAFrequency) {
  const IdxCase& c = GetParam();
  // Starting at -1, which no row expects, makes an output that was never written fail the
  // comparison.
  int first = -1, end = -1;
  uint32_t lo = 0, hi = 0;
  EXPECT_EQ(AtuIdxSearch(c.f, &lo, &hi, &first, &end), c.idx);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(end, c.end);
  EXPECT_LE(lo, c.f);
  EXPECT_EQ(AtuIdxSearch(c.f, nullptr, nullptr, nullptr, nullptr), c.idx) << "outputs may be left out";
}

// Around 7 MHz the slots are 5000 Hz apart: 7050000 is slot 2110, and 7052500 lies halfway to 2111
// and goes up, while one hertz less stays at 2110. Above 54 MHz the index runs on past the last
// segment, but the reported bounds stay 4569 and 4649, so idx may lie outside first..end. Callers
// must check it against the memory size themselves.
INSTANTIATE_TEST_SUITE_P(
    Frequencies, SlotIndex,
    ::testing::Values(IdxCase{7050000, 2110, 2100, 2160}, IdxCase{7052500, 2111, 2100, 2160},  // half rounds up
                      IdxCase{7052499, 2110, 2100, 2160}, IdxCase{1999000, 1000, 900, 1000},   // onto the edge
                      IdxCase{14000000, 3110, 3110, 3145}, IdxCase{54000000, 4649, 4569, 4649},
                      IdxCase{60000000, 4770, 4569, 4649}, IdxCase{0, 0, 0, 900},
                      IdxCase{71475000, 5000, 4569, 4649}));  // the first index past the memory

// Only the way from index to frequency and back is exact. Starting from a frequency loses the
// remainder: 1999000 gives index 1000, which stands for 2000000.
TEST(SlotIndex, FrequencyOfAnIndexAndBack) {
  EXPECT_EQ(AtuFreqfromIdx(3110), 14000000u);
  EXPECT_EQ(AtuFreqfromIdx(2110), 7050000u);
  EXPECT_EQ(AtuFreqfromIdx(1000), 2000000u) << "an end index is its segment's upper edge";
  EXPECT_EQ(AtuFreqfromIdx(4649), 54000000u);
  EXPECT_EQ(AtuFreqfromIdx(4770), 60000000u);
  // Every index of the memory maps to a frequency that gives it back.
  for (int i = 0; i < kTuneSlots; ++i)
    ASSERT_EQ(AtuIdxSearch(AtuFreqfromIdx(i), nullptr, nullptr, nullptr, nullptr), i) << i;
}

// Makes a used slot. The casts are needed because brace initialisation refuses to narrow an int
// that isn't a constant.
TuneSlot Slot(int mode, int l, int c) { return TuneSlot{1, uint8_t(mode), uint16_t(l), uint16_t(c)}; }

TEST(SlotMemory, NearestUsedSlotTiesGoLow) {
  TestContext w;
  EXPECT_EQ(SearchBestTune(w.get(), 2110, 2100, 2160, 0), -1);
  // The result is true when the segment holds no stored tune, and turns false below once one is
  // saved.
  EXPECT_TRUE(EsisteTuneValInTabRam(w.get(), 2110, 2100, 2160, 0));
  SaveTuneValsuTabRam(Slot(1, 10, 20), 2113, 0, w.get());
  SaveTuneValsuTabRam(Slot(2, 11, 21), 2107, 0, w.get());
  // 2107 and 2113 are both three slots from 2110, so the lower one wins. From 2112 the distances
  // are 5 and 1, and 2113 is taken.
  EXPECT_EQ(SearchBestTune(w.get(), 2110, 2100, 2160, 0), 2107);
  EXPECT_EQ(SearchBestTune(w.get(), 2112, 2100, 2160, 0), 2113);
  EXPECT_EQ(SearchBestTune(w.get(), 2110, 2100, 2160, 1), -1) << "antennas are apart";
  EXPECT_EQ(SearchBestTune(w.get(), 2110, 2110, 2112, 0), -1) << "only inside the segment";
  EXPECT_FALSE(EsisteTuneValInTabRam(w.get(), 2110, 2100, 2160, 0));
  SaveTuneValsuTabRam(Slot(3, 1, 2), 5000, 0, w.get());  // ignored
  EXPECT_EQ(LoadTuneValFromTabRam(5000, 0, w.get()).used, 0);
  // 4999 is the last valid index. The load function turns mode 3 into 1, whereas the raw read
  // shows that 3 is what was stored.
  SaveTuneValsuTabRam(Slot(3, 1, 2), 4999, 0, w.get());
  EXPECT_EQ(LoadTuneValFromTabRam(4999, 0, w.get()).mode, 1) << "by-pass recalls as CL";
  EXPECT_EQ(TuneSlotRaw(w.get(), 4999, 0).mode, 3);
}

TEST(SlotMemory, RecallSetsTheStoredTuneOnceAndTellsWhetherOneExists) {
  TestContext w;
  LogCapture cap;
  w->amp.freq_hz = 7050000;  // slot 2110
  EXPECT_TRUE(TuneMemoryMissing(w.get(), 0));
  // Both slots are three away from 2110, so the recall below must pick 2107 and with it C 300, L
  // 40 and mode 2.
  SaveTuneValsuTabRam(Slot(2, 40, 300), 2107, 0, w.get());
  SaveTuneValsuTabRam(Slot(1, 50, 200), 2113, 0, w.get());
  EXPECT_FALSE(TuneMemoryMissing(w.get(), 0));
  EXPECT_TRUE(TuneMemoryMissing(w.get(), 1));
  // The tuner starts on the by-pass word, which differs from the stored tune, so the first recall
  // has something to change.
  w->tuner.tuneWord = 0x10000;
  LoadTuneFromMEM(w.get(), 0);
  const uint32_t word = w->tuner.tuneWord.load();
  EXPECT_EQ(DecodeCapacitaFromTuneval(word), 300);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(word), 40);
  EXPECT_EQ(DecodeModoFromTuneval(word), 2);
  EXPECT_EQ(w->tuner.capC.load(), 300);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "MEMTUNE: load a Tune for 7050000 idx:2107 -> C 300 I 40!!"));
  // Without clearing the capture, the line from the first recall would still be found and the
  // check for silence would fail.
  cap.clear();
  LoadTuneFromMEM(w.get(), 0);
  EXPECT_EQ(w->tuner.tuneWord.load(), word);
  EXPECT_FALSE(cap.has(LOG_TRACE_STREAM, "MEMTUNE")) << "a matching tuner is left alone";
  w->tuner.tuneWord = 0x12345;  // nothing for antenna 2: the word stays
  LoadTuneFromMEM(w.get(), 2);
  EXPECT_EQ(w->tuner.tuneWord.load(), 0x12345u);
}

// ---- files

struct FileFixture : ::testing::Test {
  Sandbox sb;
  TestContext w;
};

// The antenna argument counts from 0 but the name counts from 1, so antenna 1 becomes "ant2". Bank
// 0 has no "_b" part.
TEST_F(FileFixture, NamesByBankAndAntenna) {
  EXPECT_EQ(AtuFileName(0, 0), "/opt/set/atu_ant1.txt");
  EXPECT_EQ(AtuFileName(7, 1), "/opt/set/atu_ant2_b7.txt");
  EXPECT_EQ(AtuFileName(19, 2), "/opt/set/atu_ant3_b19.txt");
  EXPECT_EQ(AtuFileName(20, 2), "/opt/set/atu_ant3.txt") << "banks above 19 share bank 0's files";
}

TEST_F(FileFixture, SaveThenLoadGivesBackEveryUsedSlot) {
  // The fixed seed repeats the same sequence of draws in every run. Steps of 1 to 9 leave gaps
  // between used slots, and the rising index puts want in the order in which the memory is walked
  // later.
  std::mt19937 rng(7);
  std::vector<std::pair<int, TuneSlot>> want;
  for (int i = 0; i < kTuneSlots; i += 1 + int(rng() % 9)) {
    TuneSlot s = Slot(int(rng() % 4), int(rng() % 512), int(rng() % 512));
    SaveTuneValsuTabRam(s, i, 1, w.get());
    want.push_back({i, s});
  }
  SaveTuneValsuTabRam(Slot(1, 1, 1), 3, 0, w.get());  // another antenna: not in this file
  ASSERT_EQ(SaveTabAtu(w.get(), 3, 1), 0);
  const std::string text = sb.read("/opt/set/atu_ant2_b3.txt");
  // The columns are index, frequency, used, mode, L and C. The loop above starts at slot 0, whose
  // frequency is 0, hence the leading "0 0".
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "0 0 " + std::to_string(want[0].second.used) + " " + std::to_string(want[0].second.mode) + " " +
                std::to_string(want[0].second.L) + " " + std::to_string(want[0].second.C) + "\n");
  // Emptying the memory first means that whatever is found afterwards came from the file.
  ClearTuneMemory(w.get(), 1);
  LoadTabAtu(w.get(), 3, 1);
  size_t n = 0;
  for (int i = 0; i < kTuneSlots; ++i) {
    TuneSlot s = TuneSlotRaw(w.get(), i, 1);
    if (!s.used) continue;
    // Stops before want is read past its end, should the load produce more slots than were saved.
    ASSERT_LT(n, want.size());
    EXPECT_EQ(i, want[n].first);
    EXPECT_EQ(TuneSlotPack(s), TuneSlotPack(want[n].second)) << "slot " << i;
    ++n;
  }
  EXPECT_EQ(n, want.size());
  // An empty memory saves an empty file; bank 20 is bank 0.
  ClearTuneMemory(w.get(), 0);
  ASSERT_EQ(SaveTabAtu(w.get(), 20, 0), 0);
  EXPECT_TRUE(sb.exists("/opt/set/atu_ant1.txt"));
  EXPECT_EQ(sb.read("/opt/set/atu_ant1.txt"), "");
}

TEST_F(FileFixture, BadLinesAreReportedOnceEachAndTheGoodOnesKept) {
  // The zero byte is appended as a character because a string built from a literal would end at
  // it. The row after this junk must still load under its right line number.
  std::string junk = "\x01\xff\xfe binary";
  junk += '\0';
  junk += "rest";
  sb.write("/opt/set/atu_ant1_b2.txt",
           "; a comment\n"
           "10 0 1 1 5 6\n"       // line 2, good
           "5000 0 1 1 5 6\n"     // 3: index out of range
           "-1 0 1 1 5 6\n"       // 4: negative index
           "11 0 1 -2 5 6\n"      // 5: negative mode
           "12 0 1 1\n"           // 6: short line
           "13 0 1 1 600 6\n"     // 7: L out of range
           + junk + "\n"          // 8: junk
           "14 0 1 2 7 8\r\n"     // 9: good, CR LF
           "10 0 1 3 9 9\n"       // 10: the later line for 10 wins
           "\n");
  LogCapture cap;
  LoadTabAtu(w.get(), 2, 0);
  // The row is placed by its index alone: its frequency column holds 0, which isn't the frequency
  // of slot 10.
  EXPECT_EQ(TuneSlotPack(TuneSlotRaw(w.get(), 10, 0)), TuneSlotPack(Slot(3, 9, 9)));
  EXPECT_EQ(TuneSlotPack(TuneSlotRaw(w.get(), 14, 0)), TuneSlotPack(Slot(2, 7, 8)));
  for (int i : {11, 12, 13}) EXPECT_EQ(TuneSlotRaw(w.get(), i, 0).used, 0) << i;
  for (int line : {3, 4, 5, 6, 7, 8})
    EXPECT_EQ(cap.count(LOG_ERR_LEVEL, "atu_ant1_b2.txt line " + std::to_string(line) + ":"), 1) << line;
  EXPECT_EQ(cap.count(LOG_ERR_LEVEL, "row skipped"), 6);
  EXPECT_EQ(cap.count(LOG_TRACE_STREAM, "LoadTabAtu Errore idx\n"), 2);
}

TEST_F(FileFixture, AMissingFileOrAFolderIsAnEmptyMemoryAndAHugeFileKeepsItsSlots) {
  SaveTuneValsuTabRam(Slot(1, 1, 1), 5, 2, w.get());
  LoadTabAtu(w.get(), 4, 2);  // no file
  EXPECT_EQ(TuneSlotRaw(w.get(), 5, 2).used, 0) << "the old memory is cleared";
  std::filesystem::create_directories(sb.path("/opt/set/atu_ant3_b4.txt"));
  LoadTabAtu(w.get(), 4, 2);  // a folder of that name
  // The folder has to go before a regular file can be written under the same name.
  std::filesystem::remove(sb.path("/opt/set/atu_ant3_b4.txt"));

  // 10 MB: every slot twice over and then some; only the first 5000 rows count.
  std::string big;
  big.reserve(10'500'000);
  long lines = 0;
  while (big.size() < 10'000'000) {
    int i = int(lines % kTuneSlots);
    // L carries the number of the pass over all slots, so a kept row shows which pass it came
    // from. L 0 in the check below means the first pass was kept and no later row replaced it.
    big += std::to_string(i) + " 0 1 1 " + std::to_string(lines / kTuneSlots % 512) + " 7" +
           std::string(20, ' ') + "\n";
    ++lines;
  }
  sb.write("/opt/set/atu_ant3_b4.txt", big);
  LogCapture cap;
  LoadTabAtu(w.get(), 4, 2);
  for (int i = 0; i < kTuneSlots; ++i) ASSERT_EQ(TuneSlotRaw(w.get(), i, 2).L, 0) << i;
  // Only the whole lines of the first 1 MiB are read.
  const std::string head = big.substr(0, kTableMaxBytes);
  // The cut at the size limit may fall inside a line; counting line feeds leaves that partial line
  // out.
  const long readLines = long(std::count(head.begin(), head.end(), '\n'));
  // Proves that the size limit took effect; otherwise the expected count of left-out lines would
  // not test it.
  ASSERT_LT(readLines, lines);
  EXPECT_EQ(cap.count(LOG_ERR_LEVEL, "5000 rows kept, " + std::to_string(readLines - kTuneSlots) + " lines left out"),
            1);
  EXPECT_EQ(cap.count(LOG_ERR_LEVEL, "atu_ant3_b4.txt: larger than 1048576 bytes"), 1);
}

TEST_F(FileFixture, DeleteRemovesTheFileOfItsKindOnly) {
  sb.write("/opt/set/atu_ant1_b5.txt", "1 0 1 1 1 1\n");
  sb.write("/opt/set/atu_ant3_b5.txt", "1 0 1 1 1 1\n");
  sb.write("/opt/set/antenna_b5.txt", "x\n");
  sb.write("/opt/set/atu_ant3.txt", "1 0 1 1 1 1\n");
  LogCapture cap;
  // The last argument selects the kind: 2 is the tune file of the third antenna, 3 the antenna
  // file of the bank.
  DeleteFileConf(w.get(), 5, 2);
  EXPECT_FALSE(sb.exists("/opt/set/atu_ant3_b5.txt"));
  EXPECT_TRUE(sb.exists("/opt/set/atu_ant1_b5.txt"));
  DeleteFileConf(w.get(), 5, 3);
  EXPECT_FALSE(sb.exists("/opt/set/antenna_b5.txt"));
  DeleteFileConf(w.get(), 5, 2);  // already gone: silent
  DeleteFileConf(w.get(), 5, 4);  // no such kind: nothing
  EXPECT_FALSE(cap.has(LOG_ERR_LEVEL, "can't delete"));
  EXPECT_TRUE(sb.exists("/opt/set/atu_ant1_b5.txt"));
  DeleteFileConf(w.get(), 25, 2);
  EXPECT_FALSE(sb.exists("/opt/set/atu_ant3.txt")) << "a bank above 19 is bank 0";
}

TEST_F(FileFixture, InsertStoresTheWordAtTheFrequencyAndWritesTheFile) {
  w->amp.freq_hz = 14000000;
  w->tuner.tuneWord = 0x00808006;  // C 3, L 1, CL
  InsertTuneToMem(w.get(), 1, 2);
  EXPECT_EQ(sb.read("/opt/set/atu_ant3_b1.txt"), "3110 14000000 1 1 1 3\n");
  w->amp.freq_hz = 72000000;  // past the memory: nothing stored, the file still written
  // This word differs from the stored one, so a wrongly placed store would show up as a changed
  // line in the file.
  w->tuner.tuneWord = 0x00800000;
  InsertTuneToMem(w.get(), 1, 2);
  EXPECT_EQ(sb.read("/opt/set/atu_ant3_b1.txt"), "3110 14000000 1 1 1 3\n");
}

// A power cut while a memory file is rewritten: the writer is killed at
// random moments and the file read back is always one of the two versions.
TEST_F(FileFixture, KilledSaveLeavesAWholeOldOrNewFile) {
  for (int i = 0; i < kTuneSlots; i += 3) SaveTuneValsuTabRam(Slot(1, i % 512, 5), i, 0, w.get());
  ASSERT_EQ(SaveTabAtu(w.get(), 6, 0), 0);
  const std::string a = sb.read("/opt/set/atu_ant1_b6.txt");
  // The same slots are overwritten, so the two versions differ in mode and C alone: slot 3 goes
  // from mode 1, C 5 to mode 2, C 9.
  for (int i = 0; i < kTuneSlots; i += 3) SaveTuneValsuTabRam(Slot(2, i % 512, 9), i, 0, w.get());
  ASSERT_EQ(SaveTabAtu(w.get(), 6, 0), 0);
  const std::string b = sb.read("/opt/set/atu_ant1_b6.txt");
  ASSERT_NE(a, b);
  // Set before the fork so that each child inherits it.
  zlog_quiet_trace(true);
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> delay_us(200, 20000);
  for (int round = 0; round < 30; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child never leaves this loop, so it can't run on into the rest of the test; the kill
      // is what ends it. Every slot is rewritten before each save, so a completed save is exactly
      // version a for even n or version b for odd n.
      for (int n = 0;; ++n) {
        for (int i = 0; i < kTuneSlots; i += 3)
          SaveTuneValsuTabRam(Slot((n & 1) ? 2 : 1, i % 512, (n & 1) ? 9 : 5), i, 0, w.get());
        SaveTabAtu(w.get(), 6, 0);
      }
    }
    usleep(useconds_t(delay_us(rng)));
    kill(pid, SIGKILL);
    // Waiting makes sure the writer is gone before the file is read, and reaps the child. The next
    // round starts from whichever version this one left behind.
    waitpid(pid, nullptr, 0);
    const std::string now = sb.read("/opt/set/atu_ant1_b6.txt");
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
  zlog_quiet_trace(false);
}

}  // namespace
