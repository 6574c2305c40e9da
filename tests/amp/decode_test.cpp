// Reply decoding: status faults and their suppression, measurements, the
// identity and settings replies, refusals, and the calibration lookup.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "tables/band_thresholds.h"
#include "amp/decode.h"
#include "amp/temperature.h"
#include "platform/log.h"
#include "support/context.h"

namespace {

// Feeds hand-built controller replies, without their check digits, straight into DecodeCatCmd and
// then looks at the shared works context: the amp, link, set and tuner fields, the error registry
// and the trace log. No link thread runs here, so the state the link would hold is set by hand,
// and the chosen next command is read from linearProcessStatus. Order matters where a reply acts
// on what earlier ones left behind, such as the fault suppression, the reset acknowledgement or a
// smoothed temperature. The last tests call the coefficient and threshold lookups directly.
constexpr int kRaw25C = 2047;  // about 25 degrees Celsius

// A status reply as the controller sends it (fields at their fixed places).
std::string Status(int A, int B, int C, int in = 0, int fwd = 0, int refl = 0, int cur = 0,
                   int t1 = kRaw25C, int t2 = kRaw25C, int peak = 0) {
  char buf[64];
  // C goes out low nibble first, so C = 0x41 becomes "14" at offsets 28 and 29. A and B must stay
  // within 0 to 15 and the readings within 0 to 9999, as one more digit would shift the fields
  // behind it. The finished reply is 37 characters with its ';'.
  std::snprintf(buf, sizeof buf, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X00%04d;", A, B, in, fwd, refl, cur,
                t1, t2, C & 0xF, (C >> 4) & 0xF, peak);
  return buf;
}

void Decode(works* w, const std::string& body) { DecodeCatCmd(w, body.data(), int(body.size())); }

// A context past start-up: error texts filled, the controller's "CP" answered.
struct Ready : TestContext {
  // Bit 0 of cpPending holds controller faults back; if it stayed set, the fault tests would find
  // an empty registry.
  Ready() {
    InitErrorTable(get());
    w->amp.cpPending = 0;
  }
};

}  // namespace

// A fresh context per row keeps one row's errors and texts out of the next. Adding 0x04 to 0x01
// turns the text from I OUT to FWD, and adding 0x10 to 0x08 turns SENS PW into FILTER TX. With
// 0x40 set, 0x01 raises error 19 alone and the text of error 15 stays at "---".
TEST(DecodeStatus, FaultBitsRaiseTheirErrors) {
  struct Case {
    int B, C;
    std::vector<int> errors;  // expected active, in order
    const char* label;        // second line of error 15
  } const cases[] = {
      {0, 0x05, {15}, "FWD"},        {0, 0x01, {15}, "I OUT"},       {0, 0x02, {15}, "REFL"},
      {0, 0x18, {15}, "FILTER TX"},  {0, 0x08, {15}, "SENS PW"},     {0, 0x41, {19}, "---"},
      {0x2, 0x00, {1}, "---"},       {0, 0x00, {}, "---"},
  };
  for (const Case& c : cases) {
    Ready ctx;
    Decode(ctx.get(), Status(0, c.B, c.C));
    int active[25];
    int n = ErrorSnapshot(ctx.get(), active, 25);
    // The whole list is compared, so an extra error fails the row as surely as a missing one.
    EXPECT_EQ(c.errors, std::vector<int>(active, active + n)) << "C=" << c.C << " B=" << c.B;
    EXPECT_EQ(c.label, ErrorText(ctx.get(), 15)) << "C=" << c.C;
  }
}

TEST(DecodeStatus, ControllerFaultsWaitForTheFirstCpAnswer) {
  TestContext ctx;  // straight after start-up: suppression on
  works* w = ctx.get();
  InitErrorTable(w);
  // The same status is decoded again after the "CP" reply, so that reply is what makes the
  // difference between an empty registry (-1) and two errors.
  Decode(w, Status(0, 0x2, 0x05));
  EXPECT_EQ(-1, ExistAnError(w));
  Decode(w, "CPFFFF;");
  EXPECT_EQ(0, w->amp.cpPending.load() & 1);
  Decode(w, Status(0, 0x2, 0x05));
  EXPECT_EQ(1, ExistError(w, kErrProtection));
  EXPECT_EQ(1, ExistError(w, kErrHighSwr));
}

