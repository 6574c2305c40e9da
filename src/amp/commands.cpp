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

// Letters recorded for each command number; nullptr where no command exists.
constexpr const char* kLetters[kLinkCmdCount] = {
    "VS", "ST", nullptr, nullptr, nullptr, nullptr, nullptr, "SA", "FM", "FA",  // 0-9
    "MT", "MT", "FS", "CP", "AT", "AT", "AT", "MP", "MP", "AB",                // 10-19
    "AB", "AN", "TS", "FN", "PS", nullptr, nullptr, "MT", "SF", nullptr,       // 20-29
    "MR", nullptr, "MR", "GM", "GS", "GS", "ER", "ER", "ER", "MT",             // 30-39
    "MT",                                                                      // 40
};

// Attenuator command of each step: first digit the 3 dB pad, second the 2 dB pad.
constexpr const char* kAttCmd[4] = {"AT00;", "AT01;", "AT10;", "AT11;"};

int Wrap(int i) { return (i + 1) % kCmdRingSlots; }

void Bump(std::atomic<uint32_t>* counts, int num) {
  if (num >= 0 && num < kLinkCmdCount) counts[num].fetch_add(1, std::memory_order_relaxed);
}

// Tries to put num into the ring; false when it is full.
bool TryQueue(AmpLink& L, int num) {
  std::lock_guard<std::mutex> lk(L.ringMut);
  int in = L.PNTIn_CMDLinear.load(std::memory_order_relaxed);
  int out = L.PNTOut_CMDLinear.load(std::memory_order_acquire);
  if (Wrap(in) == out) return false;
  L.CMDLinear[in].store(num, std::memory_order_relaxed);
  L.PNTIn_CMDLinear.store(Wrap(in), std::memory_order_release);
  return true;
}

}  // namespace

int IsLinearCmd(int num) { return num >= 0 && num < kLinkCmdCount && kLetters[num] != nullptr; }

const char* LinearCmdLetters(int num) { return IsLinearCmd(num) ? kLetters[num] : nullptr; }

namespace {

// True while waiting for a slot can help: a link thread other than the caller
// runs, is not silenced, its last reply was accepted and the reply it waits
// for (if any) is not overdue. Then the link frees a slot within about one
// exchange; without replies it frees none, so nobody waits on it.
bool LinkDraining(AmpLink& L) {
  std::thread::id link = L.linkThread.load();
  if (link == std::thread::id() || link == std::this_thread::get_id()) return false;
  int st = L.linearProcessStatus.load();
  if (st == kLinkStSilent || !L.replying.load()) return false;
  if (st == kLinkStWait && clock_us() - L.lastWrite_us.load() > int64_t(kLinkReplyOverdue_ms) * 1000)
    return false;
  return true;
}

// Takes the oldest protection command of the lane; ringMut held.
bool TakeProtection(AmpLink& L, int* num) {
  if (L.protIn == L.protOut) return false;
  *num = L.protLane[L.protOut];
  L.protLane[L.protOut] = 0;
  L.protOut = (L.protOut + 1) % kProtLaneSlots;
  L.protPending.fetch_sub(1);
  return true;
}

}  // namespace

// Full ring: the ring keeps 29 pending commands (a 30th would make the indexes
// equal, which reads as empty). A producer waits for a free slot only while
// the link is draining the ring (LinkDraining), and at most kRingFullWait_ms;
// the link thread itself, a producer while no link thread runs or while the
// controller gives no accepted replies is refused at once. A refused command
// is logged and -1 returned, so nothing already queued is overwritten or lost.
int IncPNTIn_CMDLinear(int num, works* w) {
  AmpLink& L = w->link;
  if (!IsLinearCmd(num)) {
    zlog_err("Linear: command %d is not a controller command, not queued", num);
    return -1;
  }
  if (TryQueue(L, num)) {
    Bump(L.stats.queued, num);
    return num;
  }
  bool queued = false;
  if (LinkDraining(L)) {
    Bump(L.stats.waited, num);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRingFullWait_ms);
    std::unique_lock<std::mutex> lk(L.ringMut);
    for (;;) {
      int in = L.PNTIn_CMDLinear.load(std::memory_order_relaxed);
      if (Wrap(in) != L.PNTOut_CMDLinear.load(std::memory_order_acquire)) {
        L.CMDLinear[in].store(num, std::memory_order_relaxed);
        L.PNTIn_CMDLinear.store(Wrap(in), std::memory_order_release);
        queued = true;
        break;
      }
      if (!LinkDraining(L) || std::chrono::steady_clock::now() >= give_up) break;
      // Woken by a freed slot or a failure; the slice notices an overdue reply.
      L.ringCv.wait_for(lk, std::chrono::milliseconds(kLinkReplyOverdue_ms / 3));
    }
  }
  if (queued) {
    Bump(L.stats.queued, num);
    return num;
  }
  Bump(L.stats.refused, num);
  zlog_err("Linear: command ring full, command %d (%s) refused", num, kLetters[num]);
  ztrace("Linear: command ring full, command %d refused\n", num);
  return -1;
}

int QueueProtectionCmds(works* w, const int* nums, int n) {
  AmpLink& L = w->link;
  std::lock_guard<std::mutex> lk(L.ringMut);
  int used = (L.protIn - L.protOut + kProtLaneSlots) % kProtLaneSlots;
  if (n < 0 || used + n > kProtLaneSlots - 1) {
    zlog_err("Linear: protection lane full, %d commands refused", n);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    L.protLane[L.protIn] = nums[i];
    L.protIn = (L.protIn + 1) % kProtLaneSlots;
    Bump(L.stats.queued, nums[i]);
  }
  L.protPending.fetch_add(n);
  return 1;
}

int CmdProtectionPending(works* w) { return w->link.protPending.load(); }

