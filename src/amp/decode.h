// Decoding of the controller's replies into the amplifier state, errors and
// the next link command.
#pragma once
#include <cstddef>
#include <cstdint>

#include "state/works.h"

// Built-in calibration, used when no band configuration row holds the frequency.
constexpr double kK0Fwd = 5.156579e-6;
constexpr double kK1Refl = 3.3262754e-6;
constexpr double kK2In = 5.5078103e-6;
constexpr double kK3Corr = -0.007;

// Decodes one reply body (letters up to ';', len characters) and sets the next link state.
void DecodeCatCmd(works* w, const char* body, int len);
// Value of a hexadecimal digit (0-9, A-F, a-f), -1 for any other character.
int charToInt(char c);
// Calibration constant of a kind (0 forward, 1 reflected, 2 input, 3 correction)
// for the current frequency.
double SearchK(works* w, int kind);
// The same over a given table of rows (the band configuration's segment rule).
double SearchKRows(const ConfigRow* rows, int count, uint32_t freq_hz, int kind);
// SWR from forward and reflected watts, 0 .. 100.
double LinkSwr(double fwd_w, double refl_w);
// Forward power at or below which the SWR is not measured (LinkSwr's floor).
constexpr double kSwrMinFwd_w = 0.3;
// True when a forward power carries an SWR reading; below it the SWR is unknown.
inline bool SwrKnown(double fwd_w) { return fwd_w > kSwrMinFwd_w; }

// Copies of the controller's texts, taken under their lock.
void AmpCopyFwVersion(works* w, char* out, size_t size);
void AmpCopyIdentity(works* w, int block, uint8_t out[32]);
void AmpCopyGeneralSettings(works* w, char* out, size_t size);
