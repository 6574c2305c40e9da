// The refresh loop: the thread that redraws the whole screen about every
// 10 ms and carries the periodic work that has no other home (working
// frequency, frequency-change reaction, transceiver-assisted tuning
// supervision, screen saver, remote status, time-based counters).
#pragma once
#include <cstdint>

#include "state/radio_state.h"
#include "state/tuner_state.h"

struct works;

// Passes a tune carrier may take to come before the tuning is abandoned.
constexpr int kTuneCarrierPasses = 31;
// Temperature-log period, ms.
constexpr double kTempLogPeriod_ms = 5000.0;

// Thread entry: runs passes while the program runs and EnableTime is '1'.
void timer(works* w);

// One whole pass: the control work, a frame composed and flushed when
// something shown changed, the refresh period's sleep, the counters advanced
// by the time the pass took. rec is the pass's transceiver record.
void RefreshPass(works* w, TransceiverParams* rec);
// The pass's control work, before the frame lock: screen saver, working
// frequency, band change (its commands queued to the link's ring), ZIVOVE
// tuning supervision, processor temperatures, date, the pass's transceiver
// record and the peak holds.
void RefreshControl(works* w, TransceiverParams* rec);
// The frame of the pass under the frame lock, from state it only reads
// (the link-error screen, its way back, or the normal screen), flushed; the
// remote status is sent after the lock is released.
void RefreshFrame(works* w, const TransceiverParams& rec);
// The peak holds fed when the meters are on the screen (part of RefreshControl).
void RefreshFeedMeters(works* w);
// true when the pass must compose a frame: what the screen shows moved since
// the last frame (its ShownKey), another thread flushed or loaded a picture,
// or the screen is one that a key does not describe. Keeps the key taken.
bool RefreshNeedsFrame(works* w);
// A pass that found nothing new, composed all the same (shownAudit): a frame
// that changes the screen counts as a value the key missed (shownMissed).
void RefreshAudit(works* w, const TransceiverParams& rec);
// The status record to the connected remote unit, without a frame.
void RefreshSendStatus(works* w);
// RefreshControl, then RefreshFrame: a whole pass up to the flush.
void RefreshCompose(works* w, TransceiverParams* rec);
// The drawing of a normal frame over the restored background, from the
// values of the moment: clock, menu layer, then meters or plot. Caller holds
// frameMut.
void RefreshDrawLayers(works* w, const TransceiverParams& rec);
// Whole milliseconds since the counters were last advanced; the remainder is
// kept for the next pass, so no time is lost between passes.
int32_t RefreshTakeElapsed_ms(works* w);
// Advances the error hold-off, the two peak holds and the temperature log.
void RefreshAdvanceCounters(works* w, int32_t elapsed_ms);

// Screen saver: on after the chosen minutes without a key press (monotonic
// seconds); true when it came on now. The next frame shows its picture.
bool RefreshSaverStarts(works* w, int64_t now_s);
// The same with its picture shown at once. Caller holds frameMut.
void RefreshScreenSaver(works* w, int64_t now_s);
// The saver's picture into the background and back buffer. Caller holds frameMut.
void ShowSaverPicture(works* w);
// The working frequency of the current interface mode (copies rec for ZIVOVE).
void RefreshWorkingFrequency(works* w, TransceiverParams* rec);
// Frequency command, band filter, thresholds and antenna on a frequency change.
void RefreshFrequencyChange(works* w);
// ZIVOVE: transmit flag, transceiver antenna, tuning supervision.
void RefreshZivove(works* w, const TransceiverParams& rec);
// One pass of the transceiver-assisted tuning supervision.
void RefreshTuneSupervision(works* w);
