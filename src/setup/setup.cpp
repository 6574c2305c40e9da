#include "setup/setup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "setup/init.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/save_writer.h"
#include "platform/settings.h"
#include "platform/table_file.h"

namespace {

enum Kind { FLAG, TEXT, NUMBER };

// Keys in the order of the file. Width counts the terminator; place -1 has
// no text in the array (the number lives in works only).
struct Key {
  const char* name;
  Kind kind;
  int place;
  int width;
};

enum KeyId {
  K_EnableKeyb, K_EnableSpi, K_EnableTouch, K_DelayedTouch, K_EnableGPIO, K_EnableRead,
  K_EnableWrite, K_EnableCAT, K_EnableLinear, K_EnableTime, K_WebSocket, K_Pitch, K_Quality,
  K_AudioIn, K_InChannels, K_AudioCompress, K_Multiplier, K_AudioOut, K_Server, K_TcpPort,
  K_CatPort, K_SerPort, K_LinPort, K_NumAntenna, K_EnablePwrPeak, K_TempMode, K_FreqSensIn,
  K_FreqPeriodTime, K_Attenuator, K_AttenuatorTune, K_SWRescAutoTune, K_ViewTimeStr, K_ViewTemp,
  K_MaxTemperature, K_MaxTemperature2, K_AutoTuneMaxCicli, K_PowerUnits, K_SaveScreenIdx,
  K_AutoTuneMode, K_EnableFFT, K_Divide, K_MaxTempAllowed, K_PSpar1, K_PSpar2, K_Isteresi1,
  K_Isteresi2, K_PSpar3, K_PSpar4, K_OffsetPlot, K_CatSerialPort, K_TUNEenabled, K_NumBanco,
  K_GMpar1, K_GMpar2, K_Peak_media, K_Peak_ValDec, K_Peak_TimeDec, K_Peak_Time, K_MAXbank,
  K_BTN_longpress_Time, K_EnableDebug, K_Enable1600, K_EnableLOGTemp, K_AudioBuffers, K_COUNT
};

const Key kKeys[K_COUNT] = {
    {"EnableKeyb", FLAG, 0, 1},        {"EnableSpi", FLAG, 1, 1},
    {"EnableTouch", FLAG, 2, 1},       {"DelayedTouch", FLAG, 3, 1},
    {"EnableGPIO", FLAG, 10, 1},       {"EnableRead", FLAG, 4, 1},
    {"EnableWrite", FLAG, 5, 1},       {"EnableCAT", FLAG, 6, 1},
    {"EnableLinear", FLAG, 8, 1},      {"EnableTime", FLAG, 9, 1},
    {"WebSocket", FLAG, 11, 1},        {"Pitch", TEXT, 12, 10},
    {"Quality", TEXT, 22, 4},          {"AudioIn", TEXT, 26, 20},
    {"InChannels", TEXT, 52, 2},       {"AudioCompress", NUMBER, 54, 10},
    {"Multiplier", TEXT, 64, 3},       {"AudioOut", TEXT, 67, 20},
    {"Server", TEXT, 87, 16},          {"TcpPort", NUMBER, -1, 0},
    {"CatPort", TEXT, 103, 13},        {"SerPort", TEXT, 116, 13},
    {"LinPort", TEXT, 129, 13},        {"NumAntenna", FLAG, 142, 1},
    {"EnablePwrPeak", FLAG, 143, 1},   {"TempMode", FLAG, 144, 1},
    {"FreqSensIn", FLAG, 145, 1},      {"FreqPeriodTime", NUMBER, 146, 5},
    {"Attenuator", FLAG, 151, 1},      {"AttenuatorTune", FLAG, 152, 1},
    {"SWRescAutoTune", NUMBER, 153, 6}, {"ViewTimeStr", FLAG, 159, 1},
    {"ViewTemp", FLAG, 160, 1},        {"MaxTemperature", NUMBER, 161, 6},
    {"MaxTemperature2", NUMBER, 167, 6}, {"AutoTuneMaxCicli", FLAG, 173, 1},
    {"PowerUnits", FLAG, 174, 1},      {"SaveScreenIdx", FLAG, 175, 1},
    {"AutoTuneMode", FLAG, 176, 1},    {"EnableFFT", FLAG, 46, 1},
    {"Divide", TEXT, 49, 3},           {"MaxTempAllowed", NUMBER, 177, 6},
    {"PSpar1", NUMBER, 183, 6},        {"PSpar2", NUMBER, 189, 6},
    {"Isteresi1", FLAG, 207, 1},       {"Isteresi2", FLAG, 208, 1},
    {"PSpar3", NUMBER, 195, 6},        {"PSpar4", NUMBER, 201, 6},
    {"OffsetPlot", NUMBER, 209, 6},    {"CatSerialPort", TEXT, 216, 13},
    {"TUNEenabled", NUMBER, 229, 4},   {"NumBanco", NUMBER, 233, 4},
    {"GMpar1", NUMBER, 237, 6},        {"GMpar2", NUMBER, 243, 6},
    {"Peak_media", NUMBER, 249, 6},    {"Peak_ValDec", NUMBER, 255, 6},
    {"Peak_TimeDec", NUMBER, 261, 6},  {"Peak_Time", NUMBER, 267, 6},
    {"MAXbank", NUMBER, 273, 4},       {"BTN_longpress_Time", NUMBER, 277, 6},
    {"EnableDebug", FLAG, 283, 1},     {"Enable1600", FLAG, 48, 1},
    {"EnableLOGTemp", FLAG, 284, 1},   {"AudioBuffers", NUMBER, 285, 6},
};

std::mutex g_writeMut;  // one writeSetup at a time: regenerate and the text made from it

// What the menus let the operator choose, in the file's units (tenths,
// hundredths); values without a menu that go into a controller command are
// held to the digits of its field. A value read from the file is held here.
struct Range {
  int id;
  long lo, hi;
};
constexpr Range kRanges[] = {
    {K_NumAntenna, 1, 3},         {K_EnablePwrPeak, 0, 1},     {K_TempMode, 0, 1},
    {K_FreqSensIn, 0, 1},         {K_FreqPeriodTime, 10, 9999}, {K_Attenuator, 0, 3},
    {K_AttenuatorTune, 0, 3},     {K_SWRescAutoTune, 0, 1000}, {K_ViewTimeStr, 0, 1},
    {K_MaxTemperature, 200, 1250}, {K_MaxTemperature2, 200, 1250}, {K_AutoTuneMaxCicli, 0, 4},
    {K_PowerUnits, 0, 1},         {K_SaveScreenIdx, 0, 4},     {K_PSpar1, 0, 9999},
    {K_PSpar2, 0, 9999},          {K_PSpar3, 0, 9999},         {K_PSpar4, 0, 9999},
    {K_TUNEenabled, 0, 255},      {K_NumBanco, 0, 19},         {K_GMpar1, 0, 9999},
    {K_GMpar2, 0, 9999},          {K_Peak_Time, 0, 5000},      {K_MAXbank, 2, 20},
    {K_BTN_longpress_Time, 3, 50},
};

// The range of a key, nullptr for a key without one.
const Range* range_of(int id) {
  for (const Range& r : kRanges)
    if (r.id == id) return &r;
  return nullptr;
}

// The value held to its key's range (unchanged for a key without one); logs
// a value that had to be held.
long hold_to_range(int id, long v) {
  const Range* r = range_of(id);
  if (!r) return v;
  long held = v < r->lo ? r->lo : (v > r->hi ? r->hi : v);
  if (held != v) zlog_err("setup: %s value %ld out of range, held to %ld", kKeys[id].name, v, held);
  return held;
}

// The decimal number at the start of a text; false when it does not start with one.
bool lead_number(const char* s, long* out) {
  const char* p = s;
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  *out = std::strtol(s, nullptr, 10);
  return true;
}

// The number of a flag with a numeric copy (already held to its range).
void flag_number(works* w, int id, char c) {
  int v = c - '0';
  switch (id) {
    case K_NumAntenna: w->amp.selAntenna = c - '1'; break;
    case K_EnablePwrPeak: w->set.EnablePwrPeak = v; break;
    case K_TempMode: w->set.TempMode = v; break;
    case K_FreqSensIn: w->set.FreqSensIn = v; break;
    case K_Attenuator: w->set.Attenuator = v; break;
    case K_AttenuatorTune: w->set.AttenuatorTune = v; break;
    case K_ViewTimeStr: w->set.ViewTimeStr = v; break;
    case K_ViewTemp: w->set.ViewTemp = v; break;
    case K_AutoTuneMaxCicli: w->set.AutoTuneMaxCicli = v; break;
    case K_PowerUnits: w->set.PowerUnits = v; break;
    case K_SaveScreenIdx: w->set.SaveScreenIdx = v; break;
    case K_AutoTuneMode:
      if (v & 1) w->tuner.modeFlags.fetch_or(kTuneModeAuto);
      else w->tuner.modeFlags.fetch_and(uint8_t(~kTuneModeAuto));
      break;
    case K_Isteresi1: w->set.Isteresi1 = v; break;
    case K_Isteresi2: w->set.Isteresi2 = v; break;
    case K_EnableDebug: w->set.EnableDebug = v; break;
    case K_EnableLOGTemp: w->set.EnableLOGTemp = v; break;
    default: break;
  }
}

// The number of a number key.
void store_number(works* w, int id, long v) {
  switch (id) {
    case K_AudioCompress: w->remote.opusBitrate = int(v); break;
    case K_TcpPort: w->remote.tcpPort = uint16_t(v); break;
    case K_FreqPeriodTime: w->set.FreqPeriodTime = int(v); break;
    case K_SWRescAutoTune: w->tuner.swrTarget = double(v) / 100.0; break;
    case K_MaxTemperature: w->set.MaxTemperature = double(v) / 10.0; break;
    case K_MaxTemperature2: w->set.MaxTemperature2 = double(v) / 10.0; break;
    case K_MaxTempAllowed: w->set.MaxTempAllowed = int(v); break;
    case K_PSpar1: w->set.PSpar[0] = int(v); break;
    case K_PSpar2: w->set.PSpar[1] = int(v); break;
    case K_PSpar3: w->set.PSpar[2] = int(v); break;
    case K_PSpar4: w->set.PSpar[3] = int(v); break;
    case K_OffsetPlot: w->set.OffsetPlot = double(v / 10); break;
    case K_TUNEenabled: w->tuner.enabled = int(v); break;
    case K_NumBanco: w->tables.bank = int(v); break;
    case K_GMpar1: w->set.GMpar1 = int(v); break;
    case K_GMpar2: w->set.GMpar2 = int(v); break;
    case K_Peak_media: w->meter.fattoremedia = int(v); break;
    case K_Peak_ValDec: w->meter.PeakDecrement = double(v) / 10.0; break;
    case K_Peak_TimeDec: w->meter.PeakDecrementTime = int(v); break;
    case K_Peak_Time: w->meter.TimerPeakSec = int(v); break;
    case K_MAXbank: w->tables.maxBank = int(v); break;
    case K_BTN_longpress_Time: w->monitor.TIME_LONG_PRESS = double(v) / 10.0; break;
    case K_AudioBuffers: w->remote.audioBuffers = int(v); break;
    default: break;
  }
}

// The file value of a number key, regenerated from works (scaled reals rounded).
long number_of(const works* w, int id) {
  switch (id) {
    case K_AudioCompress: return w->remote.opusBitrate;
    case K_TcpPort: return w->remote.tcpPort;
    case K_FreqPeriodTime: return w->set.FreqPeriodTime;
    case K_SWRescAutoTune: return std::lround(w->tuner.swrTarget * 100.0);
    case K_MaxTemperature: return std::lround(w->set.MaxTemperature * 10.0);
    case K_MaxTemperature2: return std::lround(w->set.MaxTemperature2 * 10.0);
    case K_MaxTempAllowed: return w->set.MaxTempAllowed;
    case K_PSpar1: return w->set.PSpar[0];
    case K_PSpar2: return w->set.PSpar[1];
    case K_PSpar3: return w->set.PSpar[2];
    case K_PSpar4: return w->set.PSpar[3];
    case K_OffsetPlot: return std::lround(w->set.OffsetPlot * 10.0);
    case K_TUNEenabled: return w->tuner.enabled;
    case K_NumBanco: return w->tables.bank;
    case K_GMpar1: return w->set.GMpar1;
    case K_GMpar2: return w->set.GMpar2;
    case K_Peak_media: return w->meter.fattoremedia;
    case K_Peak_ValDec: return std::lround(w->meter.PeakDecrement * 10.0);
    case K_Peak_TimeDec: return w->meter.PeakDecrementTime;
    case K_Peak_Time: return w->meter.TimerPeakSec;
    case K_MAXbank: return w->tables.maxBank;
    case K_BTN_longpress_Time: return std::lround(w->monitor.TIME_LONG_PRESS * 10.0);
    case K_AudioBuffers: return w->remote.audioBuffers;
    case K_Divide: return w->remote.divider;
    default: return 0;
  }
}

// The flag character regenerated from its number, or 0 for a flag without one.
char flag_of(const works* w, int id) {
  switch (id) {
    case K_NumAntenna: return char('1' + w->amp.selAntenna);
    case K_EnablePwrPeak: return char('0' + w->set.EnablePwrPeak);
    case K_TempMode: return char('0' + w->set.TempMode);
    case K_FreqSensIn: return char('0' + w->set.FreqSensIn);
    case K_Attenuator: return char('0' + w->set.Attenuator);
    case K_AttenuatorTune: return char('0' + w->set.AttenuatorTune);
    case K_ViewTimeStr: return char('0' + w->set.ViewTimeStr);
    case K_ViewTemp: return char('0' + w->set.ViewTemp);
    case K_AutoTuneMaxCicli: return char('0' + w->set.AutoTuneMaxCicli);
    case K_PowerUnits: return char('0' + w->set.PowerUnits);
    case K_SaveScreenIdx: return char('0' + w->set.SaveScreenIdx);
    case K_AutoTuneMode: return char('0' + (w->tuner.modeFlags & kTuneModeAuto));
    case K_Isteresi1: return char('0' + w->set.Isteresi1);
    case K_Isteresi2: return char('0' + w->set.Isteresi2);
    case K_EnableDebug: return char('0' + w->set.EnableDebug);
    case K_EnableLOGTemp: return char('0' + w->set.EnableLOGTemp);
    default: return 0;
  }
}

// True when the text holds a control character other than a tab.
bool has_control(const char* s) {
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// Applies one line's value to its key.
void apply_value(works* w, int id, const char* value) {
  const Key& k = kKeys[id];
  size_t len = std::strlen(value);
  // A flag or a text (a port, an address, a device name) never holds a
  // control character; a carriage return left at a line's end would not even
  // be read back from the file written from it.
  if (k.kind != NUMBER && has_control(value)) {
    zlog_err("setup: %s value holds a control character, kept", k.name);
    return;
  }
  if (k.kind == FLAG) {
    if (len == 0) {
      zlog_err("setup: %s has no value, kept", k.name);
      return;
    }
    char c = value[0];
    // A ranged flag's number is its character minus '0'.
    if (range_of(id)) c = char('0' + hold_to_range(id, c - '0'));
    SetSetupFlag(w, k.place, c);
    if (id == K_EnableFFT) SetSetupFlag(w, SP_SpectrumStream, c);
    if (id == K_Enable1600) SetSetupFlag(w, SP_SpectrumStream, '1');
    flag_number(w, id, c);
    return;
  }
  if (k.place >= 0 && len + 1 > size_t(k.width)) {
    zlog_err("setup: %s value longer than %d characters, kept", k.name, k.width - 1);
    return;
  }
  if (k.kind == TEXT) {
    SetSetupText(w, k.place, k.width, value);
    if (id == K_Divide) w->remote.divider = std::atoi(value);
    if (id == K_Server) {
      std::strncpy(w->remote.serverAddr, value, sizeof w->remote.serverAddr - 1);
      w->remote.serverAddr[sizeof w->remote.serverAddr - 1] = 0;
    }
    if (id == K_Multiplier) {
      long m;
      if (lead_number(value, &m)) w->remote.frameLen = int(m * 240);
      else zlog_err("setup: %s is not a number, frame length kept", k.name);
    }
    return;
  }
  long v;
  if (!lead_number(value, &v)) {
    zlog_err("setup: %s is not a number, kept", k.name);
    return;
  }
  long held = hold_to_range(id, v);
  if (k.place >= 0) {
    if (held == v) {
      SetSetupText(w, k.place, k.width, value);
    } else {
      char text[24];
      std::snprintf(text, sizeof text, "%ld", held);
      SetSetupText(w, k.place, k.width, text);
    }
  }
  store_number(w, id, held);
}

// Writes the regenerated number texts into the array.
void regenerate(works* w) {
  for (int id = 0; id < K_COUNT; ++id) {
    const Key& k = kKeys[id];
    if (k.kind == FLAG) {
      char c = flag_of(w, id);
      if (c) SetSetupFlag(w, k.place, c);
    } else if (k.kind == NUMBER && k.place >= 0 && id != K_AudioCompress) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "%ld", number_of(w, id));
      if (!SetSetupText(w, k.place, k.width, buf))
        zlog_err("setup: %s value %s does not fit, old text kept", k.name, buf);
    }
  }
}

