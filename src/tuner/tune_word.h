// The tune word: the relay bits of capacitance C, inductance L and the
// network mode, and the lock that keeps its read-modify-write sequences apart.
#pragma once
#include <cstdint>

struct works;

// Takes the tune-word lock (waits while another thread holds it); not re-entrant.
void WaitSemaforoTuneval(works* w);
// Releases the tune-word lock.
void StopSemaforoTuneval(works* w);
// Sets the C bits of the tune word from value & 511.
void SetC(works* w, int value);
// Sets the L bits of the tune word from value & 511.
void SetI(works* w, int value);
// Network mode 0..3 into the word and the by-pass flag, with its labels.
void SetMode(works* w, int mode);
// Network mode of a word: 1 CL, 2 LC, 3 by-pass, 0 none or several.
int DecodeModoFromTuneval(uint32_t word);
