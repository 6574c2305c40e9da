// The setup file /opt/set/setup.txt and the setup array: every value as text
// at a fixed place, the numeric ones also as numbers in works.
#pragma once
#include <string>

#include "state/works.h"

// Places of the setup array that threads and menus test or set.
enum SetupPlace {
  SP_EnableKeyb = 0,
  SP_EnableSpi = 1,
  SP_EnableTouch = 2,
  SP_DelayedTouch = 3,
  SP_EnableRead = 4,
  SP_EnableWrite = 5,
  SP_EnableCAT = 6,
  SP_XcvrLinkRun = 7,  // transceiver-link run flag (not in the file)
  SP_EnableLinear = 8,
  SP_EnableTime = 9,
  SP_EnableGPIO = 10,
  SP_WebSocket = 11,
  SP_Pitch = 12,
  SP_Quality = 22,
  SP_AudioIn = 26,
  SP_EnableFFT = 46,
  SP_SpectrumStream = 47,  // follows EnableFFT, forced by Enable1600 (not in the file)
  SP_Enable1600 = 48,
  SP_Divide = 49,
  SP_InChannels = 52,
  SP_AudioCompress = 54,
  SP_Multiplier = 64,
  SP_AudioOut = 67,
  SP_Server = 87,
  SP_CatPort = 103,
  SP_SerPort = 116,
  SP_LinPort = 129,
  SP_NumAntenna = 142,
  SP_EnablePwrPeak = 143,
  SP_TempMode = 144,
  SP_FreqSensIn = 145,
  SP_FreqPeriodTime = 146,
  SP_Attenuator = 151,
  SP_AttenuatorTune = 152,
  SP_SWRescAutoTune = 153,
  SP_ViewTimeStr = 159,
  SP_ViewTemp = 160,
  SP_MaxTemperature = 161,
  SP_MaxTemperature2 = 167,
  SP_AutoTuneMaxCicli = 173,
  SP_PowerUnits = 174,
  SP_SaveScreenIdx = 175,
  SP_AutoTuneMode = 176,
  SP_MaxTempAllowed = 177,
  SP_PSpar1 = 183,
  SP_PSpar2 = 189,
  SP_PSpar3 = 195,
  SP_PSpar4 = 201,
  SP_Isteresi1 = 207,
  SP_Isteresi2 = 208,
  SP_OffsetPlot = 209,
  SP_CatFollowerRun = 215,  // CAT-follower run flag (not in the file)
  SP_CatSerialPort = 216,
  SP_TUNEenabled = 229,
  SP_NumBanco = 233,
  SP_GMpar1 = 237,
  SP_GMpar2 = 243,
  SP_Peak_media = 249,
  SP_Peak_ValDec = 255,
  SP_Peak_TimeDec = 261,
  SP_Peak_Time = 267,
  SP_MAXbank = 273,
  SP_BTN_longpress_Time = 277,
  SP_EnableDebug = 283,
  SP_EnableLOGTemp = 284,
  SP_AudioBuffers = 285,
};

constexpr const char* kSetupFile = "/opt/set/setup.txt";

// One character of the setup array.
char SetupFlag(const works* w, int place);
void SetSetupFlag(works* w, int place, char c);
// The text field at a place (up to its terminator or the array's end).
std::string SetupText(const works* w, int place);
// Stores a text into a field of the given width (terminator included);
// returns false, touching nothing, when it does not fit.
bool SetSetupText(works* w, int place, int width, const std::string& text);

// Restores every setup default (and the InitGlobalVar defaults).
void initSetup(works* w);
// Defaults, then the setup file; writes a fresh file when there is none.
void readSetup(works* w);
// Writes the whole setup file from the current values; always returns 0.
int writeSetup(works* w);