// The first status has B = 0x6 and C = 0x04. The second drops B bit 1 and C bit 2 but keeps B bit
// 2, so both errors must follow the released bits even while that last bit stays up.
TEST(DecodeStatus, ReleasedFaultsClearTheErrorsAndTheShownProtection) {
  Ready ctx;
  works* w = ctx.get();
  Decode(w, Status(0, 0x2 | 0x4, 0x04));
  ASSERT_EQ(1, ExistError(w, kErrHighSwr));
  ASSERT_EQ(1, ExistError(w, kErrProtection));
  EXPECT_TRUE(w->alarms.errState.load() & kErrStProtection);
  // After the operator's reset the controller still holds its protection (B bit 2).
  w->alarms.errState.fetch_or(kErrStDisplayCleared);
  Decode(w, Status(0, 0x4, 0x00));
  EXPECT_EQ(0, ExistError(w, kErrHighSwr));
  EXPECT_EQ(0, ExistError(w, kErrProtection));
  EXPECT_EQ(0, w->alarms.errState.load() & (kErrStProtection | kErrStDisplayCleared));
}

TEST(DecodeStatus, RestartWarningOnlyAfterTheResetAcknowledgement) {
  Ready ctx;
  works* w = ctx.get();
  // The controller sets this bit at its own power-up too, so until "MR0;" has been answered it
  // tells nothing about a later restart.
  Decode(w, Status(0, 0, 0x80));
  EXPECT_EQ(0, ExistError(w, kErrMicroReset));
  LogCapture cap;
  Decode(w, "MR0;");
  EXPECT_EQ(1, w->link.resetAck.load());
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "RESET MICRO ----------------------------------  1\n"));
  Decode(w, Status(0, 0, 0x80));
  EXPECT_EQ(1, ExistError(w, kErrMicroReset));
}

TEST(DecodeStatus, InputPowerErrorOnlyOnInputOneOutsideTuning) {
  // All five rows send C = 0x20. Input 0, a running tune and bit 0x04 of modeFlags each hold the
  // error back; the last row shows that bit 0x01 of modeFlags does not.
  struct Case {
    int input, tuneStatus, modeFlags, raised;
  } const cases[] = {{1, 0, 0, 1}, {0, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 0x04, 0}, {1, 0, 0x01, 1}};
  for (const Case& c : cases) {
    Ready ctx;
    ctx->amp.antennaInput = c.input;
    ctx->tuner.tuneStatus = c.tuneStatus;
    ctx->tuner.modeFlags = uint8_t(c.modeFlags);
    Decode(ctx.get(), Status(0, 0, 0x20));
    EXPECT_EQ(c.raised, ExistError(ctx.get(), kErrPwrIn)) << c.input << c.tuneStatus << c.modeFlags;
  }
}

TEST(DecodeStatus, NonHexDigitCountsAsAllBitsOfItsOwnNibble) {
  Ready ctx;
  std::string s = Status(0, 0, 0);
  // The bad digit reads as F, so C goes from 0x00 to 0x0F while the high nibble stays 0. That
  // raises the protection error but not kErrBandWarn, which needs bit 0x40.
  s[28] = 'Z';  // low digit of C
  Decode(ctx.get(), s);
  EXPECT_EQ(0x0F, ctx->amp.statusC.load());
  EXPECT_EQ(1, ExistError(ctx.get(), kErrProtection));
  EXPECT_EQ(0, ExistError(ctx.get(), kErrBandWarn));
  // 0x0F also contains the bits that give I OUT, REFL and FWD, so this line fixes the precedence:
  // 0x08 wins over them.
  EXPECT_EQ("SENS PW", ErrorText(ctx.get(), 15));
}

