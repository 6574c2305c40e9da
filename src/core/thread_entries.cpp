/*
 * Maps a thread kind to the function that runs as that thread, through a switch that keeps no
 * state.
 */
#include "core/threads.h"

#include "amp/linear.h"
#include "ampctl/ampctl_server.h"
#include "core/startup.h"
#include "meter/refresh.h"
#include "input/gpio.h"
#include "input/keyboard.h"
#include "radio/cat_serial.h"
#include "radio/serial_link.h"
#include "radio/zor_usb.h"
#include "remote/audio.h"
#include "remote/cat_bridge.h"
#include "remote/wsock.h"
#include "web/web_server.h"

// Each subsystem's thread is wired here once it exists.
ThreadEntry ThreadEntryOf(ThreadKind kind) {
  switch (kind) {
    case TH_LIN: return Linear;
    case TH_TIME: return timer;
    case TH_GPIO: return GPIO;
    case TH_KEY: return keyb;
    // Loops while startInitThread is nonzero, so the flag must be set before this thread starts or
    // the countdown ends at once.
    case TH_INIT: return LoadThread;
    case TH_AGGFW: return AggFWThread;
    case TH_SER: return Serial;
    case TH_CATSER: return CatSerial;
    case TH_WSOCK: return RemoteLinkThread;
    case TH_CAT: return Cat;
    case TH_AMPCTL: return AmpctlThread;
    case TH_WEB: return WebThread;
    case TH_FFT: return ZORRead;
    case TH_LEGGI: return th_leggi;
    case TH_SCRIVI: return th_scrivi;
    // A kind without a case gives null, which a caller must test for before starting a thread.
    default: return nullptr;
  }
}