void CmdReplayStartup(works* w) { w->link.replayPos = 0; }

namespace {
// Takes the next command of the start-up list being sent again.
bool TakeReplay(AmpLink& L, int* num) {
  int p = L.replayPos.load();
  if (p < 0) return false;
  *num = kStartupCmds[p];
  L.replayPos = p + 1 < kStartupCmdCount ? p + 1 : -1;
  return true;
}
}  // namespace

int CmdProtectionTake(works* w, int* num) {
  AmpLink& L = w->link;
  if (L.protPending.load() == 0 || L.replayPos.load() >= 0) return 0;
  std::lock_guard<std::mutex> lk(L.ringMut);
  if (!TakeProtection(L, num)) return 0;
  Bump(L.stats.taken, *num);
  return 1;
}

int CmdRingTake(works* w, int* num) {
  AmpLink& L = w->link;
  if (TakeReplay(L, num)) {
    Bump(L.stats.taken, *num);
    return 1;
  }
  if (CmdProtectionTake(w, num)) return 1;
  int out = L.PNTOut_CMDLinear.load(std::memory_order_relaxed);
  int in = L.PNTIn_CMDLinear.load(std::memory_order_acquire);
  if (in == out) return 0;
  *num = L.CMDLinear[out].load(std::memory_order_relaxed);
  L.CMDLinear[out].store(0, std::memory_order_relaxed);
  {
    // Under the lock, so a producer between its full check and its wait
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lk(L.ringMut);
    L.PNTOut_CMDLinear.store(Wrap(out), std::memory_order_release);
  }
  L.ringCv.notify_all();
  Bump(L.stats.taken, *num);
  return 1;
}

void LinkReplyAccepted(works* w) {
  AmpLink& L = w->link;
  L.replying = 1;
  if (L.lineReopened.exchange(0)) LinkLineBack(w);
  L.lastReply_ms = clock_ms();
}

bool ReadingsStale(works* w) {
  const int64_t t = w->link.lastReply_ms.load();
  return t >= 0 && clock_ms() - t > kReadingsStale_ms;
}

void LinkReplyFailed(works* w) {
  AmpLink& L = w->link;
  {
    std::lock_guard<std::mutex> lk(L.ringMut);
    L.replying = 0;
  }
  L.ringCv.notify_all();
}

int CmdRingPending(works* w) {
  AmpLink& L = w->link;
  int in = L.PNTIn_CMDLinear.load(std::memory_order_acquire);
  int out = L.PNTOut_CMDLinear.load(std::memory_order_acquire);
  return (in - out + kCmdRingSlots) % kCmdRingSlots;
}

void CmdRingClear(works* w) {
  AmpLink& L = w->link;
  std::lock_guard<std::mutex> lk(L.ringMut);
  for (auto& s : L.CMDLinear) s.store(0);
  L.PNTIn_CMDLinear = 0;
  L.PNTOut_CMDLinear = 0;
  for (auto& s : L.protLane) s = 0;
  L.protIn = L.protOut = 0;
  L.protPending = 0;
  L.replayPos = -1;
  L.resetAck = 0;
}

void NextCmdPriority(works* w, int next) {
  AmpLink& L = w->link;
  L.retryCount = 0;
  int cmd;
  // Protection commands go out back to back, ahead of everything pending.
  if (CmdProtectionTake(w, &cmd)) {
    L.linearProcessStatus = cmd;
    return;
  }
  if (L.burstDrain.load()) {
    if (CmdRingTake(w, &cmd)) {
      L.linearProcessStatus = cmd;
      ztrace("cmd ext: %d\n", cmd);
      return;
    }
    L.burstDrain = 0;
    L.linearProcessStatus = next;
    if (L.errorBurstStage.load() == 1) {
      ztrace(">>> ERRORI: Send All CMD for Error\n");
      L.errorBurstStage = 2;
    }
    return;
  }
  L.linearProcessStatus = next;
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
  L.linearProcessStatus = kLinkStPoll;
  L.retryCount = 0;
}

int ProtezioneAllarme(works* w, int on, int bypass) {
  int cmds[3];
  int n = 0;
  if (on) {
    cmds[n++] = CMD_MP1;
    cmds[n++] = CMD_AT_FULL;
    if (bypass) cmds[n++] = CMD_AB0;
  } else {
    cmds[n++] = CMD_AB1;
  }
  if (!QueueProtectionCmds(w, cmds, n)) return 0;
  if (on) ztrace("PROTEZIONE ON -------------\n");
  return 1;
}

int AttivaDisattivaProtezione(works* w, int on) {
  int queued;
  if (on) {
    queued = IncPNTIn_CMDLinear(CMD_MP1, w) >= 0;
    queued = (IncPNTIn_CMDLinear(CMD_AT_FULL, w) >= 0) && queued;
    ztrace("PROTEZIONE ON -------------\n");
  } else {
    queued = IncPNTIn_CMDLinear(CMD_MP0, w) >= 0;
    ztrace("PROTEZIONE OFF -------------\n");
  }
  return queued;
}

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
      n = std::snprintf(out, size, "FA%011lu;", static_cast<unsigned long>(a.freq_hz.load()));
      break;
    case CMD_MT_QUERY: n = std::snprintf(out, size, "MT;"); break;
    case CMD_MT1:
      n = std::snprintf(out, size, "MT1%08X;", static_cast<unsigned>(w->tuner.tuneWord.load()));
      break;
    case CMD_FS:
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
        std::lock_guard<std::mutex> lk(w->amp.textMut);
        std::memcpy(text, w->amp.generalSettings, sizeof text);
      }
      text[10] = 0;
      // Bit 1 of the second character tells the controller the Generic interface.
      if (std::strlen(text) >= 2) {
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
