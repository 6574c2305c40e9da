/*
 * Keeps the record of the command in flight on the amplifier link and builds command texts. A
 * sender records letters and number before writing; an accepted reply refreshes the time that
 * ReadingsStale measures from, while a failure goes to GestRetrayCMD. That either puts the same
 * number back into linearProcessStatus or raises the link error and returns to the status poll.
 * The state is shared through w->link, so a reply, retry or error text is attributed to whatever
 * LastCmdSent stored last.
 */
#include "amp/commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "alarms/errors.h"
#include "amp/link_port.h"
#include "amp/temperature.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

// Attenuator command of each step: first digit the 3 dB pad, second the 2 dB pad.
constexpr const char* kAttCmd[4] = {"AT00;", "AT01;", "AT10;", "AT11;"};

void Bump(std::atomic<uint32_t>* counts, int num) {
  if (num >= 0 && num < kLinkCmdCount) counts[num].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void LinkReplyAccepted(works* w) {
  AmpLink& L = w->link;
  L.replying = 1;
  // The exchange takes the flag down as it reads it, so LinkLineBack runs once for each reopening.
  if (L.lineReopened.exchange(0)) LinkLineBack(w);
  L.lastReply_ms = clock_ms();
}

bool ReadingsStale(works* w) {
  const int64_t t = w->link.lastReply_ms.load();
  // A negative time means there is nothing to measure from and counts as not stale. With a reply
  // at 5000, the clock at 6000 is still current and 6001 is stale.
  return t >= 0 && clock_ms() - t > kReadingsStale_ms;
}

void LastCmdSent(works* w, char l1, char l2, int num) {
  AmpLink& L = w->link;
  L.lastCmdLetters[0] = l1;
  L.lastCmdLetters[1] = l2;
  L.lastCmdNumber = num;
}

void LinkRaiseError(works* w) {
  AmpLink& L = w->link;
  std::snprintf(L.linkErrorText, sizeof L.linkErrorText, "Err %c%c", L.lastCmdLetters[0], L.lastCmdLetters[1]);
  SetErrorText(w, kErrComm, L.linkErrorText);
  // The text above is renewed even during the hold-off, so the letters follow the latest failure
  // while the error itself is not registered again.
  if (L.errorHoldoff_ms.load() == 0) {
    AddErrore(w, kErrComm);
    L.errorHoldoff_ms = 2000;
  }
}

void GestRetrayCMD(works* w) {
  AmpLink& L = w->link;
  LinkReplyFailed(w);
  char l1 = L.lastCmdLetters[0], l2 = L.lastCmdLetters[1];
  int total = L.retryTotal.fetch_add(1) + 1;
  int count = L.retryCount.load();
  // Counts 0, 1 and 2 each send the same command again; the call that finds 3 gives it up. A
  // command that keeps failing is therefore sent four times in all, starting from a count of 0.
  if (count <= 2) {
    L.retryCount = count + 1;
    L.linearProcessStatus = L.lastCmdNumber.load();
    ztrace("--------------------------------------- ERROR LINEAR: RETRAY %c%c (%d , %d)\n", l1, l2,
           total, count + 1);
    return;
  }
  LinkRaiseError(w);
  ztrace("---------------------------------------STOP RETRAY!! %c%c (%d, %d) Restart da ST (Timer: %i)\n",
         l1, l2, total, count, L.errorHoldoff_ms.load());
  L.abandonedTotal.fetch_add(1);
  Bump(L.stats.abandoned, L.lastCmdNumber.load());
  // Giving up goes back to the status poll. While error 4 is registered, the status decoder adopts
  // the controller's own bypass and attenuator state.
  L.linearProcessStatus = kLinkStPoll;
  L.retryCount = 0;
}

// Letters, number and step are recorded before the write, because the "AT" reply is matched to
// them: the decoder copies attSent to attConfirmed. Step 2 sends "AT10;", the 3 dB pad alone.
void SetAttenuatorCMD(works* w, int step, int num) {
  // The step indexes the command table: a setting outside 0..3 is held to it.
  if (step < 0) step = 0;
  if (step > 3) step = 3;
  LastCmdSent(w, 'A', 'T', num);
  const char* text = kAttCmd[step];
  w->amp.attSent = step;  // what the panel shows once the controller answers it
  writeLinearPort(w->link.linFD.load(), text, std::strlen(text), w);
  w->link.linearProcessStatus = kLinkStWait;
  ztrace(">> %s\n", text);
}

int FormatLinearCmd(works* w, int num, char* out, size_t size) {
  if (!out || size == 0) return -1;
  int n = -1;
  const AmpState& a = w->amp;
  const SetupValues& s = w->set;
  switch (num) {
    case CMD_VSM: n = std::snprintf(out, size, "VSM;"); break;
    case CMD_ST: n = std::snprintf(out, size, "ST;"); break;
    case CMD_SA: n = std::snprintf(out, size, "SA%d;", a.selAntenna.load() + 1); break;
    case CMD_FM: n = std::snprintf(out, size, "FM;"); break;
    case CMD_FA:
      // Eleven digits with leading zeros: 14200000 Hz gives "FA00014200000;".
      n = std::snprintf(out, size, "FA%011lu;", static_cast<unsigned long>(a.freq_hz.load()));
      break;
    case CMD_MT_QUERY: n = std::snprintf(out, size, "MT;"); break;
    case CMD_MT1:
      n = std::snprintf(out, size, "MT1%08X;", static_cast<unsigned>(w->tuner.tuneWord.load()));
      break;
    case CMD_FS:
      // The period is sent in tens by integer division, which drops the remainder: sensitivity 1
      // and period 1505 give "FS10150;".
      n = std::snprintf(out, size, "FS%01d%04d;", s.FreqSensIn.load(), s.FreqPeriodTime.load() / 10);
      break;
    case CMD_CP: n = std::snprintf(out, size, "CPFFFF;"); break;
    case CMD_MP0: n = std::snprintf(out, size, "MP0;"); break;
    case CMD_MP1: n = std::snprintf(out, size, "MP1;"); break;
    case CMD_AB0: n = std::snprintf(out, size, "AB0;"); break;
    case CMD_AB1: n = std::snprintf(out, size, "AB1;"); break;
    case CMD_AN: n = std::snprintf(out, size, "AN%d;", a.antennaInput.load()); break;
    case CMD_TS:
      n = std::snprintf(out, size, "TS%04d%04d%04d%04d;", a.threshold[0].load(), a.threshold[1].load(),
                        a.threshold[2].load(), a.threshold[3].load());
      break;
    case CMD_FN: n = std::snprintf(out, size, "FN1%03d;", FanCommandPercent(w)); break;
    case CMD_PS:
      n = std::snprintf(out, size, "PS%04d%04d%04d%04d;", s.PSpar[0].load(), s.PSpar[1].load(),
                        s.PSpar[2].load(), s.PSpar[3].load());
      break;
    case CMD_SF: n = std::snprintf(out, size, "SF30000%02x;", a.filterMask.load()); break;
    case CMD_MR1: n = std::snprintf(out, size, "MR1;"); break;
    case CMD_MR0: n = std::snprintf(out, size, "MR0;"); break;
    case CMD_GM: n = std::snprintf(out, size, "GM%04d%04d;", s.GMpar1.load(), s.GMpar2.load()); break;
    case CMD_GS_QUERY: n = std::snprintf(out, size, "GS;"); break;
    case CMD_GS_SET: {
      char text[11];
      {
        // The reply decoder rewrites this text under the same lock. The copy lets the interface
        // bit be changed below without altering the stored settings.
        std::lock_guard<std::mutex> lk(w->amp.textMut);
        std::memcpy(text, w->amp.generalSettings, sizeof text);
      }
      text[10] = 0;
      // Bit 1 of the second character tells the controller the Generic interface.
      if (std::strlen(text) >= 2) {
        // The bit is changed inside the character code: '0' becomes '2' and '1' becomes '3' for
        // Generic, and '3' goes back to '1' otherwise. A text shorter than two characters has no
        // such position and is sent as it is.
        if (w->tables.modeWorkIdx.load() == kBankInterfaceGeneric)
          text[1] = static_cast<char>(text[1] | 0x02);
        else
          text[1] = static_cast<char>(text[1] & ~0x02);
      }
      n = std::snprintf(out, size, "GS%s;", text);
      break;
    }
    case CMD_ER0: n = std::snprintf(out, size, "ER0000;"); break;
    case CMD_ER1: n = std::snprintf(out, size, "ER0001;"); break;
    case CMD_ER2: n = std::snprintf(out, size, "ER0002;"); break;
    default: return -1;
  }
  // A text that does not fit would go out without its ';': never send it cut.
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return n;
}
