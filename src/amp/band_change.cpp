/*
 * Turns the working frequency into queued controller commands and packs the amplifier's state into
 * a fixed-width text record. On a band change the antenna is settled first, because the tune
 * memory is looked up for the selected antenna; tuner and amplifier follow. The antenna and
 * attenuator values are stored in the shared state before their commands are queued. Nothing here
 * waits for the controller: the bypass flag tested here follows when the reply decoder sees the
 * answer.
 */
#include "amp/band_change.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/readings.h"
#include "platform/log.h"
#include "tables/band_table.h"
#include "tuner/tune_memory.h"

int AntennaSelectNext(works* w) {
  std::atomic<int>& sel = w->amp.selAntenna;
  int ant = sel.load();
  int next;
  // A failed exchange reloads ant, so the step is worked out again from the newer value. 0 gives
  // 1, 1 gives 2, and 2 or an out-of-range value gives 0.
  do next = (ant < 0 || ant >= 2) ? 0 : ant + 1;
  while (!sel.compare_exchange_weak(ant, next));
  return next;
}

void GestioneAntennaAutomatica(works* w) {
  AmpState& a = w->amp;
  a.bandChangeMem = 100;
  BandRow r;
  const int idx = BandRowFor(w, a.freq_hz.load(), &r);
  if (idx < 0) return;
  a.bandChangeMem = idx;

  // The row counts antennas from 1 and selAntenna from 0; a row value of 0 keeps the present
  // antenna. The exchange stores and compares in one operation: row antenna 2 stores 1, and if 1
  // was already there no label or command follows.
  if (r.antenna != 0 && a.selAntenna.exchange(r.antenna - 1) != r.antenna - 1) {
    if (w->screen.menuState.load() == kStWork) {
      char label[16];
      std::snprintf(label, sizeof label, "Auto %d", int(r.antenna));
      if (w->ops.setKeyLabel) w->ops.setKeyLabel(w, kStWork, kLblAntenna, label);
    }
    IncPNTIn_CMDLinear(CMD_SA, w);
  }

  if (r.tunerBypass == 1) {
    IncPNTIn_CMDLinear(CMD_MT_BYPASS, w);
    ztrace("TABLE CONFIG : BYPASS %i (%i)\n", int(r.tunerBypass), idx);
  } else {
    // The 1 selects all relays off, not the by-pass word, when no tune memory exists.
    GestioneLoadTuneVal(w, 1);
  }

  if (r.ampEnable) {
    if (a.bypassFlag.load() == 1) IncPNTIn_CMDLinear(CMD_AB0, w);
    // The table's step is kept even when it equals the setting; the command is queued just for a
    // difference. A row with the amplifier disabled leaves both values untouched.
    a.tableAttenuator = r.attStep;
    if (r.attStep != w->set.Attenuator.load()) {
      w->set.Attenuator = r.attStep;
      IncPNTIn_CMDLinear(CMD_AT, w);
    }
  } else if (a.bypassFlag.load() == 0) {
    IncPNTIn_CMDLinear(CMD_AB1, w);
  }
  if (w->ops.attenuatorLabel) w->ops.attenuatorLabel(w);
}

void GestioneLoadTuneVal(works* w, int noMemoryChoice) {
  if (w->tuner.tuneStatus.load() != kTuneIdle) return;
  if (!TuneMemoryMissing(w, w->amp.selAntenna.load()))
    IncPNTIn_CMDLinear(CMD_MT_MEM, w);
  else
    IncPNTIn_CMDLinear(noMemoryChoice ? CMD_MT_OFF : CMD_MT_BYPASS, w);
}

void CreaBufferDiStato(works* w, char* buf) {
  const AmpState& a = w->amp;
  std::memset(buf, 0, kStatusRecordSize);
  // 0-3: the band of the working frequency, 4 characters.
  BandRow r;
  if (BandRowFor(w, a.freq_hz.load(), &r) >= 0)
    std::snprintf(buf, 5, "%-4.4s", r.name);
  else
    std::memcpy(buf, "----", 4);
  const int iface = w->tables.modeWorkIdx.load();
  buf[4] = iface == kBankInterfaceZor ? '1' : iface == kBankInterface817 ? '2' : '0';
  // The attenuator step the controller answered last (the setting before it answered one).
  const int att = a.attConfirmed.load() >= 0 ? a.attConfirmed.load() : w->set.Attenuator.load();
  buf[5] = char('0' + std::clamp(att, 0, 9));
  buf[6] = char('0' + std::clamp(a.selAntenna.load(), 0, 9));
  buf[7] = a.bypassFlag.load() == 1 ? '1' : '0';
  buf[8] = (w->tuner.enabled.load() & kTunerNone) ? 'N' : w->tuner.tuneBypass.load() ? 'B' : 'T';
  buf[9] = w->tuner.tuneStatus.load() != kTuneIdle ? '1' : '0';
  // Each number fills its fixed width; a longer text is cut there, as the
  // next field would overwrite it.
  auto put = [&](int at, int width, const char* fmt, double v) {
    // The text is formatted aside so that neither a long number nor its terminator reaches the
    // next field. An SWR of 1.5 gives "001.50"; 1234.56 W formats to seven characters and is
    // stored as "1234.5".
    char tmp[64];
    int len = std::snprintf(tmp, sizeof tmp, fmt, v);
    if (len < 0) len = 0;
    for (int i = 0; i < width; ++i) buf[at + i] = i < len ? tmp[i] : ' ';
  };
  if (ReadingsStale(w)) {
    // Readings the controller has not confirmed for a while: dashes, not old figures.
    std::memset(buf + 10, '-', 30);
  } else {
    put(10, 6, "%06.02f", a.swr.load());
    put(16, 6, "%06.2f", a.pFwd_w.load());
    put(22, 6, "%06.02f", a.pIn_w.load());
    put(28, 4, "%04.01f", std::max(a.temp1_c.load(), a.temp2_c.load()));
    put(32, 4, "%4.1f", CalvTensVadcAmp(w, w->monitor.reply[3].load()));
    put(36, 4, "%04.01f", CurrentAmps(w));
  }
  put(40, 2, "%02.0f", double(w->tables.bank.load()));
  int errs[32];
  const int n = ErrorSnapshot(w, errs, 32);
  // The newest error goes out as a raw character of value number + 1, not as a digit: error 0 is 1
  // and error 24 is 25, so none can be taken for the '0' that means no error.
  buf[42] = n > 0 ? char(errs[n - 1] + 1) : '0';
  std::memset(buf + 43, '0', 8);
  buf[51] = ';';
  buf[52] = '\0';
}
