/*
 * Turns one controller reply into amplifier state, alarms and the choice of the next command.
 * DecodeCatCmd bounds the body, sends refused or unknown replies to the retry rule and branches on
 * the first two letters. A status reply goes to DecodeStatus, which runs its steps in a fixed
 * order and picks the next command from the tune status or the command ring; the other accepted
 * replies pass through NextCmdPriority. Numbers are published through atomics, while the version,
 * identity and settings texts are guarded by textMut, which the copy functions also take.
 */
#include "amp/decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/temp_log.h"
#include "amp/temperature.h"
#include "platform/clock.h"
#include "tables/config_table.h"
#include "tuner/autotune.h"
#include "platform/log.h"

namespace {

// A reply as received: the body terminated, and the length of its content
// before the closing ';'. Positions at or past that length are absent.
struct Reply {
  char b[kLinkRxSize + 1];
  int n;   // characters of the body, ';' included
  int cl;  // content length: positions 0 .. cl-1 are present

  // An absent position reads as 0, which matches no letter or digit, so callers can compare
  // without testing the length.
  char at(int i) const { return i >= 0 && i < cl ? b[i] : 0; }

  // Plain string-to-integer rule over a fixed-width field, as far as it was received.
  long dec(int pos, int width) const {
    // Fields adjoin without separators, so the field is copied out before conversion: in
    // "01230456" a width of 4 gives 123, where converting in place would run on into the next
    // field.
    char f[16];
    int k = 0;
    for (int i = pos; i < pos + width && i < cl && k < 15; ++i) f[k++] = b[i];
    f[k] = 0;
    return std::strtol(f, nullptr, 10);
  }

  // True when the whole field was received.
  bool has(int pos, int width) const { return pos >= 0 && pos + width <= cl; }

