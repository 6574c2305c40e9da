#include "platform/log.h"

#include "platform/settings.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace {
std::mutex g_capMut;
std::vector<LogLine>* g_capture = nullptr;  // guarded by g_capMut
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_capturing{false};  // a capture is open: every line is formatted for it
std::once_flag g_openlog;

void emit_text(LogLevel level, const char* buf) {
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

void emit(LogLevel level, const char* fmt, va_list ap) {
  // A quiet trace that nobody captures is not even put into words.
  if (level == LOG_TRACE_STREAM && g_quiet.load(std::memory_order_relaxed) &&
      !g_capturing.load(std::memory_order_acquire))
    return;
  char buf[2048];
  vsnprintf(buf, sizeof buf, fmt, ap);
  emit_text(level, buf);
}
}  // namespace

void zlog_text(LogLevel level, const char* text) {
  if (level == LOG_TRACE_STREAM && g_quiet.load(std::memory_order_relaxed) &&
      !g_capturing.load(std::memory_order_acquire))
    return;
  emit_text(level, text);
}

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

namespace {
void repeat_forget_all();
}

LogCapture::LogCapture() {
  repeat_forget_all();  // a new observer sees the first line of every run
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
  repeat_forget_all();
  std::lock_guard<std::mutex> lk(g_capMut);
  if (g_capture) g_capture->clear();
}

// The repeat limiter: a device that fails on every exchange or retry logs its
// message once, then a count at most every ten seconds.

namespace {

struct RepeatRun {
  LogLevel level;
  std::string text;     // the last text logged or held back under the key
  int64_t shown_us;     // when the last line of the run was logged
  long long held = 0;   // repeats held back since then
};

constexpr size_t kMaxRuns = 64;  // distinct messages followed at once

std::mutex g_mut;
std::map<std::string, RepeatRun>* g_runs = new std::map<std::string, RepeatRun>();  // kept to the end (guarded by g_mut)

// "<text> (repeated N times)", the text's own line end kept last.
std::string CountLine(const RepeatRun& r) {
  std::string t = r.text;
  bool nl = !t.empty() && t.back() == '\n';
  if (nl) t.pop_back();
  t += " (repeated " + std::to_string(r.held) + " times)";
  if (nl) t += '\n';
  return t;
}

// Drops the run that was logged longest ago (its count logged first); g_mut held.
void DropOldest(std::string* out, LogLevel* level) {
  auto oldest = g_runs->begin();
  for (auto it = g_runs->begin(); it != g_runs->end(); ++it)
    if (it->second.shown_us < oldest->second.shown_us) oldest = it;
  if (oldest->second.held > 0) {
    *out = CountLine(oldest->second);
    *level = oldest->second.level;
  }
  g_runs->erase(oldest);
}

void repeat_forget_all() {
  std::lock_guard<std::mutex> lk(g_mut);
  g_runs->clear();
}

}  // namespace

void zlog_repeat(LogLevel level, const char* key, const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  const int64_t now = clock_us();
  std::string dropped, line;
  LogLevel dropped_level = level;
  {
    std::lock_guard<std::mutex> lk(g_mut);
    std::string k = key ? key : buf;
    auto it = g_runs->find(k);
    if (it == g_runs->end()) {
      if (g_runs->size() >= kMaxRuns) DropOldest(&dropped, &dropped_level);
      g_runs->emplace(k, RepeatRun{level, buf, now, 0});
      line = buf;
    } else {
      RepeatRun& r = it->second;
      r.text = buf;
      r.level = level;
      if (now - r.shown_us < kLogRepeatPeriod_us) {
        ++r.held;
      } else {
        // A period has passed: the count of the run, or the text again when
        // nothing was held back (the message came back after a quiet spell).
        ++r.held;
        line = r.held > 1 ? CountLine(r) : std::string(buf);
        r.held = 0;
        r.shown_us = now;
      }
    }
  }
  // Logged outside the limiter's lock: a capture or syslog may take its time.
  if (!dropped.empty()) zlog_text(dropped_level, dropped.c_str());
  if (!line.empty()) zlog_text(level, line.c_str());
}

void zlog_repeat_end(const char* key) {
  if (!key) return;
  std::string line;
  LogLevel level = LOG_ERR_LEVEL;
  {
    std::lock_guard<std::mutex> lk(g_mut);
    auto it = g_runs->find(key);
    if (it == g_runs->end()) return;
    if (it->second.held > 0) {
      line = CountLine(it->second);
      level = it->second.level;
    }
    g_runs->erase(it);
  }
  if (!line.empty()) zlog_text(level, line.c_str());
}
