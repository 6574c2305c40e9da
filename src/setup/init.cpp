/*
 * Gives the shared record its starting values and connects it to the storage it points to. The
 * fields fall into two groups: run-time state, and settings with screen state. InitGlobalVar
 * writes both, while initSetup in the setup code calls InitSettingVar alone, so the group a field
 * is put in decides whether a factory reset touches it. AttachUnitParts comes first, because the
 * setup characters are reached through the pointer it stores.
 */
#include "setup/init.h"

#include "ring/cmd_ring.h"
#include "platform/log.h"

void InitRunTimeVar(works* w) {
  w->running = 1;
  w->fatalLinkCode = 0;
  w->amp.variantRegion = 255;
  w->amp.variantPower = 255;
  // A negative descriptor means no socket; WsSendFrame refuses to send on it.
  w->remote.sockFD = -1;
  w->remote.connected = 0;
  w->amp.antennaInput = 0;
  w->tuner.tuneWord = 0;
  w->tuner.startByte = 0;
  w->link.burstDrain = 0;
  w->link.retryTotal = 0;
  w->link.errorBurstStage = 0;
  w->link.errorHoldoff_ms = 0;
  w->remote.started = 0;
  w->amp.tunerTU = 0;
  w->amp.bypassFlag = 1;
  w->tuner.tuneBypass = 0;
  w->amp.threshold[0] = 4095;
  w->amp.threshold[1] = 4095;
  w->amp.threshold[2] = 1500;
  w->amp.threshold[3] = 3700;
  w->amp.configRow = -1;
  w->amp.cpPending = 1;
  w->amp.txTestFlags = 0;
  w->remote.word = 0;
  w->amp.freq_hz = 14070000;
  w->amp.prevFreq_hz = 14070000;
  // Counted from zero, while the setup file counts from one: its '1' is stored here as 0.
  w->amp.selAntenna = 0;
  w->monitor.monitorCmd = kMonitorVersion;
}

void InitSettingVar(works* w) {
  w->remote.tcpPort = 6666;
  w->screen.imgOffset[0] = 0;
  w->screen.imgOffset[1] = 0;
  w->screen.refreshPeriod_us = 10000;
  w->screen.workScreen = 1;
  w->screen.pictureReload = 1;
  w->screen.screenFlags = 0;
  w->screen.keyFlags = 0;
  // Equals a Multiplier of 1 in the setup file; a file value of 2 gives 2 * 240 = 480.
  w->remote.frameLen = 240;
  w->remote.channels = 2;
  w->remote.sampleRate = 48000;
  w->remote.span_hz = 160000;
  w->screen.menuCursor[0] = 0;
  w->screen.menuCursor[1] = 0;
  w->set.EnablePwrPeak = 0;
  w->set.ViewTimeStr = 0;
  w->set.ViewTemp = 0;
  w->set.EnableDebug = 0;
  w->set.FreqPeriodTime = 10;
  // Held in whole units, but the setup file keeps tenths: 60.0 is written as 600. MaxTempAllowed
  // below is not scaled.
  w->set.MaxTemperature = 60.0;
  w->set.MaxTemperature2 = 80.0;
  w->set.MaxTempAllowed = 60;
  w->set.PSpar[0] = 1;
  w->set.PSpar[1] = 1000;
  w->set.GMpar1 = 2;
  w->set.GMpar2 = 100;
  w->set.Isteresi1 = 1;
  w->set.Isteresi2 = 1;
  w->monitor.clockDrive = 1;
  w->screen.xcvrHoldoff = 0;
  w->tables.antEditIdx[0] = 0;
  w->tables.antEditIdx[1] = -1;
  w->tables.antEditIdx[2] = 0;
  w->screen.catFollowerWord = 0;
  w->screen.serviceFlags = 0;
  w->tables.bank = 1;
  w->tables.maxBank = 20;
  w->amp.bandChangeMem = -1;
  w->tables.modeWorkIdx = kBankInterfaceNone;
  w->tables.tempLogFlags = 0;
  w->screen.loopReal[0] = 0.0;
  w->screen.loopReal[1] = 0.0;
  w->remote.audioBuffers = 20;
  w->screen.paramMenuWord = 0;
  // Also tenths in the file, where 0.5 becomes 5.
  w->monitor.TIME_LONG_PRESS = 0.5;
  w->meter.number_ofStep_meter_FWD = 60;
  w->meter.number_ofStep_meter_REFL = 60;
  w->meter.number_ofStep_meter_SWR = 60;
  w->meter.number_ofStep_meter_PW = 60;
  w->meter.fattoremedia = 2;
  w->meter.PeakDecrement = 1.0;
  w->meter.PeakDecrementTime = 1;
  w->meter.TimerPeakSec = 3000;
  // The settings the context starts with at zero: written back from here by
  // writeSetup, so a factory reset must bring them back to zero as well.
  w->remote.opusBitrate = 0;
  w->remote.divider = 0;
  w->tuner.swrTarget = 0.0;
  w->tuner.enabled = 0;
  // One atomic step, so a change another thread makes to the other bits is not lost.
  w->tuner.modeFlags.fetch_and(uint8_t(~kTuneModeAuto));  // AutoTuneMode; the other bits are the tuning handshake
  w->set.TempMode = 0;
  w->set.FreqSensIn = 0;
  w->set.Attenuator = 0;
  w->set.AttenuatorTune = 0;
  w->set.AutoTuneMaxCicli = 0;
  w->set.PowerUnits = 0;
  w->set.SaveScreenIdx = 0;
  w->set.PSpar[2] = 0;
  w->set.PSpar[3] = 0;
  w->set.OffsetPlot = 0.0;
  w->set.EnableLOGTemp = 0;
}

void AttachUnitParts(works* w, UnitParts* p) {
  // Each character gets a value before the record points at the array. SetupText stops at the
  // first zero, so every text starts out empty.
  for (auto& c : p->setup) c = 0;
  w->Kelosetup = p->setup;
  // The record stores bare pointers and owns none of these parts, so p must outlive each thread
  // that uses w.
  w->remote.wsServerMut = &p->wsServerMut;
  w->remote.wsSendMut = &p->wsSendMut;
  w->serMut = &p->serMut;
  w->params = &p->params;
}

// The two groups share no field, so the order of these calls does not matter.
void InitGlobalVar(works* w) {
  InitRunTimeVar(w);
  InitSettingVar(w);
}

