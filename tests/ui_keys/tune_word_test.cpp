// The tune-word operations the keys and the link use: the relay bits of C
// and L read back from a word, the network mode stored and written, and
// reading a whole word into the context (a word with no valid mode becomes
// the by-pass word).
#include "keys_fixture.h"
#include "tuner/tune_word.h"

struct DecodeCase {
  uint32_t word;
  int c, l, mode;
};

void PrintTo(const DecodeCase& d, std::ostream* os) { *os << std::hex << "word 0x" << d.word; }

class TuneWordDecode : public Keys, public ::testing::WithParamInterface<DecodeCase> {};

// The three decoders, and ReadTnePar putting their results in the context.
TEST_P(TuneWordDecode, GivesCLAndMode) {
  const DecodeCase& d = GetParam();
  EXPECT_EQ(DecodeCapacitaFromTuneval(d.word), d.c);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(d.word), d.l);
  EXPECT_EQ(DecodeModoFromTuneval(d.word), d.mode);
  w->tuner.tuneWord = d.word;
  ReadTnePar(w);
  EXPECT_EQ(w->tuner.capC, d.c);
  EXPECT_EQ(w->tuner.indL, d.l);
  EXPECT_EQ(w->tuner.netMode, d.mode == 0 ? 3 : d.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Words, TuneWordDecode,
    ::testing::Values(DecodeCase{0x00808006, 3, 1, 1},          // C 3, L 1, CL
                      DecodeCase{0x0050D554 | 0x40000, 511, 0, 2},   // all C bits, bit 22 dropped
                      DecodeCase{0x002A2AAA | 0x10000, 0, 511, 3},   // all L bits, bit 17 dropped
                      DecodeCase{0x00200000 | 0x800000, 0, 256, 1},  // L 256 is bit 21 alone
                      DecodeCase{0x00400000, 0, 0, 0},              // C bit 9 alone wraps to 0
                      DecodeCase{0x00818000, 1, 0, 0}));            // CL and by-pass both set

TEST_F(Keys, ReadingAWordWithTwoModeBitsReportsItAndSwitchesToBypass) {
  LogCapture cap;
  w->tuner.tuneWord = 0x00818006;  // bits 23 and 16
  ReadTnePar(w);
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "DecodeModoFromTuneval -> tune: 0x810000 \n"));
  EXPECT_EQ(w->tuner.tuneWord, 0x00018006u) << "bit 16 only, C and L kept";
  EXPECT_EQ(w->tuner.tuneBypass, 1);
  EXPECT_EQ(w->tuner.netMode, 3);
}

TEST_F(Keys, SetModeStoresTheModeAndMode0WritesTheBypassWord) {
  w->tuner.tuneWord = 0x00808006;
  SetMode(w, 3);
  const uint32_t bypassWord = w->tuner.tuneWord;
  w->tuner.tuneWord = 0x00808006;
  SetMode(w, 0);
  EXPECT_EQ(w->tuner.tuneWord, bypassWord);
  EXPECT_EQ(bypassWord, 0x00018006u);
  EXPECT_EQ(w->tuner.netMode, 0) << "mode 0 stays stored as 0";
  SetMode(w, 7);  // not a mode: only stored
  EXPECT_EQ(w->tuner.tuneWord, bypassWord);
  EXPECT_EQ(w->tuner.netMode, 7);
}

TEST_F(Keys, SetModeLabelsTheManualScreenAndTheDebugText) {
  w->screen.menuState = kStManual;
  w->set.EnableDebug = 1;
  SetMode(w, 2);
  EXPECT_EQ(Label(kStManual, 1), " LC");
  char dbg[8];
  GetTunerDebugLabel(w, dbg);
  EXPECT_STREQ(dbg, "LC");
  w->screen.menuState = kStTune;  // elsewhere the manual label stays
  SetMode(w, 1);
  EXPECT_EQ(Label(kStManual, 1), " LC");
}
