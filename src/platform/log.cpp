#include "platform/log.h"

#include "platform/settings.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_capMut;
std::vector<LogLine>* g_capture = nullptr;  // guarded by g_capMut
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_capturing{false};  // a capture is open: every line is formatted for it
std::once_flag g_openlog;

void emit(LogLevel level, const char* fmt, va_list ap) {
  // A quiet trace that nobody captures is not even put into words.
  if (level == LOG_TRACE_STREAM && g_quiet.load(std::memory_order_relaxed) &&
      !g_capturing.load(std::memory_order_acquire))
    return;
  char buf[2048];
  vsnprintf(buf, sizeof buf, fmt, ap);
  if (level == LOG_TRACE_STREAM) {
    if (!g_quiet.load(std::memory_order_relaxed)) std::fputs(buf, stderr);
  } else {
    std::call_once(g_openlog, [] { openlog("zorjib", LOG_PID, LOG_USER); });
    syslog(level == LOG_ERR_LEVEL ? LOG_ERR : LOG_INFO, "%s", buf);
    if (plat_settings().log_echo)
      std::fprintf(stderr, "zorjib[%s]: %s\n", level == LOG_ERR_LEVEL ? "err" : "info", buf);
  }
  std::lock_guard<std::mutex> lk(g_capMut);
  if (g_capture) g_capture->push_back({level, buf});
}
}  // namespace

void zlog_info(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(LOG_INFO_LEVEL, fmt, ap);
  va_end(ap);
}

void zlog_err(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(LOG_ERR_LEVEL, fmt, ap);
  va_end(ap);
}

void ztrace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(LOG_TRACE_STREAM, fmt, ap);
  va_end(ap);
}

void zlog_quiet_trace(bool quiet) { g_quiet = quiet; }

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lk(g_capMut);
  delete g_capture;
  g_capture = new std::vector<LogLine>();
  g_capturing = true;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lk(g_capMut);
  delete g_capture;
  g_capture = nullptr;
  g_capturing = false;
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lk(g_capMut);
  return g_capture ? *g_capture : std::vector<LogLine>{};
}

bool LogCapture::has(LogLevel level, const std::string& text) const { return count(level, text) > 0; }

int LogCapture::count(LogLevel level, const std::string& text) const {
  std::lock_guard<std::mutex> lk(g_capMut);
  int n = 0;
  if (g_capture)
    for (const LogLine& l : *g_capture)
      if (l.level == level && l.text.find(text) != std::string::npos) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lk(g_capMut);
  if (g_capture) g_capture->clear();
}
