// What the amplifier does by itself when the working frequency moves to
// another band: the band table row's antenna, tuner and amplifier state,
// the tune memory recall, and the status record for a remote unit.
#pragma once
#include <cstddef>

#include "state/works.h"

constexpr size_t kStatusRecordSize = 53;           // status record with its terminator

// The antenna after the one selected at this moment (1, 2, 3, then 1 again),
// stored as one operation: a "SA" reply or a band change stored meanwhile is
// stepped from, never overwritten by a step from an older value. Returns the
// antenna 0..2 now selected. Any thread.
int AntennaSelectNext(works* w);

// Antenna, tuner by-pass or tune memory, amplifier enable and attenuator of
// the first band table row holding the working frequency; band-change
// memory := that row, 100 when none holds it.
void GestioneAntennaAutomatica(works* w);
// Recalls the tune memory of the working frequency for the selected antenna
// (command 27); without one, all tuner relays off (40) when noMemoryChoice
// is non-zero, else the by-pass word (39). Nothing while a tuning runs.
void GestioneLoadTuneVal(works* w, int noMemoryChoice);
// Builds the 53-byte status record (52 characters and the terminator) into
// buf, which holds at least kStatusRecordSize bytes.
void CreaBufferDiStato(works* w, char* buf);