  // A hexadecimal nibble: a character that is not a hexadecimal digit counts
  // as 0xF; an absent one as 0.
  int nib(int pos) const {
    if (pos >= cl) return 0;
    int v = charToInt(b[pos]);
    return v < 0 ? 0xF : v;
  }
};

// Indexed by bits 0 to 4 of statusC, so the order must follow the bits.
const char* const kProtLabel[5] = {"I OUT", "REFL", "FWD", "SENS PW", "FILTER TX"};

void CountAnswered(works* w) {
  LinkReplyAccepted(w);
  // The answer is counted for the command sent last, not by the letters of the reply.
  int num = w->link.lastCmdNumber.load();
  if (num >= 0 && num < kLinkCmdCount) w->link.stats.answered[num].fetch_add(1, std::memory_order_relaxed);
}

void ClearProtectionShown(works* w) {
  // Both bits go in one atomic operation, so a bit set meanwhile by another thread is not lost.
  w->alarms.errState.fetch_and(static_cast<uint8_t>(~(kErrStProtection | kErrStDisplayCleared)));
}

// Next command after a status reply, by the tune status.
void NextAfterStatus(works* w) {
  AmpLink& L = w->link;
  int ts = w->tuner.tuneStatus.load();
  if (ts == kTuneTripped) {
    // After a trip the protection reset goes out first; the tuning goes on at a following status
    // reply, which finds the status running.
    w->tuner.tuneStatus = kTuneRunning;
    L.linearProcessStatus = CMD_CP;
    return;
  }
  if (ts == kTuneRunning && TuneTask(w)) {
    L.linearProcessStatus = CMD_MT1;
    return;
  }
  int cmd;
  // An empty ring falls back to the frequency query, so the measured frequency is refreshed
  // whenever nothing is pending.
  L.linearProcessStatus = CmdRingTake(w, &cmd) ? cmd : CMD_FM;
}

void DecodeIdentity(works* w, const Reply& r) {
  char which = r.at(5);
  if (which == '0' || which == '1') {
    uint8_t block[32];
    for (int i = 0; i < 32; ++i) {
      int hi = 6 + 2 * i;
      // Two hexadecimal digits make a byte, starting at position 6: "4A" gives 0x4A. Bytes a cut
      // reply lacks become 0.
      block[i] = hi + 1 < r.cl ? static_cast<uint8_t>(r.nib(hi) * 16 + r.nib(hi + 1)) : 0;
    }
    int k = which - '0';
    {
      std::lock_guard<std::mutex> lk(w->amp.textMut);
      std::memcpy(w->amp.identity[k], block, sizeof block);
    }
    // The block has no terminator, so the precision of 32 bounds the print.
    ztrace(k == 0 ? "EE0:%.32s\n" : "EE1:%.32s\n", reinterpret_cast<const char*>(block));
  } else if (which == '2') {
    if (r.cl > 7) w->amp.variantRegion = static_cast<uint8_t>(r.nib(6) * 16 + r.nib(7));
    if (r.cl > 9) w->amp.variantPower = static_cast<uint8_t>(r.nib(8) * 16 + r.nib(9));
    // variantPower holds a character code: the digits "31" are '1' and give 120 steps. If the
    // field was missing, the value kept from before decides.
    w->meter.number_ofStep_meter_FWD = w->amp.variantPower.load() == '1' ? 120 : 60;
    ztrace("EE2: %x %x\n", w->amp.variantRegion.load(), w->amp.variantPower.load());
  }
}

void DecodeGeneralSettings(works* w, const Reply& r) {
  char text[11];
  int k = 0;
  // The bound includes the closing ';', so a text shorter than ten characters meets it, is traced
  // and is kept short. With ten characters the ';' lies at position 12 and is not reached.
  // CMD_GS_SET sends this text back.
  for (int i = 2; i < 12 && i < r.n; ++i) {
    if (r.b[i] == ';') {
      ztrace("ERRORE!! Impostazioni Generali\n");
      break;
    }
    text[k++] = r.b[i];
  }
  text[k] = 0;
  {
    std::lock_guard<std::mutex> lk(w->amp.textMut);
    std::memcpy(w->amp.generalSettings, text, sizeof text);
  }
  ztrace("Impostazioni Generali : %s (%s)\n", text, r.b);
}

void DecodeStatus(works* w, const Reply& r) {
  AmpState& a = w->amp;
  AmpLink& L = w->link;
  AlarmState& al = w->alarms;

  // 1. The error burst has drained: finish the error handling.
  if (L.errorBurstStage.load() == 2) {
    // This runs before the new status bytes are stored, so a reset queued here uses those of the
    // previous reply. Faults in the present reply are registered further down, after the registry
    // has been emptied, and so are not lost.
    GestErroreSerial(w);
    ztrace(">>> ERRORI: End Gest Errori!!\n");
    L.errorBurstStage = 0;
  }

  // 2. Status bytes. A field that did not arrive (a cut reply) keeps its last value.
  if (r.has(2, 1)) a.statusA = static_cast<uint8_t>(r.nib(2));
  if (r.has(3, 1)) a.statusB = static_cast<uint8_t>(r.nib(3));
  // The low digit arrives first: the characters "14" give 1 + 16 * 4 = 0x41.
  if (r.has(28, 2)) a.statusC = static_cast<uint8_t>(r.nib(28) + 16 * r.nib(29));
  int A = a.statusA.load(), B = a.statusB.load(), C = a.statusC.load();

  // 3. Bypass confirmation against the last request.
  if ((B & 0x08) && a.bypassFlag.load() == 0 && a.ampBypass.load() == 1) {
    // The flag is corrected just when the controller and the last request agree and the flag alone
    // differs. If the controller contradicts the request, the flag is left to the other steps.
    ztrace("--------------- AMPL ERRORE : bypass on %s\n", r.b);
    a.bypassFlag = 1;
  } else if (!(B & 0x08) && a.bypassFlag.load() == 1 && a.ampBypass.load() == 0) {
    ztrace("--------------- AMPL ERRORE : bypass off %s\n", r.b);
    a.bypassFlag = 0;
  }

  // 4. After a link failure the controller's own state is taken as it stands.
  if (ExistError(w, kErrComm)) {
    uint8_t by = (B & 0x08) ? 1 : 0;
    if (a.bypassFlag.load() != by) {
      a.bypassFlag = by;
      ztrace(by ? "STATE DA ERRORE : bypass on\n" : "STATE DA ERRORE : bypass off\n");
    }
    int pads = A & 0x0C;
    // Bit 0x08 is the 3 dB pad and 0x04 the 2 dB pad, in the numbering of the attenuator commands:
    // A = 0x0B leaves 0x08, which is step 2.
    int step = pads == 0x0C ? 3 : pads == 0x08 ? 2 : pads == 0x04 ? 1 : 0;
    a.attConfirmed = step;  // the controller's own pads
    if (w->set.Attenuator.load() != step) {
      w->set.Attenuator = step;
      a.tableAttenuator = static_cast<uint8_t>(step);
      if (w->ops.attenuatorLabel) w->ops.attenuatorLabel(w);
      static const char* const kMsg[4] = {
          "STATE DA ERRORE : attenuatore 3dB=off 2dB=off\n", "STATE DA ERRORE : attenuatore 3dB=off 2dB=on\n",
          "STATE DA ERRORE : attenuatore 3dB=on 2dB=off\n", "STATE DA ERRORE : attenuatore 3dB=on 2dB=on\n"};
      ztrace("%s", kMsg[step]);
    }
  }

  // 5. Controller restarted after it acknowledged "MR0;".
  if ((C & 0x80) && L.resetAck.load() == 1) AddErrore(w, kErrMicroReset);

  // 6. Protection faults and band warning.
  if (C & 0x5F) {
    // The band warning takes precedence: C = 0x44 registers error 19 and leaves the protection
    // label alone.
    if (C & 0x40) {
      AddErrore(w, kErrBandWarn);
    } else {
      // The highest bit names the fault: C = 0x06 has bits 2 and 1 set and shows "FWD". The label
      // is set before the error is registered, so the descriptor already carries it.
      for (int bit = 4; bit >= 0; --bit)
        if (C & (1 << bit)) {
          SetErrorText(w, kErrProtection, kProtLabel[bit]);
          break;
        }
      AddErrore(w, kErrProtection);
    }
  } else {
    DeleteErrore(w, kErrProtection);
    // The latched protection state is released once the display errors have been marked cleared
    // and the fault is gone; until then it stays, even if the fault disappears by itself.
    if (al.errState.load() & kErrStDisplayCleared) ClearProtectionShown(w);
  }

  // 7. Input power too high on antenna input 1, outside any tuning.
  if ((C & 0x20) && a.antennaInput.load() == 1 && w->tuner.tuneStatus.load() == kTuneIdle &&
      (w->tuner.modeFlags.load() & kTuneModeHandshake) == 0)
    AddErrore(w, kErrPwrIn);

  // 8. SWR protection.
  if (B & 0x02) {
    AddErrore(w, kErrHighSwr);
  } else {
    DeleteErrore(w, kErrHighSwr);
    if (al.errState.load() & kErrStDisplayCleared) ClearProtectionShown(w);
  }

  // 9. Protection released by the controller.
  if (!(B & 0x04) && (al.errState.load() & kErrStDisplayCleared)) ClearProtectionShown(w);

  // 10. First transmission of a logging run restarts the temperature log: a
  // transmission that begins, so the alarm line that ended the last run is
  // kept while the operator is still keyed.
  const bool txBefore = w->tables.tempLogTxBefore.exchange(B & 0x01);
  const bool txBegins = (B & 0x01) && !txBefore;
  // The transmit bit is exchanged above on each status reply, logging or not, so a run enabled in
  // mid-transmission waits for the next key-down. tempLogFlags at 1 keeps later transmissions from
  // restarting the log.
  if (w->set.EnableLOGTemp.load() == 1 && txBegins && w->tables.tempLogFlags.load() == 0) {
    ztrace("REMOVE file LOG \n");
    LogTempFunction(w, -1);
    LogTempFunction(w, 0);
    w->tables.tempLogFlags = 1;
  }

  // 11. Measurements (from the readings received; a missing one keeps its last value).
  if (r.has(4, 4)) a.rawIn = static_cast<uint16_t>(r.dec(4, 4));
  if (r.has(8, 4)) a.rawFwd = static_cast<uint16_t>(r.dec(8, 4));
  if (r.has(12, 4)) a.rawRefl = static_cast<uint16_t>(r.dec(12, 4));
  double rawIn = a.rawIn.load(), rawFwd = a.rawFwd.load(), rawRefl = a.rawRefl.load();
  double k0 = SearchK(w, 0), k1 = SearchK(w, 1), k2 = SearchK(w, 2), k3 = SearchK(w, 3);
  // Power grows with the square of the reading: a factor of 0.0001 and a raw value of 500 give 25
  // W.
  double pin = k2 * rawIn * rawIn;
  double fwd = k0 * rawFwd * rawFwd;
  double refl = k1 * rawRefl * rawRefl + k3 * fwd;
  // The correction term can take the reflected power below zero, and the square root in LinkSwr
  // needs a value that is not negative.
  if (refl < 0) refl = 0;
  a.pIn_w = pin;
  a.pFwd_w = fwd;
  a.pRefl_w = refl;
  a.swr = LinkSwr(fwd, refl);
  if (r.has(16, 4)) a.current_raw = static_cast<double>(r.dec(16, 4));
  if (r.has(20, 4)) {
    double t = CalcolaTemp(static_cast<uint16_t>(r.dec(20, 4)));
    double s = a.temp1_c.load();
    // A stored 0 means no reading yet and takes the first value whole. Later ones count for a
    // tenth: 40 followed by 50 gives 41.
    a.temp1_c = s == 0 ? t : (9 * s + t) / 10;
  }
  if (r.has(24, 4)) {
    double t = CalcolaTemp(static_cast<uint16_t>(r.dec(24, 4)));
    double s = a.temp2_c.load();
    a.temp2_c = s == 0 ? t : (9 * s + t) / 10;
  }
  if (w->set.EnablePwrPeak.load() == 1 && r.has(32, 4)) {
    double rawPeak = static_cast<uint16_t>(r.dec(32, 4));
    double peak = k0 * rawPeak * rawPeak;
    // The limit is in watts and follows the same variant character as the meter steps. With peak
    // reading off or the field missing, peak_w keeps its value.
    double cap = a.variantPower.load() == '1' ? 130.0 : 70.0;
    a.peak_w = std::min(peak, cap);
  }

  // 12. Fan and temperature supervision.
  searchPercentVentola(w);
  // Supervision gets the smoothed temperatures, so a single outlying reading moves them by a tenth
  // of its difference. Each sensor has its own error numbers and limit.
  GestTemperatureFunction(w, kErrTemp1Alarm, kErrTemp1After, kErrTemp1Warn, a.temp1_c.load(),
                          w->set.MaxTemperature.load());
  GestTemperatureFunction(w, kErrTemp2Alarm, kErrTemp2After, kErrTemp2Warn, a.temp2_c.load(),
                          w->set.MaxTemperature2.load());

  // 13. Next command.
  NextAfterStatus(w);
  sleep_ms(10);
}

}  // namespace

