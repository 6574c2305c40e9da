/*
 * Sends ALSA's error reports to the trace: the handler builds one line from each report and traces
 * it only if a set shared by all threads did not hold that line yet.
 */
#include "remote/alsa_log.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "platform/log.h"

namespace {

std::mutex& seen_mut() {
  static std::mutex m;
  return m;
}

// The messages already traced: one entry per cause (place and text).
std::set<std::string>& seen() {
  static std::set<std::string> s;
  return s;
}

void on_alsa_error(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char whole[512];
  std::snprintf(whole, sizeof whole, "ALSA lib %s:%d:(%s) %s%s%s", file ? file : "?", line, function ? function : "?",
                text, err ? ": " : "", err ? snd_strerror(err) : "");
  {
    std::lock_guard<std::mutex> lk(seen_mut());
    // The insert fails for a line already held. The lock is released before ztrace, so a slow
    // trace keeps no other reporting thread waiting.
    if (!seen().insert(whole).second) return;
  }
  ztrace("%s (shown once)\n", whole);
}

}  // namespace

void AlsaLogOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(on_alsa_error); });
}
