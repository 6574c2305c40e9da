// The tune word: the relay bits of capacitance C, inductance L and the
// network mode, and the lock that keeps its read-modify-write sequences apart.
#pragma once
#include <cstdint>

struct works;

// The network mode bits of the tune word.
constexpr uint32_t kTuneModeMask = 0x850000;
constexpr uint32_t kTuneModeCL = 0x800000, kTuneModeLC = 0x40000, kTuneModeBypass = 0x10000;

// Takes the tune-word lock (asleep while another thread holds it); not re-entrant.
void WaitSemaforoTuneval(works* w);
// Releases the tune-word lock and wakes its waiters: the only way to release
// it, since a waiter sleeps until woken.
void StopSemaforoTuneval(works* w);
// Sets the C bits of the tune word from value & 511.
void SetC(works* w, int value);
// Sets the L bits of the tune word from value & 511.
void SetI(works* w, int value);
// Stores the network mode; 0..3 also go into the word and the by-pass flag, with their labels.
void SetMode(works* w, int mode);
// Network mode of a word: 1 CL, 2 LC, 3 by-pass, 0 none or several.
int DecodeModoFromTuneval(uint32_t word);
// Capacitance 0..511 carried by a word.
int DecodeCapacitaFromTuneval(uint32_t word);
// Inductance 0..511 carried by a word.
int DecodeInduttanzaFromTuneval(uint32_t word);
// C, L and network mode of the context from the tune word; a word with no
// valid mode is switched to by-pass.
void ReadTnePar(works* w);

// Manual tuning: under the lock, L (element 0) or C (element 1) one step
// down (delta -1) or up (+1) within 0..511; the word is queued ("MT1") once
// the lock is released.
void TuneWordManualStep(works* w, int element, int delta);
// Manual tuning: under the lock, the next network mode (1, 2, 3, then 1 again), queued after it.
void TuneWordNextMode(works* w);
// Trace label of the network mode shown by the debug line ("" none).
void GetTunerDebugLabel(works* w, char out[8]);
void SetTunerDebugLabel(works* w, const char* text);
