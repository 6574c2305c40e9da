/*
 * Keeps at most one joinable thread handle per thread kind and starts, restarts and joins these
 * threads. Start-up fills the entry table first; a starter then checks its setup flag or port and
 * passes the kind's entry to the common start routine. The handles are guarded by one mutex, while
 * the stop flags and entries are atomics, so a running thread can poll its flag without locking.
 * Shutdown has to clear works->running before joining, because joining alone asks no thread to
 * stop.
 */
#include "threads/threads.h"

#include <pthread.h>

#include <array>
#include <mutex>
#include <thread>

#include "setup/setup.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/settings.h"

namespace {

// One slot per thread kind: the handle (thrGPIO, thrLin, ...) and a stop
// request that a newer start of the same kind raises.
struct ThreadSlot {
  std::thread handle;
  std::atomic<bool> stop{false};
};

std::array<ThreadSlot, TH_COUNT> g_slots;

// Thread names as ps, top and /proc show them (at most 15 characters).
constexpr const char* kThreadNames[TH_COUNT] = {"GPIO",     "Linear",    "timer",   "keyb",       "Wsocket",
                                                "Serial",   "Cat",       "CatSerial", "th_leggi", "th_scrivi",
                                                "ZORRead",  "LoadThread", "AggFWThread", "ampctl", "web"};
std::mutex g_slotsMut;  // starters run on several threads (keys, menus, error handling)

// The entry of each kind, filled by the start-up before any starter runs.
std::array<std::atomic<ThreadEntry>, TH_COUNT> g_entries{};

// Starts a kind only when its entry exists; the starter traces first.
void start_if_built(works* w, ThreadKind kind, const char* trace) {
  // An empty entry is a quiet no-op: nothing is traced and a thread of this kind already running
  // is left alone.
  ThreadEntry e = ThreadEntryOf(kind);
  if (!e) return;
  if (trace) ztrace("%s", trace);
  StartThreadKind(w, kind, e);
}

}  // namespace

void SetThreadEntries(const ThreadEntry (&entries)[TH_COUNT]) {
  for (int k = 0; k < TH_COUNT; ++k) g_entries[k] = entries[k];
}

ThreadEntry ThreadEntryOf(ThreadKind kind) { return g_entries[kind].load(); }

bool StartThreadKind(works* w, ThreadKind kind, ThreadEntry entry) {
  std::lock_guard<std::mutex> lk(g_slotsMut);
  ThreadSlot& s = g_slots[kind];
  if (s.handle.joinable()) {
    s.stop = true;
    // A thread restarting its own kind cannot join itself; detaching empties the handle, since
    // assigning to a joinable std::thread would terminate the program.
    if (s.handle.get_id() == std::this_thread::get_id()) s.handle.detach();
    else s.handle.join();
  }
  // Cleared only after the join, so the old thread has seen the request, and before the creation,
  // so the new one does not stop at once.
  s.stop = false;
  try {
    s.handle = std::thread(entry, w);
  } catch (...) {
    // The slot's handle stays empty here, so ThreadStarted reports false and a later join skips
    // the kind.
    return false;
  }
  pthread_setname_np(s.handle.native_handle(), kThreadNames[kind]);
  return true;
}

bool ThreadKeepRunning(const works* w, ThreadKind kind) {
  return w->running.load() != 0 && !g_slots[kind].stop.load();
}

bool JoinThreadKind(ThreadKind kind) {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(g_slotsMut);
    if (!g_slots[kind].handle.joinable()) return false;
    // Moved out so the wait happens without the mutex and other kinds can still be started; from
    // here the slot already counts as not started.
    t = std::move(g_slots[kind].handle);
  }
  t.join();
  return true;
}

void JoinAllThreads() {
  for (int k = 0; k < TH_COUNT; ++k) JoinThreadKind(ThreadKind(k));
}

bool ThreadStarted(ThreadKind kind) {
  std::lock_guard<std::mutex> lk(g_slotsMut);
  // A thread that has returned but was not joined still counts as started.
  return g_slots[kind].handle.joinable();
}

void StartThreadLinear(works* w) {
  if (SetupFlag(w, SP_EnableLinear) == '1') start_if_built(w, TH_LIN, nullptr);
}

void StartThreadSoket(works* w) {
  char f = SetupFlag(w, SP_WebSocket);
  // Server and client share one slot and entry, so starting either replaces the other; only the
  // trace differs here.
  if (f == '1') start_if_built(w, TH_WSOCK, ">>>>>>>>>> SOCKET SERVER start\n");
  else if (f == '2') start_if_built(w, TH_WSOCK, ">>>>>>>>>> SOCKET CLIENT start\n");
}

void StartThreadZOR(works* w) {
  if (SetupFlag(w, SP_XcvrLinkRun) == '1') start_if_built(w, TH_SER, "ZORread start\n");
}

void StartThreadAudioWrite(works* w) {
  if (SetupFlag(w, SP_EnableWrite) == '1') start_if_built(w, TH_SCRIVI, "Th_scrivi start\n");
}

void StartThreadAudioRead(works* w) {
  if (SetupFlag(w, SP_EnableRead) == '1') start_if_built(w, TH_LEGGI, "Th_leggi start\n");
}

void StartThreadCAT(works* w) {
  if (SetupFlag(w, SP_EnableCAT) == '1') start_if_built(w, TH_CAT, "Cat start\n");
}

void StartZorReadFFT(works* w) {
  if (SetupFlag(w, SP_EnableFFT) == '1') start_if_built(w, TH_FFT, nullptr);
}

void StartThreadCATserial(works* w) {
  if (SetupFlag(w, SP_CatFollowerRun) == '1') start_if_built(w, TH_CATSER, nullptr);
}

void StartThreadGPIO(works* w) {
  if (SetupFlag(w, SP_EnableGPIO) == '1') start_if_built(w, TH_GPIO, nullptr);
}

void StartThreadKeyb(works* w) {
  if (SetupFlag(w, SP_EnableKeyb) == '1') start_if_built(w, TH_KEY, nullptr);
}

void StartThreadTimer(works* w) {
  if (SetupFlag(w, SP_EnableTime) == '1') start_if_built(w, TH_TIME, nullptr);
}

void StartThreadAmpctl(works* w) {
  if (plat_settings().ampctl_port != 0) start_if_built(w, TH_AMPCTL, nullptr);
}

void StartThreadWeb(works* w) {
  if (plat_settings().web_port != 0) start_if_built(w, TH_WEB, nullptr);
}
