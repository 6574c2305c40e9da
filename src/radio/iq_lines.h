// The IQ pipeline after the USB transfer: a completed block of 32-bit I/Q
// words is scaled to floats, and every Divide-th block becomes a spectrum
// line (window, transform, levels, decimation) for the plot and the peer.
#pragma once
#include <cstdint>

struct works;

constexpr int kIqBlockWords = 8192;                // 32-bit words per block, I and Q interleaved
constexpr int kIqBlockBytes = kIqBlockWords * 4;   // one bulk transfer
constexpr int kIqTransfers = 4;                    // transfers kept in flight
constexpr int kIqErrLimit = 11;                    // failed transfers in a row that end the stream
constexpr int kIqLineBins = 854;                   // line from the 2048-point transform
constexpr int kIqLineBinsWide = 1706;              // line from the 4096-point transform (Enable1600)
constexpr int kIqLevelMax = 242;                   // +50 dB
constexpr double kIqGainRef_db = 21.4;             // scaling reference of the radio's offsets

// Completion states of a transfer, numbered as the USB library numbers them.
enum IqXferStatus {
  kXferCompleted = 0, kXferError = 1, kXferTimedOut = 2, kXferCancelled = 3,
  kXferStall = 4, kXferNoDevice = 5, kXferOverflow = 6,
};

// One transfer's own record: its index, its float buffer and the context.
struct IqXfer {
  int index = 0;
  float samples[kIqBlockWords]{};
  works* w = nullptr;
};

// The linear gain of a block: 10^((21.4 - globalOffset + p) / 20), p the
// preamplifier offset while the transceiver's preamplifier is on.
float IqRecalc(works* w);
// Scales the whole words of a block (at most 8192) into out; words the block
// did not bring are zero. Returns the words received.
int IqScaleBlock(const uint8_t* bytes, int length_bytes, float gain, float* out);
// One completed or failed transfer: error counting, scaling, the line
// countdown and the line. True when the transfer is to be submitted again.
bool IqTransferDone(works* w, IqXfer* x, int status, const uint8_t* bytes, int actual_bytes);
// Whether a finished block should give a line now: a peer is connected or
// the panel shows the spectrum.
bool IqLineWanted(works* w);
// The transform size the Enable1600 setting asks for (2048 or 4096).
int IqTransformSize(works* w);
// Spectrum line of the first n complex samples (2n floats; samples the block
// lacks count as 0) into out; returns its bins (854 or 1706), -1 when the
// working arrays cannot be had. Non-finite values give level 0.
int SpectrumLine(const float* iq, int count, int n, uint8_t* out);
// The spectrum line of a scaled block for the current setting, stored into
// the plot and sent to a connected peer; its bins, or -1 (logged).
int fftCalc(works* w, const float* samples, int count, uint8_t* out = nullptr);
// Level byte of one bin's real and imaginary parts already divided by n/2:
// dB truncated toward zero, held to -192 .. +50, plus 192.
uint8_t IqLevelByte(float re, float im);
