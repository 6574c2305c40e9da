// Tune memory in RAM: frequencies mapped to slots by a fixed segment table,
// one array of slots per antenna of the current bank.
#pragma once
#include <cstdint>

struct works;

// One memory slot as the callers see it.
struct TuneSlot {
  uint8_t used;                                    // 0 empty, else a setting is held (1 when written)
  uint8_t mode;                                    // network mode 0..3
  uint16_t L;                                      // inductance 0..511
  uint16_t C;                                      // capacitance 0..511
};

// A segment of the slot table: from edge_hz (inclusive) to the next edge, in steps of step_hz.
struct AtuStep {
  uint32_t edge_hz;
  int32_t step_hz;                                 // -1 on the last pair, which only closes the table
};
constexpr int kAtuSteps = 23;
extern const AtuStep tabAtuStep[kAtuSteps];

// Slot index of a frequency, with its segment's edges and first and end
// index (first + slots); any out pointer may be nullptr.
int AtuIdxSearch(uint32_t freq_hz, uint32_t* lowEdge, uint32_t* highEdge, int* firstIdx, int* endIdx);
// Frequency of a slot index; indexes past 54 MHz continue in 50 kHz steps.
uint32_t AtuFreqfromIdx(int idx);

// Packs and unpacks a slot into the atomic word of the memory.
uint64_t TuneSlotPack(const TuneSlot& s);
TuneSlot TuneSlotUnpack(uint64_t v);

// Writes slot idx of an antenna; ignored outside 0..4999 or for a bad antenna.
void SaveTuneValsuTabRam(const TuneSlot& s, int idx, int antenna, works* w);
// Slot idx of an antenna (empty outside the table); a stored mode 3 reads as mode 1.
TuneSlot LoadTuneValFromTabRam(int idx, int antenna, works* w);
// The slot exactly as stored (mode 3 kept), for the memory files.
TuneSlot TuneSlotRaw(works* w, int idx, int antenna);
// Clears every slot of an antenna.
void ClearTuneMemory(works* w, int antenna);

// Nearest used slot to idx among first <= i < end (ties to the lower), or -1.
int SearchBestTune(works* w, int idx, int first, int end, int antenna);
// True when slot idx is empty and no used slot lies in its segment.
bool EsisteTuneValInTabRam(works* w, int idx, int first, int end, int antenna);
// True when the memory of an antenna holds nothing for the current frequency.
bool TuneMemoryMissing(works* w, int antenna);

// Sets the tune word from the memory of the current frequency (called by the
// link thread under the tune-word lock); nothing when no slot is found.
void LoadTuneFromMEM(works* w, int antenna);
// Stores the current tune word into the slot of the current frequency and
// saves that antenna's memory file of the bank.
void InsertTuneToMem(works* w, int bank, int antenna);
