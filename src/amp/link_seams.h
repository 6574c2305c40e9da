// The points where the link reaches subsystems that are built elsewhere: the
// tune memory, the tuning step, the temperature log and the attenuator label. Each is one small
// function here, so that the subsystem, once it exists, is wired in one place.
#pragma once
#include <cstdint>

struct works;

// One automatic-tuning step after a status reply; 1 when the new tune word is
// to be sent next, 0 when the pending command (or "FM;") goes instead.
int LinkTuneStep(works* w);
// Loads the tune memory of the current frequency for an antenna into the tune word.
void LinkLoadTuneFromMem(works* w, int antenna);
// The temperature log: -1 restart (remove), 0 normal line, 1 alarm line.
void LinkTempLog(works* w, int kind);
// The attenuator step changed outside the keys: the label is to be redrawn.
void LinkAttenuatorLabelChanged(works* w);
