/*
 * Fills the table of thread entries and the record's function pointers, through which other code
 * reaches the screen, remote and GPIO functions. It starts no thread itself.
 */
#include "core/startup.h"

#include "amp/linear.h"
#include "ampctl/ampctl_server.h"
#include "meter/refresh.h"
#include "input/gpio.h"
#include "input/keyboard.h"
#include "radio/cat_serial.h"
#include "radio/serial_link.h"
#include "radio/zor_usb.h"
#include "remote/audio.h"
#include "remote/cat_bridge.h"
#include "remote/messages.h"
#include "remote/wsock.h"
#include "threads/threads.h"
#include "ui/menu.h"
#include "ui/screens.h"
#include "web/web_server.h"

// Each subsystem's thread is wired here once it exists.
void InstallUnitOps(works* w) {
  // Zero-filled, so a kind given no entry below stays null; indexing by kind makes the order of
  // the assignments irrelevant.
  ThreadEntry e[TH_COUNT] = {};
  e[TH_LIN] = Linear;
  e[TH_TIME] = timer;
  e[TH_GPIO] = GPIO;
  e[TH_KEY] = keyb;
  e[TH_INIT] = LoadThread;
  e[TH_AGGFW] = AggFWThread;
  e[TH_SER] = Serial;
  e[TH_CATSER] = CatSerial;
  e[TH_WSOCK] = RemoteLinkThread;
  e[TH_CAT] = Cat;
  e[TH_AMPCTL] = AmpctlThread;
  e[TH_WEB] = WebThread;
  e[TH_FFT] = ZORRead;
  e[TH_LEGGI] = th_leggi;
  e[TH_SCRIVI] = th_scrivi;
  SetThreadEntries(e);

  // Set without a lock, so these must be in place before a thread that calls through them runs.
  w->ops.setKeyLabel = SetKeloLabel;
  w->ops.attenuatorLabel = SetAttenuatorLabel;
  w->ops.sendSpectrumFrame = sendWebSockSerSpectrFrame;
  w->ops.sendParamFrame = sendWebSockSerParFrame;
  w->ops.wakeButtons = GpioWake;
}
