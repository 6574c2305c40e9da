#include "amp/linear.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "amp/commands.h"
#include "amp/decode.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"
#include "threads/threads.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

constexpr uint32_t kTuneBypassBit = 1u << 16;
constexpr uint32_t kTuneLcBit = 1u << 18;
constexpr uint32_t kTuneClBit = 1u << 23;

// Records, sends a text and moves to the reply wait.
void SendText(works* w, int num, const char* text, size_t len) {
  const char* letters = LinearCmdLetters(num);
  LastCmdSent(w, letters[0], letters[1], num);
  writeLinearPort(w->link.linFD.load(), text, len, w);
  w->link.linearProcessStatus = kLinkStWait;
}

// Commands 27, 39 and 40: change the tune word under its lock, then send it.
void SendTuneWordLocked(works* w, int num) {
  TunerState& t = w->tuner;
  LastCmdSent(w, 'M', 'T', num);
  WaitSemaforoTuneval(w);
  if (num == CMD_MT_MEM) {
    LoadTuneFromMEM(w, w->amp.selAntenna.load());
    t.tuneBypass = 0;
  } else if (num == CMD_MT_BYPASS) {
    t.tuneBypass = 1;
    t.tuneWord = (t.tuneWord.load() | kTuneBypassBit) & ~(kTuneLcBit | kTuneClBit);
  } else {  // CMD_MT_OFF
    t.tuneBypass = 0;
    t.tuneWord = 0;
    t.capC = 0;
    t.indL = 0;
    t.tuneWord = t.tuneWord.load() | kTuneClBit;
  }
  char text[24];
  int n = std::snprintf(text, sizeof text, "MT1%08X;", static_cast<unsigned>(t.tuneWord.load()));
  writeLinearPort(w->link.linFD.load(), text, static_cast<size_t>(n), w);
  w->link.linearProcessStatus = kLinkStWait;
  StopSemaforoTuneval(w);
}

void SendPlain(works* w, int num) {
  // No interface has given a frequency yet: 0 Hz is not one to tell the controller.
  if (num == CMD_FA && w->amp.freq_hz.load() == 0) {
    ztrace("FA: no frequency yet, not sent\n");
    w->link.linearProcessStatus = kLinkStPoll;
    return;
  }
  char text[64];
  int n = FormatLinearCmd(w, num, text, sizeof text);
  if (n < 0) {
    // Cannot happen for a number of the set; never leave the link stuck on it.
    zlog_err("Linear: command %d cannot be formatted, dropped", num);
    w->link.linearProcessStatus = kLinkStPoll;
    return;
  }
  SendText(w, num, text, static_cast<size_t>(n));
  switch (num) {
    case CMD_MT1:
      w->tuner.tuneBypass = (w->tuner.tuneWord.load() & kTuneBypassBit) ? 1 : 0;
      break;
    case CMD_AB0:
    case CMD_AB1:
      w->amp.ampBypass = num == CMD_AB1 ? 1 : 0;
      if (num == CMD_AB1) w->amp.tableAttenuator = 4;
      ztrace(">> %s\n", text);
      break;
    case CMD_AN:
    case CMD_PS:
    case CMD_SF:
    case CMD_GM:
      ztrace(">> %s\n", text);
      break;
    case CMD_GS_QUERY:
      ztrace(">>r: %s\n", text);
      break;
    case CMD_MR1:
      w->screen.serviceFlags.fetch_or(kSvcFwRunning);
      w->screen.menuState = kStWork;
      w->link.linearProcessStatus = kLinkStSilent;
      break;
    default:
      break;
  }
}

}  // namespace

void LinearStep(works* w, LinkRx* rx) {
  AmpLink& L = w->link;
  if (L.lineLost.load()) {
    LinkReopenStep(w, rx);
    return;
  }
  int st = L.linearProcessStatus.load();
  switch (st) {
    case kLinkStWait:
      LinkRxStep(w, rx);
      return;
    case kLinkStDecode:
      L.stats.exchanges.fetch_add(1, std::memory_order_relaxed);
      DecodeCatCmd(w, rx->buf + 2, rx->len - 2);
      rx->len = 0;
      rx->buf[0] = 0;
      return;
    case kLinkStSilent:
      // One second per pass, in slices so that a stop is not held up.
      for (int i = 0; i < 20 && ThreadKeepRunning(w, TH_LIN); ++i) sleep_ms(50);
      return;
    default:
      break;
  }
  if (!IsLinearCmd(st)) return;  // no other value is ever set
  // Every send starts a new reply: bytes of one that timed out never prefix it.
  rx->len = 0;
  rx->buf[0] = 0;
  switch (st) {
    case CMD_AT: SetAttenuatorCMD(w, w->set.Attenuator.load(), st); break;
    case CMD_AT_TUNE: SetAttenuatorCMD(w, w->set.AttenuatorTune.load(), st); break;
    case CMD_AT_FULL: SetAttenuatorCMD(w, 3, st); break;
    case CMD_MT_MEM:
    case CMD_MT_BYPASS:
    case CMD_MT_OFF: SendTuneWordLocked(w, st); break;
    default: SendPlain(w, st); break;
  }
}

void Linear(works* w) {
  AmpLink& L = w->link;
  L.linkThread = std::this_thread::get_id();
  L.linearProcessStatus = kLinkStPoll;
  L.lineLost = 0;
  L.silentRun = 0;
  L.lastReply_ms = clock_ms();  // the readings' age counts from the link's start
  OpenLinear(w);
  LinkRx rx;
  rx.buf[0] = 0;
  while (ThreadKeepRunning(w, TH_LIN)) LinearStep(w, &rx);
  L.linkThread = std::thread::id();
}
