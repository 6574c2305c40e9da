// Wiring of the link to subsystems built elsewhere. Each function
// says what it calls and why it goes through here.
#include "amp/link_seams.h"

#include "state/works.h"
#include "tables/temp_log.h"
#include "tuner/autotune.h"
#include "tuner/tune_memory.h"
#include "ui/screens.h"

// Automatic tuning step.
int LinkTuneStep(works* w) { return TuneTask(w); }

// Tune memory recall, under the tune-word lock the link holds.
void LinkLoadTuneFromMem(works* w, int antenna) { LoadTuneFromMEM(w, antenna); }

// Temperature log.
void LinkTempLog(works* w, int kind) { LogTempFunction(w, kind); }

// Attenuator label of the work screen, written at once (the menu layer
// writes it again from the attenuator step on its next pass).
void LinkAttenuatorLabelChanged(works* w) { SetAttenuatorLabel(w); }