int charToInt(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

double SearchKRows(const ConfigRow* rows, int count, uint32_t freq_hz, int kind) {
  static const double kBuiltIn[4] = {kK0Fwd, kK1Refl, kK2In, kK3Corr};
  // An unknown kind yields a neutral factor. The order of the array below must match kBuiltIn:
  // forward, reflected, input, correction.
  if (kind < 0 || kind > 3) return 1.0;
  const int i = ConfigRowFor(rows, count, freq_hz);
  if (i < 0) return kBuiltIn[kind];
  const ConfigRow& r = rows[i];
  const double v[4] = {r.kFwd, r.kRefl, r.kIn, r.kCorr};
  return v[kind];
}

double SearchK(works* w, int kind) {
  return SearchKRows(w->tables.configRows.get(), w->tables.configCount.load(), w->amp.freq_hz.load(), kind);
}

double LinkSwr(double fwd, double refl) {
  double swr;
  if (SwrKnown(fwd)) {
    if (fwd < refl) {
      swr = 100;
    } else {
      // With 100 W forward and 25 W reflected rho is 0.5 and the result 3. Equal powers would
      // divide by zero and more reflected than forward would turn the result negative, so both
      // give 100.
      double rho = std::sqrt(refl / fwd);
      swr = rho == 1.0 ? 100 : (1 + rho) / (1 - rho);
    }
  } else {
    // Without a usable forward power, 0 stands for no SWR, unless more than 0.5 W is reflected,
    // which counts as the maximum.
    swr = refl > 0.5 ? 100 : 0;
  }
  return swr > 100 ? 100 : swr;
}

void AmpCopyFwVersion(works* w, char* out, size_t size) {
  if (!out || size == 0) return;
  // The decoder may be rewriting the text, so it is copied under the lock; a text longer than the
  // buffer is cut and still terminated.
  std::lock_guard<std::mutex> lk(w->amp.textMut);
  std::snprintf(out, size, "%s", w->amp.fwVersion);
}

void AmpCopyIdentity(works* w, int block, uint8_t out[32]) {
  if (!out) return;
  if (block < 0 || block > 1) {
    std::memset(out, 0, 32);
    return;
  }
  // The 32 bytes are raw and carry no terminator.
  std::lock_guard<std::mutex> lk(w->amp.textMut);
  std::memcpy(out, w->amp.identity[block], 32);
}

void AmpCopyGeneralSettings(works* w, char* out, size_t size) {
  if (!out || size == 0) return;
  std::lock_guard<std::mutex> lk(w->amp.textMut);
  std::snprintf(out, size, "%s", w->amp.generalSettings);
}

void DecodeCatCmd(works* w, const char* body, int len) {
  Reply r{};
  r.n = std::clamp(len, 0, kLinkRxSize);
  if (body && r.n > 0) std::memcpy(r.b, body, static_cast<size_t>(r.n));
  r.b[r.n] = 0;
  // "AB1;" has n = 4 and a content length of 3. A body without the closing ';' keeps its last
  // character as content.
  r.cl = r.n > 0 && r.b[r.n - 1] == ';' ? r.n - 1 : r.n;
  AmpState& a = w->amp;

  // 1. The controller refused the command.
  char mark = r.at(2);
  if (mark == '?' || mark == '!' || mark == '&') {
    ztrace("---------------------------------------CMD Errato:%s\n", r.b);
    // A refusal is not counted as an answer; the retry rule itself chooses what is sent next.
    GestRetrayCMD(w);
    sleep_ms(20);
    return;
  }

  char l1 = r.at(0), l2 = r.at(1);
  auto is = [&](const char* t) { return l1 == t[0] && l2 == t[1]; };

  if (is("ST")) {
    CountAnswered(w);
    // DecodeStatus has already chosen the next command, so this branch must return before the
    // common ending, which would choose again.
    DecodeStatus(w, r);
    return;
  }
  if (is("ER")) {
    CountAnswered(w);
    DecodeIdentity(w, r);
    NextCmdPriority(w, kLinkStPoll);
    sleep_ms(20);
    return;
  }

  if (is("VS")) {
    char v[8];
    int k = 0;
    for (int i = 3; i < 10 && i < r.cl; ++i) v[k++] = r.b[i];
    v[k] = 0;
    // The lock lasts to the end of this branch and is released before the common ending runs.
    std::lock_guard<std::mutex> lk(a.textMut);
    std::snprintf(a.fwVersion, sizeof a.fwVersion, "%s", v);
  } else if (is("TU")) {
    if (r.cl > 2) a.tunerTU = r.b[2] - '0';
  } else if (is("SA")) {
    // The selection indexes the antenna tables: only antennas 1 to 3 are taken.
    char c = r.at(2);
    if (c >= '1' && c <= '3') a.selAntenna = c - '1';
  } else if (is("FM")) {
    // Eleven digits in Hz; a value beyond the 32-bit field is not a frequency.
    char f[12];
    int k = 0;
    for (int i = 3; i < 14 && i < r.cl; ++i) f[k++] = r.b[i];
    f[k] = 0;
    // Eleven digits fit in 64 bits, so the range test sees the true value. No digits or zero
    // leaves the last measured frequency in place.
    unsigned long long v = std::strtoull(f, nullptr, 10);
    if (v > 0 && v <= 0xFFFFFFFFull) a.measFreq_hz = static_cast<uint32_t>(v);
  } else if (is("AT")) {
    // The step is not read from the reply: the answer confirms the step sent last.
    a.attConfirmed = a.attSent.load();
  } else if (is("FA") || is("MT") || is("FS") || is("MP") || is("TS") || is("FN")) {
    // nothing beyond the next-command choice
  } else if (is("CP")) {
    a.cpPending.fetch_and(static_cast<uint8_t>(~0x01));
  } else if (is("AB")) {
    ztrace(">> ByPass Ampl: %s\n", r.b);
    // The controller's answer sets the flag; a character other than '1' counts as bypass off.
    a.bypassFlag = r.at(2) == '1' ? 1 : 0;
  } else if (is("AN")) {
    if (r.cl > 2) a.antennaInput = r.b[2] - '0';
    if (a.txTestFlags.load() & kTxTestRxPathOff) a.txTestFlags.fetch_or(kTxTestFromDecoder);
  } else if (is("PS")) {
    ztrace("Protezioni automatiche setted : %s\n", r.b);
  } else if (is("SF")) {
    ztrace("Pilotaggio Relè : %s\n", r.b);
  } else if (is("SE")) {
    ztrace("SERVICE ATTIVO!! : %s\n", r.b);
  } else if (is("MR")) {
    ztrace("RESET MICRO: %s\n", r.b);
    if (r.at(2) == '0') {
      // From now on a status reply with bit 0x80 in statusC registers error 16.
      w->link.resetAck = 1;
      ztrace("RESET MICRO ----------------------------------  %x\n", w->link.resetAck.load());
    }
  } else if (is("GM")) {
    ztrace("Impostazioni Generic mode : %s\n", r.b);
  } else if (is("GS")) {
    DecodeGeneralSettings(w, r);
  } else {
    ztrace("---------------------------------------cmd non riconosciuto:%s\n", r.b);
    GestRetrayCMD(w);
    sleep_ms(20);
    return;
  }
  // Recognised replies other than "ST" and "ER" end here; refused and unknown ones have returned,
  // so they do not refresh the reply time.
  CountAnswered(w);
  NextCmdPriority(w, kLinkStPoll);
  sleep_ms(20);
}
