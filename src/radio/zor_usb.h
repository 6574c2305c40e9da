// ZORRead: the transceiver's IQ stream over USB (vendor requests, four bulk
// transfers in flight, their completions) feeding the IQ pipeline.
//
// Off the unit the stream can come from an emulated source instead (the
// platform setting iq_source = sim:PATH): a Unix stream socket at PATH that
// first sends a hello, "ZIQ1" and the three calibration offsets (dB, 32-bit
// little-endian floats: global, preamplifier, attenuator), then one frame per
// completed transfer: a 32-bit status (the transfer completion states of
// radio/iq_lines.h), a 32-bit byte count, and that many bytes of the block.
// A closed socket is an unplugged device.
#pragma once
#include <cstdint>

struct works;

constexpr uint16_t kZorProduct = 0x061A;           // the accepted IQ device
constexpr uint16_t kZorProductQ2 = 0x061C;         // rejected ("MVX Q2 ")
constexpr uint16_t kZorProductQ1 = 0x0610;         // rejected ("MVX Q1 ")
constexpr unsigned char kIqEndpoint = 0x86;        // bulk IN endpoint of the blocks
constexpr unsigned kIqXferTimeout_ms = 2000;       // per transfer
constexpr int kIqEventSlice_ms = 100;              // a stop is seen at least this often
constexpr char kIqSimMagic[4] = {'Z', 'I', 'Q', '1'};
constexpr int kIqSimHelloBytes = 16;
constexpr int kIqSimHeaderBytes = 8;

// Thread entry (thrFFT): runs while the first EnableFFT character is '1' and
// fewer than 11 transfers in a row failed; every end goes through the exit
// (error 5, EnableFFT off, remote error flag, device closed).
void ZORRead(works* w);
// Whether a product of the radio's vendor is taken as the IQ device; logs
// "MVX ZOR " (info), "MVX Q2 " or "MVX Q1 " (error) as the product is known.
bool ZorProductAccepted(uint16_t product);
