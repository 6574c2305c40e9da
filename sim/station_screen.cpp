// The unit's screen as the station sees it: the texts of the last flushed
// frame (published by the unit's display layer under its screen_text
// setting) and the pixels of the file framebuffer, saved as PNG.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "display/framebuffer.h"
#include "display/screenshot.h"
#include "station.h"

namespace zjsim {

namespace {

constexpr double kPollS = 0.02;

// The text part of a published line "x y slot text".
std::string text_of(const std::string& line) {
  size_t p = 0;
  for (int i = 0; i < 3 && p != std::string::npos; ++i) {
    p = line.find(' ', p);
    if (p != std::string::npos) ++p;
  }
  return p == std::string::npos ? std::string() : line.substr(p);
}

// Matches one character against a class "[...]" at p (ranges like A-Z);
// *after points past it. A class without its ']' is taken literally.
bool class_match(const char* p, char c, const char** after) {
  const char* q = p + 1;
  bool hit = false;
  for (; *q && *q != ']'; ++q) {
    if (q[1] == '-' && q[2] && q[2] != ']') {
      hit = hit || (c >= q[0] && c <= q[2]);
      q += 2;
    } else {
      hit = hit || c == *q;
    }
  }
  if (!*q) {
    *after = p + 1;
    return c == '[';
  }
  *after = q + 1;
  return hit;
}

// Glob match of a whole text: '?' any one character, '*' any run, "[A-Z]"
// one character of a class.
bool glob(const char* p, const char* t) {
  if (!*p) return !*t;
  if (*p == '*') return glob(p + 1, t) || (*t && glob(p, t + 1));
  if (!*t) return false;
  if (*p == '[') {
    const char* after = nullptr;
    return class_match(p, *t, &after) && glob(after, t + 1);
  }
  return (*p == '?' || *p == *t) && glob(p + 1, t + 1);
}

bool has_text(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (station_text_matches(text_of(l), text)) return true;
  return false;
}

}  // namespace

bool station_text_matches(const std::string& drawn, const std::string& want) {
  if (!want.empty() && want[0] == '=') return drawn == want.substr(1);
  if (!want.empty() && want[0] == '~') return glob(want.c_str() + 1, drawn.c_str());
  return drawn.find(want) != std::string::npos;
}

std::vector<std::string> station_screen_texts(const Station& s) {
  std::vector<std::string> out;
  std::istringstream in(read_text_file(s.screen_file));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

bool station_screen_has(const Station& s, const std::string& text) {
  return has_text(station_screen_texts(s), text);
}

bool station_wait_screen(Station& s, const std::string& text, bool want, double timeout_s) {
  double end = mono_s() + std::max(timeout_s, 0.0);
  for (;;) {
    if (station_screen_has(s, text) == want) return true;
    if (mono_s() >= end) return false;
    sleep_s(kPollS);
  }
}

bool station_wait_ready(Station& s, double timeout_s) {
  constexpr const char* kCountdown = "Loading ...";
  constexpr int kCountdownSteps = 5;     // "Loading ... 5" down to "1" at least
  constexpr double kAfterCountdownS = 1.5;  // no texts (no fonts): the trace tells the end
  double end = mono_s() + std::max(timeout_s, 0.0);
  while (!s.ready.load()) {
    bool countdown = station_screen_has(s, kCountdown);
    if (countdown) s.saw_countdown = true;
    if (s.saw_countdown.load() && !countdown) s.ready = true;
    {
      std::lock_guard<std::mutex> lk(s.watch.mut);
      if (s.watch.countdown_lines >= kCountdownSteps &&
          mono_s() - s.watch.countdown_last_s > kAfterCountdownS)
        s.ready = true;
      if (s.watch.ended) return s.ready.load();
    }
    if (s.ready.load()) break;
    if (mono_s() >= end) return false;
    sleep_s(kPollS);
  }
  return true;
}

int station_save_png(const Station& s, const std::string& path) {
  int fd = ::open(s.fb_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  FrameBuffer fb;
  fb.width = kFbFileWidth;
  fb.height = kFbFileHeight;
  fb.bytesPerPixel = 4;
  fb.lineBytes = uint32_t(kFbFileWidth) * 4;
  fb.size = fb.lineBytes * uint32_t(kFbFileHeight);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_size < off_t(fb.size)) {
    ::close(fd);
    return -1;
  }
  void* m = ::mmap(nullptr, fb.size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return -1;
  // The unit flushes whole frames into this mapping; a shot taken during a
  // flush may show parts of two consecutive frames.
  fb.screen = static_cast<uint8_t*>(m);
  int rc = fbSavePng(&fb, FB_SHOT_SCREEN, path.c_str());
  ::munmap(m, fb.size);
  return rc;
}

}  // namespace zjsim
