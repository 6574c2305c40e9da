// The band table of a bank (antenna.txt, antenna_b1.txt .. antenna_b19.txt):
// per band the antenna, tuner by-pass, amplifier enable and attenuator step,
// and the transceiver interface the bank is meant for.
#pragma once
#include <cstdint>

#include "state/works.h"

// A whole band table as it stands in a file.
struct BandTable {
  BandRow rows[kBandRows];
  int count;
  int iface;                                       // 0 generic, 1 the maker's transceiver, 2 FT-817
};

// Reads a bank's file into the working band table and returns the
// interface; a missing file gives the default table and interface 0. Asks
// the refresh loop to evaluate the frequency again.
int LoadTabConfig(works* w, int bank);
// Writes the working band table, headed by the current interface, to the bank's file.
void SaveTabConfig(works* w, int bank);
// The default band names and edges in all 11 rows; unless keepSettings, also
// the default per-band settings.
void InitTabAntenna(works* w, int keepSettings);
// Stores antenna, tuner by-pass, attenuator and stand-by into the band row of
// the working frequency and saves the bank's table (also when no row holds it).
void SaveToBank(works* w, int bank, int antenna);
// Copies the band table file of one bank to another, with the origin's
// interface; the working table is not touched.
void CopyBandTableFile(works* w, int origin, int dest);

// Reads a bank's band table file into t; false when there is no file (t
// then holds the default table).
bool ReadBandTableFile(int bank, BandTable* t);
// Writes t to a bank's file through the atomic /opt/set writer; 0 when written.
int WriteBandTableFile(int bank, const BandTable& t);

// Rows of the working band table.
int BandRowCount(works* w);
// Copy of working row i; false when i is not a row.
bool BandRowGet(works* w, int i, BandRow* out);
// Index of the first working row with start <= f <= end, -1 none; the row is copied to out when given.
int BandRowFor(works* w, uint32_t f, BandRow* out);
// Name of the last working row whose range holds f (the status strip's band); false none.
bool BandNameFor(works* w, uint32_t f, char out[8]);
// Replaces the working band table (count held to 0..11).
void BandTableSet(works* w, const BandRow* rows, int count);
