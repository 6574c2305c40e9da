// The maker's transceiver serial link: the frame reader, the parameter block
// decoder, the spectrum window, the transmit requests and the spectrum store.
#pragma once
#include <cstddef>
#include <cstdint>

struct works;
struct TransceiverParams;

constexpr int kSerFrameMax = 2000;                 // payload buffer; lengths are clamped to 1999
constexpr int kSerSpectrumBins = 1024;             // bins of a transceiver spectrum line
constexpr int kSerIdle_ms = 1500;                  // silence before error 8
constexpr int kSerHoldoff_ms = 2000;               // error 8 not raised again while the hold-off runs
constexpr int kSerReopen_ms = 1000;                // retry period of an unplugged port
constexpr int kXcvrHoldoffPasses = 30;             // refresh passes the supervision waits after "RX;"

// Thread entry: runs while the transceiver-link run character is '1'.
void Serial(works* w);
// One pass of the frame reader on the open port: the type byte (or a skipped
// byte, or silence), then the kind, the length and the frame it announces.
void SerialStep(works* w, int* idle_ms);
// Writes all bytes (short writes retried, a full line waited for at most
// 0.5 s); the last write result, -1 on a failed or lost line.
long writeSerialPort(int fd, const char* bytes, int len, works* w);
// Reads exactly n bytes; returns n, or fewer when the link is stopped, the
// program ends or the port is lost. Long silence raises error 8 (hold-off).
int readSerialPort(works* w, uint8_t* buf, int n);
// Reads the kind byte and the four length digits; the length, clamped to
// 1999, or -1 when the frame could not be read.
int decodeCmdParameters(works* w, uint8_t* digits, uint8_t* kind, int* length);
// The length field's value: four digits, least significant first, each '0'
// plus its value; a byte that is no digit ends the number.
int SerialLengthValue(const uint8_t digits[4]);
// Decodes a parameter block into the record under serMut.
void storeParameters(works* w, int length, const uint8_t* block);
// The same decoding on a record the caller holds.
void DecodeParameterBlock(TransceiverParams* p, int length, const uint8_t* block);
// First input bin of the 854-bin window for a mode and the two offsets.
int SpectrumWindowStart(int activeMode, int modeOffset, int shiftOffset);
// Fills out[0..853] from a 1024-bin line, starting at bin start cyclically.
void SpectrumWindow(const uint8_t* in, int start, uint8_t* out);
// Converts a received spectrum line into the plot buffer under serMut.
void storeFFT(works* w, int count, const uint8_t* bytes);
// Copies the plot buffer (kPlotPoints values) under serMut.
void GetPlotBuffer(works* w, float* out);
// Carries out the pending transmit requests of the tune-mode and TX-test flags.
void SerialTransmitRequests(works* w, int fd);
