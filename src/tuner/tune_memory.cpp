/*
 * Maps a frequency to a slot index through a table of segments and keeps one tuner setting per
 * slot, packed into one atomic word. Recall tries the exact slot, then the nearest used one of the
 * same segment, and sets the tune word from it; storing goes from the tune word to the slot and
 * then to the antenna's file. The table, the index search and its inverse must change together,
 * because the files are read back by index alone.
 */
#include "tuner/tune_memory.h"

#include <cstdlib>

#include "state/works.h"
#include "platform/log.h"
#include "tuner/tune_files.h"
#include "tuner/tune_word.h"

// Each span divides exactly by its step, so a segment's end index is also the first index of the
// next. The segments below 7 MHz hold 2100 slots, which puts 7.0 MHz at 2100 and 7.3 MHz at 2160.
const AtuStep tabAtuStep[kAtuSteps] = {
    {0, 2000},         {1800000, 2000},   {2000000, 4000},   {3500000, 4000},   {4000000, 5000},
    {5330000, 5000},   {5400000, 5000},   {7000000, 5000},   {7300000, 5000},   {10100000, 10000},
    {10150000, 10000}, {14000000, 10000}, {14350000, 10000}, {18000000, 10000}, {18170000, 10000},
    {21000000, 20000}, {21500000, 25000}, {24850000, 25000}, {25000000, 25000}, {28000000, 25000},
    {29700000, 50000}, {50000000, 50000}, {54000000, -1},
};

namespace {

int SegmentSlots(int k) {
  return int((tabAtuStep[k + 1].edge_hz - tabAtuStep[k].edge_hz) / uint32_t(tabAtuStep[k].step_hz));
}

}  // namespace

int AtuIdxSearch(uint32_t freq_hz, uint32_t* lowEdge, uint32_t* highEdge, int* firstIdx, int* endIdx) {
  int k = 0, first = 0;
  // The walk stops in the last real segment whatever the frequency.
  while (tabAtuStep[k + 1].step_hz != -1) {
    if (tabAtuStep[k].edge_hz <= freq_hz && freq_hz < tabAtuStep[k + 1].edge_hz) break;
    first += SegmentSlots(k);
    ++k;
  }
  const uint32_t lo = tabAtuStep[k].edge_hz, hi = tabAtuStep[k + 1].edge_hz;
  const uint32_t step = uint32_t(tabAtuStep[k].step_hz);
  // Rounds to the nearest step: 7.003 MHz gives 2100 + (3000 + 2500) / 5000 = 2101. In the upper
  // half of a segment's last step the result is the end index: 7.298 MHz gives 2160.
  int idx = first + int((freq_hz - lo + step / 2) / step);
  // True only above 54 MHz: the walk stops every lower frequency below its segment's upper edge.
  if (freq_hz > hi) idx += 1;
  if (lowEdge) *lowEdge = lo;
  if (highEdge) *highEdge = hi;
  if (firstIdx) *firstIdx = first;
  if (endIdx) *endIdx = first + SegmentSlots(k);
  return idx;
}

uint32_t AtuFreqfromIdx(int idx) {
  if (idx < 0) return 0;
  int first = 0;
  for (int k = 0; k + 1 < kAtuSteps; ++k) {
    const int slots = SegmentSlots(k);
    if (idx <= first + slots) return tabAtuStep[k].edge_hz + uint32_t(idx - first) * uint32_t(tabAtuStep[k].step_hz);
    first += slots;
  }
  // Past 54 MHz the index side adds one to the last segment's count: index
  // 4649 + n holds 54 MHz + (n - 1) x 50 kHz, and 4650 the 25 kHz just above
  // 54 MHz (its middle is written), so every index maps back to itself.
  const int n = idx - first;
  const uint32_t top = tabAtuStep[kAtuSteps - 1].edge_hz;
  return n == 1 ? top + 12500u : top + uint32_t(n - 1) * 50000u;
}

// A single word lets a setting be replaced in one store, so a reader never pairs an old L with a
// new C. Zero unpacks to an empty slot, which ClearTuneMemory relies on.
uint64_t TuneSlotPack(const TuneSlot& s) {
  return uint64_t(s.used) | uint64_t(s.mode) << 8 | uint64_t(s.L) << 16 | uint64_t(s.C) << 32;
}

TuneSlot TuneSlotUnpack(uint64_t v) {
  return TuneSlot{uint8_t(v), uint8_t(v >> 8), uint16_t(v >> 16), uint16_t(v >> 32)};
}