void log_values(works* w) {
  for (int id = 0; id < K_COUNT; ++id) {
    const Key& k = kKeys[id];
    if (id == K_Divide)
      zlog_info("Divide: -%s- -%d-", SetupText(w, k.place).c_str(), int(w->remote.divider));
    else if (k.kind == FLAG)
      zlog_info("%s: -%c-", k.name, SetupFlag(w, k.place));
    else if (k.kind == TEXT)
      zlog_info("%s: -%s-", k.name, SetupText(w, k.place).c_str());
    else
      zlog_info("%s: -%ld-", k.name, number_of(w, id));
  }
}

}  // namespace

char SetupFlag(const works* w, int place) {
  if (!w->Kelosetup || place < 0 || place >= kSetupSize) return 0;
  return w->Kelosetup[place].load(std::memory_order_relaxed);
}

void SetSetupFlag(works* w, int place, char c) {
  if (!w->Kelosetup || place < 0 || place >= kSetupSize) return;
  w->Kelosetup[place].store(c, std::memory_order_relaxed);
}

std::string SetupText(const works* w, int place) {
  std::string s;
  if (!w->Kelosetup || place < 0) return s;
  for (int i = place; i < kSetupSize; ++i) {
    char c = w->Kelosetup[i].load(std::memory_order_relaxed);
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

bool SetSetupText(works* w, int place, int width, const std::string& text) {
  if (!w->Kelosetup || place < 0 || width <= 0 || place + width > kSetupSize) return false;
  if (text.size() + 1 > size_t(width) || text.find('\0') != std::string::npos) return false;
  for (size_t i = 0; i < text.size(); ++i) w->Kelosetup[place + int(i)].store(text[i], std::memory_order_relaxed);
  w->Kelosetup[place + int(text.size())].store(0, std::memory_order_relaxed);
  return true;
}

void initSetup(works* w) {
  // Restoring the defaults of the settings leaves the run-time state alone:
  // a stop already asked for, the remote connection, what the controller has
  // reported, the link's bursts, hold-off and counts, and the tune word.
  InitSettingVar(w);
  const std::string& pass = plat_settings().passphrase;
  std::memset(w->remote.passPhrase, 0, sizeof w->remote.passPhrase);
  std::strncpy(w->remote.passPhrase, pass.c_str(), sizeof w->remote.passPhrase - 1);
  w->remote.tls = plat_settings().remote_tls ? 1 : 0;
  std::memset(w->remote.tlsPin, 0, sizeof w->remote.tlsPin);
  std::strncpy(w->remote.tlsPin, plat_settings().remote_tls_pin.c_str(), sizeof w->remote.tlsPin - 1);
  for (int i = 0; i < kSetupSize; ++i) SetSetupFlag(w, i, i < kSetupSize - 1 ? '1' : 0);
  for (int p : {1, 2, 3, 4, 5, 6, 46, 143, 144, 145, 151, 152, 159, 160, 173, 174, 175, 176}) SetSetupFlag(w, p, '0');
  for (int p : {11, 142}) SetSetupFlag(w, p, '1');
  for (int p : {207, 208}) SetSetupFlag(w, p, '3');
  static const struct {
    int place;
    const char* text;
  } texts[] = {{12, "2500"}, {22, "100"}, {26, "hw:1"}, {52, "1"}, {54, "64000"}, {64, "2"},
               {67, "hw:1"}, {87, "127.0.0.1"}, {103, "/dev/ttyUSB0"}, {116, "/dev/ttyUSB1"},
               {129, "/dev/ttyAMA0"}, {146, "10"}, {153, "0"}, {161, "600"}, {177, "700"},
               {183, "3"}, {189, "150"}, {195, "900"}, {201, "100"}, {209, "0"},
               {216, "/dev/ttyUSB1"}, {229, "0"}, {233, "1"}, {237, "2"}, {243, "100"},
               {249, "2"}, {255, "10"}, {261, "1"}, {267, "3000"}, {273, "20"}, {277, "5"},
               {285, "10"}};
  for (const auto& t : texts) SetSetupText(w, t.place, kSetupSize - t.place, t.text);
}

void readSetup(works* w) {
  initSetup(w);
  TableReader r;
  // Read whole (its byte bound keeps that short) even while the program
  // stops: start-up still saves the setup, and a half-read one would lose
  // the settings after the cut.
  r.watchStop = false;
  if (!table_open(&r, kSetupFile)) {
    // Missing, or not a regular file (a folder, a device): the defaults.
    ztrace("Init Setup! ");
    writeSetup(w);
    zlog_err("can't open /opt/set/setup.txt");
    return;
  }
  char line[100];
  int lines = 0;
  long leftOut = 0;
  while (table_next_line(&r, line, sizeof line)) {
    // A setup has 64 lines; a file of a million is not read to its end.
    if (lines >= kTableRowsUnsized) {
      ++leftOut;
      continue;
    }
    ++lines;
    for (int id = 0; id < K_COUNT; ++id) {
      size_t kl = std::strlen(kKeys[id].name);
      if (std::strncmp(line, kKeys[id].name, kl) == 0 && line[kl] == ':' && line[kl + 1] == ' ') {
        apply_value(w, id, line + kl + 2);
        break;
      }
    }
  }
  table_finish(&r, lines, leftOut);
  log_values(w);
}

int writeSetup(works* w) {
  // The text is made here, under the lock, from one moment's values; the
  // writer puts it on disk (and reports a failure) on its own thread.
  {
    std::lock_guard<std::mutex> lk(g_writeMut);
    std::string text;
    regenerate(w);
    char line[160];
    for (int id = 0; id < K_COUNT; ++id) {
      const Key& k = kKeys[id];
      int n;
      if (id == K_AudioCompress || id == K_TcpPort || id == K_Divide)
        n = std::snprintf(line, sizeof line, "%s: %ld\n", k.name, number_of(w, id));
      else if (k.kind == FLAG)
        n = std::snprintf(line, sizeof line, "%s: %c\n", k.name, SetupFlag(w, k.place));
      else
        n = std::snprintf(line, sizeof line, "%s: %s\n", k.name, SetupText(w, k.place).c_str());
      if (n > 0) text.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    }
    // Handed over under the lock: an older text never replaces a newer one.
    save_file(kSetupFile, std::move(text));
  }
  return 0;
}