TEST(DecodeStatus, CutReplyIsReadOnlyAsFarAsItGoes) {
  Ready ctx;
  works* w = ctx.get();
  // A complete status first stores known readings; otherwise "unchanged" could not be told from
  // the initial values.
  Decode(w, Status(0, 0, 0, 0, 2000, 0, 0));
  double t1 = w->amp.temp1_c.load(), fwd = w->amp.pFwd_w.load();
  ASSERT_NEAR(25.0, t1, 0.2);
  Decode(w, "ST10;");
  EXPECT_EQ(1, w->amp.statusA.load());
  EXPECT_EQ(0, w->amp.statusB.load());
  EXPECT_DOUBLE_EQ(t1, w->amp.temp1_c.load());  // no reading means no change, not 0 raw (hot)
  EXPECT_DOUBLE_EQ(fwd, w->amp.pFwd_w.load());
  EXPECT_EQ(-1, ExistAnError(w));
  // A body without even its ';' and an empty one.
  DecodeCatCmd(w, "ST1", 3);
  DecodeCatCmd(w, "", 0);
}

TEST(DecodeStatus, PowerSwrTemperatureAndPeak) {
  Ready ctx;
  works* w = ctx.get();
  w->set.EnablePwrPeak = 1;
  Decode(w, Status(0, 1, 0, 1000, 2000, 500, 1234, kRaw25C, 1000, 4095));
  // There are no configuration rows here, so the built-in coefficients apply. Power grows with the
  // square of the raw reading, and the reflected power also takes in a share of the forward power,
  // so fwd has to be worked out first.
  double fwd = kK0Fwd * 2000 * 2000;
  double refl = kK1Refl * 500 * 500 + kK3Corr * fwd;
  EXPECT_DOUBLE_EQ(kK2In * 1000 * 1000, w->amp.pIn_w.load());
  EXPECT_DOUBLE_EQ(fwd, w->amp.pFwd_w.load());
  EXPECT_DOUBLE_EQ(refl, w->amp.pRefl_w.load());
  EXPECT_DOUBLE_EQ(LinkSwr(fwd, refl), w->amp.swr.load());
  EXPECT_DOUBLE_EQ(1234.0, w->amp.current_raw.load());
  EXPECT_NEAR(25.0, w->amp.temp1_c.load(), 0.2);
  double t2 = CalcolaTemp(1000);
  // The first reading is stored as it is; smoothing starts with the second one.
  EXPECT_DOUBLE_EQ(t2, w->amp.temp2_c.load());
  EXPECT_DOUBLE_EQ(70.0, w->amp.peak_w.load());  // 60 W model
  // The next reading is smoothed into the stored one.
  Decode(w, Status(0, 1, 0, 0, 0, 0, 0, kRaw25C, 1500));
  // The stored value weighs nine parts in ten: from 30 degrees, a reading of 40 would move it to
  // (270 + 40) / 10 = 31.
  EXPECT_DOUBLE_EQ((9 * t2 + CalcolaTemp(1500)) / 10, w->amp.temp2_c.load());
}

TEST(DecodeStatus, SwrRule) {
  // 100 W forward and 4 W reflected give a reflection factor of sqrt(4 / 100) = 0.2, hence (1 +
  // 0.2) / (1 - 0.2) = 1.5. Where the reflected power reaches or exceeds the forward power the
  // formula has no use: the rows expect 100, or 0 when no more than 0.5 W comes back.
  struct Case {
    double fwd, refl, swr;
  } const cases[] = {{0.2, 0.6, 100}, {0.2, 0.4, 0}, {100, 100, 100}, {100, 4, 1.5},
                     {10, 20, 100},   {0.3, 0.5, 0}, {50, 0, 1.0}};
  for (const Case& c : cases) EXPECT_NEAR(c.swr, LinkSwr(c.fwd, c.refl), 1e-9) << c.fwd << " " << c.refl;
}

