#include "core/threads.h"

#include "amp/linear.h"
#include "core/startup.h"
#include "meter/refresh.h"
#include "input/gpio.h"
#include "radio/cat_serial.h"
#include "radio/serial_link.h"
#include "remote/cat_bridge.h"
#include "remote/wsock.h"

// Each subsystem's thread is wired here once it exists.
ThreadEntry ThreadEntryOf(ThreadKind kind) {
  switch (kind) {
    case TH_LIN: return Linear;
    case TH_TIME: return timer;
    case TH_GPIO: return GPIO;
    case TH_INIT: return LoadThread;
    case TH_AGGFW: return AggFWThread;
    case TH_SER: return Serial;
    case TH_CATSER: return CatSerial;
    case TH_WSOCK: return RemoteLinkThread;
    case TH_CAT: return Cat;
    default: return nullptr;
  }
}
