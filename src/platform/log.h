// Logging: the system log (information and error level) and the developer
// trace on the error stream, both capturable by tests.
#pragma once
#include <string>
#include <vector>

enum LogLevel { LOG_TRACE_STREAM = 0, LOG_INFO_LEVEL = 1, LOG_ERR_LEVEL = 2 };

void zlog_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void zlog_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Developer trace on the error stream (text printed as given, no line end added).
void ztrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A message that can come again and again (a device's error per exchange or
// per retry): the first of a run is logged as given; repeats are counted, and
// at most every kLogRepeatPeriod_us (monotonic clock) one line "<text>
// (repeated N times)" tells how many were held back. key names the message
// (nullptr: its text). Any thread.
constexpr long long kLogRepeatPeriod_us = 10'000'000;
void zlog_repeat(LogLevel level, const char* key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The condition behind a key has ended (a line came back): the count still
// held back is logged, and the next such message starts a new run.
void zlog_repeat_end(const char* key);
// Logs a text already formatted, at a level (the repeat limiter's output).
void zlog_text(LogLevel level, const char* text);
// Silences the error-stream trace (benchmarks, long soaks); capture still sees it.
void zlog_quiet_trace(bool quiet);

struct LogLine {
  LogLevel level;
  std::string text;
};

// While one exists, every log and trace line is also recorded here. Opening
// or clearing one starts every repeat run afresh, so what it sees first is
// the first line of each.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LogLine> lines() const;
  // True when some line of this level contains the text.
  bool has(LogLevel level, const std::string& text) const;
  int count(LogLevel level, const std::string& text) const;
  void clear();
};