TEST(DecodeStatus, BypassConfirmationAndStateTakenAfterALinkFailure) {
  Ready ctx;
  works* w = ctx.get();
  LogCapture cap;
  w->amp.bypassFlag = 0;
  w->amp.ampBypass = 1;  // "AB1;" was asked
  Decode(w, Status(0, 0x8, 0));
  EXPECT_EQ(1, w->amp.bypassFlag.load());
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "--------------- AMPL ERRORE : bypass on ST"));
  w->amp.ampBypass = 0;
  Decode(w, Status(0, 0, 0));
  EXPECT_EQ(0, w->amp.bypassFlag.load());

  // With the link error active, pads and bypass follow the controller.
  AddErrore(w, kErrComm);
  // ampBypass is still 0, yet bypassFlag must become 1, because the controller's state now
  // outranks what was asked. A = 0x8 reports the 3 dB pad, which is setting 2 in both attenuator
  // fields.
  Decode(w, Status(0x8, 0x8, 0));
  EXPECT_EQ(2, w->set.Attenuator.load());
  EXPECT_EQ(2, w->amp.tableAttenuator.load());
  EXPECT_EQ(1, w->amp.bypassFlag.load());
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "STATE DA ERRORE : attenuatore 3dB=on 2dB=off\n"));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "STATE DA ERRORE : bypass on\n"));
}

TEST(DecodeStatus, NextCommandByTuneStatus) {
  Ready ctx;
  works* w = ctx.get();
  Decode(w, Status(0, 0, 0));
  // After a status, linearProcessStatus holds the number of the command to send next; an empty
  // ring gives the frequency read.
  EXPECT_EQ(CMD_FM, w->link.linearProcessStatus.load());
  IncPNTIn_CMDLinear(CMD_SA, w);
  IncPNTIn_CMDLinear(CMD_FA, w);
  Decode(w, Status(0, 0, 0));
  EXPECT_EQ(CMD_SA, w->link.linearProcessStatus.load());  // one pending command per status
  EXPECT_EQ(1, CmdRingPending(w));
  // A tune goes ahead of the ring. tuneStatus 2 selects CMD_CP and drops to 1, then run.state 1
  // selects CMD_MT1, while the queued CMD_FA waits through both, as the final count of 1 shows.
  w->tuner.tuneStatus = 2;
  Decode(w, Status(0, 0, 0));
  EXPECT_EQ(CMD_CP, w->link.linearProcessStatus.load());
  EXPECT_EQ(1, w->tuner.tuneStatus.load());
  w->tuner.run.state = 1;  // the step that sets the first tuning word
  Decode(w, Status(0, 0, 0));
  EXPECT_EQ(CMD_MT1, w->link.linearProcessStatus.load());
  EXPECT_EQ(1, CmdRingPending(w));
}

TEST(DecodeStatus, DrainedErrorBurstIsFinishedByTheNextStatus) {
  Ready ctx;
  works* w = ctx.get();
  LogCapture cap;
  AddErrore(w, kErrProtection);
  // Stage 2 is set by hand in place of a reset sequence that has already gone out. The error added
  // before it proves that ending the burst empties the registry.
  w->link.errorBurstStage = 2;
  Decode(w, Status(0, 0, 0));
  EXPECT_EQ(0, w->link.errorBurstStage.load());
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, ">>> ERRORI: End Gest Errori!!\n"));
  EXPECT_EQ(-1, ExistAnError(w));
}

