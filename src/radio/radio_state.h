// Records of the transceiver link shared through works.
#pragma once
#include <cstdint>

struct works;

// The transceiver parameter record: 52 signed 32-bit fields decoded from the
// transceiver's parameter block, guarded by works->serMut.
struct TransceiverParams {
  int32_t b0Bit6;
  int32_t activeVfoB;
  int32_t blockVfoB;
  int32_t activeFreq;
  int32_t blockFreq;
  int32_t freqA;
  int32_t freqB;
  int32_t freqMem;
  int32_t prevActiveFreq;
  int32_t lastActiveFreq;
  int32_t transmitting;
  int32_t b9Bit5;
  int32_t b9Bit4;
  int32_t activeMode;
  int32_t blockMode;
  int32_t modeA;
  int32_t modeB;
  int32_t audioOutSel;
  int32_t b10Bit3;
  int32_t b10Bit2;
  int32_t b10Bit1;
  int32_t unused21;
  int32_t b10Bit0;
  int32_t squelch;
  int32_t b12Bit2;
  int32_t b13Low;
  int32_t b12Low;
  int32_t b12Mid;
  int32_t b12Sel;
  int32_t nr;
  int32_t nb;
  int32_t b13Bit5;
  int32_t b13Bit4;
  int32_t sel1;
  int32_t sel2;
  int32_t sel3;
  int32_t sel4;
  int32_t sel5;
  int32_t att;
  int32_t lp;
  int32_t an;
  int32_t b20Bit0;
  int32_t volume;
  int32_t volumeAux;
  int32_t volumeSide;
  int32_t modeOffset;
  int32_t level21;
  int32_t shiftOffset;
  int32_t antenna;
  int32_t b11Bit4;
  int32_t memoryMode;
  int32_t b0Bits23;
};
static_assert(sizeof(TransceiverParams) == 208);

// The spectrum record: a little state and two line buffers of 1024 words.
struct SpectrumRecord {
  uint8_t state[20];
  uint32_t* line[2];
};

// Copies the whole parameter record under serMut.
void getParameters(TransceiverParams* dst, works* w);
