// Wiring of the link to subsystems built elsewhere. Each function says what
// it stands for; the ones marked "not built yet" are filled in when their
// subsystem exists.
#include "amp/link_seams.h"

#include "core/works.h"

// Automatic tuning step (TuneTask): not built yet; the tune word goes out as it is.
int LinkTuneStep(works*) { return 1; }

// Tune memory recall (LoadTuneFromMEM): not built yet; the tune word stays as it is.
void LinkLoadTuneFromMem(works*, int) {}


// Temperature log (LogTempFunction): not built yet; nothing is written.
void LinkTempLog(works*, int) {}

// Attenuator label of the screens: not built yet; the screens redraw it from
// the attenuator step on their next pass.
void LinkAttenuatorLabelChanged(works*) {}

// Tune memory (EsisteTuneValInTabRam): not built yet; no memory holds any frequency.
bool LinkTuneMemoryMissing(works*, int) { return true; }