TEST(DecodeReply, IdentityVersionAndSettings) {
  Ready ctx;
  works* w = ctx.get();
  LogCapture cap;
  Decode(w, "VSM1.00.07;");
  char v[16];
  AmpCopyFwVersion(w, v, sizeof v);
  EXPECT_STREQ("1.00.07", v);
  Decode(w, "VSM1.0;");  // shorter than its field: only what came
  AmpCopyFwVersion(w, v, sizeof v);
  EXPECT_STREQ("1.0", v);

  std::string blk = "ER0000";
  for (char c : std::string("HELLO")) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
    blk += h;
  }
  // Five letters take 10 hex digits and 54 zeros fill the block to 64, which is 32 bytes. The
  // trace text ends at the first zero byte.
  blk += std::string(64 - 10, '0') + ";";
  Decode(w, blk);
  uint8_t id[32];
  AmpCopyIdentity(w, 0, id);
  EXPECT_EQ(0, std::memcmp(id, "HELLO\0", 6));
  EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "EE0:HELLO\n"));

  // Block 2 begins with 30 31, the characters '0' for the region and '1' for the power. Power '1'
  // gives the meter 120 steps and changes the peak scale, so 9999 reads 130 W below.
  Decode(w, "ER00023031" + std::string(60, '0') + ";");
  EXPECT_EQ('0', w->amp.variantRegion.load());
  EXPECT_EQ('1', w->amp.variantPower.load());
  EXPECT_EQ(120, w->meter.number_ofStep_meter_FWD.load());
  w->set.EnablePwrPeak = 1;
  Decode(w, Status(0, 0, 0, 0, 0, 0, 0, kRaw25C, kRaw25C, 9999));
  EXPECT_DOUBLE_EQ(130.0, w->amp.peak_w.load());

  Decode(w, "GS01234567;");  // 8 characters: the ';' falls within the 10
  char gs[11];
  AmpCopyGeneralSettings(w, gs, sizeof gs);
  EXPECT_STREQ("01234567", gs);
  // A short field is logged but its characters are kept. The full reply that follows replaces them
  // without a second message, so the count stays at 1.
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "ERRORE!! Impostazioni Generali\n"));
  Decode(w, "GS0123456789;");
  AmpCopyGeneralSettings(w, gs, sizeof gs);
  EXPECT_STREQ("0123456789", gs);
  EXPECT_EQ(1, cap.count(LOG_TRACE_STREAM, "ERRORE!! Impostazioni Generali\n"));
}

TEST(DecodeReply, SelectionsAndFrequency) {
  Ready ctx;
  works* w = ctx.get();
  // Replies count antennas from 1 and selAntenna counts from 0. The stored 1 is also what the bad
  // replies below must leave alone.
  Decode(w, "SA2;");
  EXPECT_EQ(1, w->amp.selAntenna.load());
  // Only antennas 1 to 3 are taken; anything else keeps the selection.
  for (const char* bad : {"SA0;", "SA4;", "SA;", "SAx;"}) {
    Decode(w, bad);
    EXPECT_EQ(1, w->amp.selAntenna.load()) << bad;
  }
  // A bit set beforehand shows that "AN1;" adds 0x20 and keeps the rest: 0x10 becomes 0x30.
  w->amp.txTestFlags = 0x10;
  Decode(w, "AN1;");
  EXPECT_EQ(1, w->amp.antennaInput.load());
  EXPECT_EQ(0x30, w->amp.txTestFlags.load());
  Decode(w, "TU3;");
  EXPECT_EQ(3, w->amp.tunerTU.load());
  Decode(w, "AB0;");
  EXPECT_EQ(0, w->amp.bypassFlag.load());
  Decode(w, "AB1;");
  EXPECT_EQ(1, w->amp.bypassFlag.load());
  w->amp.measFreq_hz = 14070000;
  Decode(w, "FM100000000000;");
  EXPECT_EQ(14070000u, w->amp.measFreq_hz.load());  // 0 leaves it
  // The first digit after "FM" is not part of the frequency: this reads as 99999999999 Hz, above
  // 4294967295, while the reply below reads as 7100000 Hz.
  Decode(w, "FM199999999999;");
  EXPECT_EQ(14070000u, w->amp.measFreq_hz.load());  // beyond the 32-bit field
  Decode(w, "FM100007100000;");
  EXPECT_EQ(7100000u, w->amp.measFreq_hz.load());
  EXPECT_EQ(1, w->link.linearProcessStatus.load());  // every such reply goes back to the status poll
}

