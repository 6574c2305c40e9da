#include "amp/temperature.h"

#include <algorithm>

#include "alarms/errors.h"
#include "amp/commands.h"
#include "amp/temp_log.h"
#include "state/works.h"
#include "platform/log.h"
#include "tables/fan_table.h"

// 10 kilohm (25 degrees) NTC curve, -40 to 125 degrees in steps of 5.
const TempResistance K_T_R[kKTRRows] = {
    {-40, 347.808f}, {-35, 248.57f}, {-30, 180.231f}, {-25, 132.181f}, {-20, 97.999f},
    {-15, 73.409f},  {-10, 55.301f}, {-5, 42.402f},   {0, 32.582f},    {5, 25.38f},
    {10, 19.88f},    {15, 15.692f},  {20, 12.478f},   {25, 10.0f},     {30, 8.056f},
    {35, 6.537f},    {40, 5.337f},   {45, 4.384f},    {50, 3.635f},    {55, 3.007f},
    {60, 2.51f},     {65, 2.106f},   {70, 1.776f},    {75, 1.504f},    {80, 1.284f},
    {85, 1.093f},    {90, 0.938f},   {95, 0.808f},    {100, 0.698f},   {105, 0.606f},
    {110, 0.528f},   {115, 0.461f},  {120, 0.404f},   {125, 0.354f},
};

namespace {
constexpr double kTempMin_c = -40.0;
constexpr double kTempMax_c = 125.0;
}  // namespace

double CalcolaTemp(unsigned raw) {
  // Divider with a 10 kilohm resistor on a 12-bit reading. A full-scale reading
  // is an open sensor (infinite resistance): the coldest end of the table.
  if (raw == 4095) return kTempMin_c;
  double r_kohm = raw * 10.0 / (4095.0 - raw);  // negative above full scale: below the table
  int i = 0;
  while (i < kKTRRows && !(K_T_R[i].r_kohm < r_kohm)) ++i;
  double t;
  if (i == 0) {
    t = kTempMin_c;
  } else if (i == kKTRRows) {
    t = kTempMax_c;  // below the lowest resistance, a shorted sensor included: hot
  } else {
    double t0 = K_T_R[i - 1].temp_c, r0 = K_T_R[i - 1].r_kohm;
    double t1 = K_T_R[i].temp_c, r1 = K_T_R[i].r_kohm;
    t = t0 + (t1 - t0) / (r1 - r0) * (r_kohm - r0);
  }
  return std::clamp(t, kTempMin_c, kTempMax_c);
}

double SearchTemperatureFromVentola(works* w, int percent) { return FanTempForSpeed(w, percent); }

int FanCommandPercent(works* w) { return w->tables.fanSent_pct.load(); }

void searchPercentVentola(works* w) {
  if (w->tables.fanCount.load() <= 0) return;
  double t = std::max(w->amp.temp1_c.load(), w->amp.temp2_c.load());
  int request = FanSpeedForTemp(w, t);
  if (request < 0) return;
  w->tables.fanRequest_pct = request;
  int sent = w->tables.fanSent_pct.load();
  if (request == sent) return;
  double tSent = SearchTemperatureFromVentola(w, sent);
  // Faster at once; slower only once the hysteresis below the running row is passed.
  if (request > sent || t < tSent - w->set.Isteresi2.load()) {
    w->tables.fanSent_pct = request;  // before queuing: the command carries this value
    if (IncPNTIn_CMDLinear(CMD_FN, w) < 0) {
      // Refused by a full ring: not sent, so the next status reply asks again.
      w->tables.fanSent_pct = sent;
      return;
    }
    ztrace("---> VENTOLA: %d (%02.02f°C)\n", request, t);
  }
}

void GestTemperatureFunction(works* w, int alarmErr, int afterErr, int warnErr, double t_c,
                             double limit_c) {
  if (alarmErr < 0 || alarmErr >= kNumErrors) return;
  std::atomic<uint8_t>& inAlarm = w->alarms.tempAlarm[alarmErr];
  double hyst = w->set.Isteresi1.load();
  if (t_c > limit_c) {
    if (inAlarm.load()) {
      // Already handled; registers the error if suppression held it back then.
      AddErrore(w, alarmErr);
      return;
    }
    DeleteErrore(w, warnErr);
    DeleteErrore(w, afterErr);
    AddErrore(w, alarmErr);
    // The protection goes ahead of whatever the ring holds, once, in order;
    // the alarm is armed only once it is queued, so it is never left out.
    if (!ProtezioneAllarme(w, 1, !(w->amp.cpPending.load() & 1))) return;
    inAlarm = 1;
    if (w->set.EnableLOGTemp.load() == 1) {
      LogTempFunction(w, 1);           // the alarm line
      w->tables.tempLogFlags = 0;  // the next transmission starts a new log
    }
    ztrace("!!!!  TEMP ALLARM: %02.02f (%i)\n", t_c, alarmErr);
  } else if (t_c < limit_c - hyst) {
    // The end is not left to a full ring either; should the lane refuse it,
    // the next status reply ends the alarm again.
    if (inAlarm.load() && ProtezioneAllarme(w, 0, 0)) {
      inAlarm = 0;
      DeleteErrore(w, alarmErr);
      AddErrore(w, afterErr);
      ztrace("!!!! END TEMPERATURE ERROR (%i)\n", alarmErr);
    }
    if (ExistError(w, warnErr)) {
      DeleteErrore(w, warnErr);
      ztrace("!!!! WARNING: Warning Temperatura Rientrato!! (%i)\n", warnErr);
    }
  } else if (!inAlarm.load() && !ExistError(w, warnErr)) {
    AddErrore(w, warnErr);
    ztrace("!!!! WARNING: Quasi in Temperatura!! (%i)\n", warnErr);
  }
}

double ConversionCelsius_to_Fahrenheit(double c) { return c * 9.0 / 5.0 + 32.0; }
