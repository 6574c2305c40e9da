// The shared context record: one per process, owned by the entry point and
// handed to every thread. Each group lives in the header of its subsystem.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "state/alarm_state.h"
#include "state/amp_state.h"
#include "state/monitor_state.h"
#include "state/meter_state.h"
#include "state/radio_state.h"
#include "state/remote_state.h"
#include "state/tables_state.h"
#include "state/tuner_state.h"
#include "state/ui_state.h"
#include "state/unit_ops.h"

struct FrameBuffer;
struct TransceiverParams;
struct SpectrumRecord;

constexpr int kSetupSize = 291;
constexpr const char* kProgramVersion = "0.051";

// Numbers derived from setup keys (written by the setup store and the parameter editor,
// on the key handler's, the remote link's or the start-up thread, unless noted).
struct SetupValues {
  std::atomic<int> EnablePwrPeak{0};
  std::atomic<int> TempMode{0};
  std::atomic<int> FreqSensIn{0};
  std::atomic<int> FreqPeriodTime{10};
  std::atomic<int> Attenuator{0};                  // step 0..3 in normal operation (also key handler, refresh loop: band row, link thread: "AT" reply)
  std::atomic<int> AttenuatorTune{0};              // step 0..3 while tuning
  std::atomic<int> ViewTimeStr{0};
  std::atomic<int> ViewTemp{0};
  std::atomic<double> MaxTemperature{60.0};        // degrees Celsius
  std::atomic<double> MaxTemperature2{80.0};       // degrees Celsius
  std::atomic<int> AutoTuneMaxCicli{0};
  std::atomic<int> PowerUnits{0};                  // 0 W, 1 dBm
  std::atomic<int> SaveScreenIdx{0};
  std::atomic<int> MaxTempAllowed{60};
  std::atomic<int> PSpar[4]{};                     // PSpar1..4
  std::atomic<int> Isteresi1{1};
  std::atomic<int> Isteresi2{1};
  std::atomic<double> OffsetPlot{0.0};             // whole units
  std::atomic<int> GMpar1{2};
  std::atomic<int> GMpar2{100};
  std::atomic<int> EnableDebug{0};
  std::atomic<int> EnableLOGTemp{0};
};

struct works {
  // Run control
  std::atomic<int> running{0};                     // 1 while the program runs; any thread may clear it

  // Display
  FrameBuffer* fb{nullptr};
  char backgroundName[32]{};                       // current background picture (the last one asked for)
  char backgroundShown[32]{};                      // picture now in the background buffer (getPng, under frameMut)
  std::atomic<int> fatalLinkCode{0};               // >0 a link failed (link thread, Serial, CatSerial); -1 back to work screen (key handler); 0 normal (refresh loop)
  char fatalLinkMsg[128]{};                        // message shown with the fatal code
  std::atomic<int> plotDivX{16}, plotLastPoint{854};  // spectrum plot divisions, last point (SetWorkImg)

  // Identity
  char version[8]{};                               // program version text

  // Setup
  std::atomic<char>* Kelosetup{nullptr};           // setup array of kSetupSize characters (setup/setup.h accessors)
  SetupValues set;

  // Shared locks and records
  std::mutex* serMut{nullptr};                     // guards the transceiver parameter record
  TransceiverParams* params{nullptr};
  SpectrumRecord* spectrum{nullptr};

  RemoteState remote;
  AmpLink link;
  AmpState amp;
  TunerState tuner;
  TablesState tables;
  AlarmState alarms;
  ScreenState screen;
  MeterState meter;
  MonitorState monitor;
  RadioState radio;

  UnitOps ops;                                     // calls down the layers into higher folders (filled by the start-up)
};

// A command for the board monitor bus, from any thread: the button thread
// sends it on its next pass, woken for it if it sleeps with the keys at rest.
inline void MonitorRequest(works* w, uint8_t cmd) {
  w->monitor.monitorCmd = cmd;
  if (w->ops.wakeButtons) w->ops.wakeButtons(w);
}