TEST(DecodeReply, RefusalsAndUnknownRepliesAreRetried) {
  struct Case {
    const char* body;
    const char* trace;
  } const cases[] = {{"FS?;", "CMD Errato:FS?;"}, {"FS!;", "CMD Errato:FS!;"}, {"FS&;", "CMD Errato:FS&;"},
                     {"QQ1;", "cmd non riconosciuto:QQ1;"}, {"S;", "cmd non riconosciuto:S;"}};
  for (const Case& c : cases) {
    Ready ctx;
    works* w = ctx.get();
    LogCapture cap;
    // A reply such as "QQ1;" does not name the command it answers, so the retry relies on the
    // command recorded here.
    LastCmdSent(w, 'F', 'S', CMD_FS);
    w->link.linearProcessStatus = 3;
    Decode(w, c.body);
    EXPECT_EQ(CMD_FS, w->link.linearProcessStatus.load()) << c.body;
    EXPECT_EQ(1, w->link.retryCount.load()) << c.body;
    EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, c.trace)) << c.body;
    EXPECT_TRUE(cap.has(LOG_TRACE_STREAM, "ERROR LINEAR: RETRAY FS (1 , 1)")) << c.body;
  }
}

TEST(SearchK, SegmentRuleAndBuiltInFallback) {
  // A row applies from its own frequency up to just below the next one: 3499999 Hz still uses the
  // first row, 3500000 Hz the second. Below the first row, or from the last one on, the built-in
  // coefficients are expected.
  const ConfigRow rows[] = {
      {1800000, 0, 1e-5f, 2e-5f, 3e-5f, -0.01f, 0, 0, 0, 0, {}, {}, 0},
      {3500000, 0, 1.5e-5f, 2.5e-5f, 3.5e-5f, -0.02f, 0, 0, 0, 0, {}, {}, 0},
      {7000000, 0, 4e-5f, 5e-5f, 6e-5f, -0.03f, 0, 0, 0, 0, {}, {}, 0},
      {14000000, 0, 9e-5f, 9e-5f, 9e-5f, 9, 0, 0, 0, 0, {}, {}, 0},  // closes the row before it only
  };
  // The expected k keeps the f suffix so that it carries the same single-precision rounding as the
  // rows; a plain 1.5e-5 would not compare equal. Kinds 0 to 3 pick the four coefficient columns
  // in order, and kind 4 gives a neutral 1.0.
  struct Case {
    uint32_t f;
    int kind;
    double k;
  } const cases[] = {
      {3500000, 0, 1.5e-5f}, {3499999, 0, 1e-5f},  {7000000, 1, 5e-5f},   {13999999, 3, -0.03f},
      {1800000, 2, 3e-5f},   {14000000, 0, kK0Fwd}, {1000000, 1, kK1Refl}, {1000000, 3, kK3Corr},
      {3500000, 4, 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.k, SearchKRows(rows, 4, c.f, c.kind)) << c.f << "/" << c.kind;
  EXPECT_DOUBLE_EQ(kK2In, SearchKRows(rows, 1, 1900000, 2));  // one row holds no segment
  TestContext ctx;  // no configuration rows
  EXPECT_DOUBLE_EQ(kK0Fwd, SearchK(ctx.get(), 0));
  EXPECT_DOUBLE_EQ(kK1Refl, SearchK(ctx.get(), 1));
  EXPECT_DOUBLE_EQ(kK2In, SearchK(ctx.get(), 2));
  EXPECT_DOUBLE_EQ(kK3Corr, SearchK(ctx.get(), 3));
}

TEST(BandThresholds, WithoutRowsTheBuiltInQuadrupleGoesOutOnce) {
  TestContext ctx;
  works* w = ctx.get();
  SearchCambioSoglie_TS(w);
  // The second call finds the row unchanged and queues nothing. No link thread empties the ring
  // here, so the counts add up.
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(1, CmdRingPending(w));
  char buf[32];
  FormatLinearCmd(w, CMD_TS, buf, sizeof buf);
  EXPECT_STREQ("TS4095409515003700;", buf);
  // The end of a tuning forgets the row: the thresholds go out again.
  w->amp.configRow = -1;
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(2, CmdRingPending(w));
}