void SaveTuneValsuTabRam(const TuneSlot& s, int idx, int antenna, works* w) {
  if (idx < 0 || idx >= kTuneSlots || !TuneAntennaValid(antenna)) return;
  w->tuner.mem.slot[antenna][idx].store(TuneSlotPack(s));
}

TuneSlot TuneSlotRaw(works* w, int idx, int antenna) {
  if (idx < 0 || idx >= kTuneSlots || !TuneAntennaValid(antenna)) return TuneSlot{0, 0, 0, 0};
  return TuneSlotUnpack(w->tuner.mem.slot[antenna][idx].load());
}

TuneSlot LoadTuneValFromTabRam(int idx, int antenna, works* w) {
  TuneSlot s = TuneSlotRaw(w, idx, antenna);
  if (s.mode == 3) s.mode = 1;
  return s;
}

void ClearTuneMemory(works* w, int antenna) {
  if (!TuneAntennaValid(antenna)) return;
  for (auto& s : w->tuner.mem.slot[antenna]) s.store(0);
}

int SearchBestTune(works* w, int idx, int first, int end, int antenna) {
  if (!TuneAntennaValid(antenna)) return -1;
  // Slots a whole segment length or more from idx are not taken, so an index far past the last
  // segment finds none.
  int bestIdx = -1, bestDist = end - first;
  for (int i = first < 0 ? 0 : first; i < end && i < kTuneSlots; ++i) {
    if (TuneSlotRaw(w, i, antenna).used == 0) continue;
    int d = std::abs(i - idx);
    if (d < bestDist) bestDist = d, bestIdx = i;  // strict: ties keep the lower index
  }
  return bestIdx;
}

bool EsisteTuneValInTabRam(works* w, int idx, int first, int end, int antenna) {
  // The slot itself is tested apart from the search because a rounded index can equal end, which
  // the search leaves out.
  return LoadTuneValFromTabRam(idx, antenna, w).used == 0 && SearchBestTune(w, idx, first, end, antenna) < 0;
}

bool TuneMemoryMissing(works* w, int antenna) {
  int first = 0, end = 0;
  int idx = AtuIdxSearch(w->amp.freq_hz.load(), nullptr, nullptr, &first, &end);
  return EsisteTuneValInTabRam(w, idx, first, end, antenna);
}

void LoadTuneFromMEM(works* w, int antenna) {
  const uint32_t f = w->amp.freq_hz.load();
  int first = 0, end = 0;
  int idx = AtuIdxSearch(f, nullptr, nullptr, &first, &end);
  TuneSlot s = LoadTuneValFromTabRam(idx, antenna, w);
  if (s.used == 0) {
    idx = SearchBestTune(w, idx, first, end, antenna);
    if (idx >= 0) s = LoadTuneValFromTabRam(idx, antenna, w);
  }
  TunerState& t = w->tuner;
  const uint32_t word = t.tuneWord.load();
  // These follow the current word even when no slot is found, and the comparison below needs them
  // fresh.
  t.capC = DecodeCapacitaFromTuneval(word);
  t.indL = DecodeInduttanzaFromTuneval(word);
  t.netMode = uint8_t(DecodeModoFromTuneval(word));
  if (s.used == 0) return;
  if (s.C == t.capC.load() && s.L == t.indL.load() && s.mode == t.netMode.load()) return;
  SetC(w, s.C);
  SetI(w, s.L);
  SetMode(w, s.mode);
  ReadTnePar(w);
  ztrace(">>>>>>>>>>>>>>> MEMTUNE: load a Tune for %ld idx:%d -> C %d I %d!!\n", long(f), idx, int(s.C),
         int(s.L));
}

void InsertTuneToMem(works* w, int bank, int antenna) {
  const uint32_t f = w->amp.freq_hz.load();
  int idx = AtuIdxSearch(f, nullptr, nullptr, nullptr, nullptr);
  ztrace("--------------> Save Tune To File idx %d (idx:%d)\n", int(f), idx);
  const uint32_t word = w->tuner.tuneWord.load();
  TuneSlot s{1, uint8_t(DecodeModoFromTuneval(word)), uint16_t(DecodeInduttanzaFromTuneval(word)),
             uint16_t(DecodeCapacitaFromTuneval(word))};
  ztrace("-------------- Save TuneVal C:%i, L:%i, M:%c\n", int(s.C), int(s.L), char('0' + s.mode));
  // The slot must be stored first: SaveTabAtu writes the file from the slots in RAM. Mode 3 is
  // kept here and becomes 1 only on recall.
  SaveTuneValsuTabRam(s, idx, antenna, w);
  SaveTabAtu(w, bank, antenna);
}
