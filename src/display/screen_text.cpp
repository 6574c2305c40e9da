#include "display/screen_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/settings.h"

namespace {

struct Recorder {
  std::once_flag once;
  std::atomic<bool> on{false};
  std::string path;                    // real path of the published file
  std::mutex mut;                      // guards the two lists
  std::vector<std::string> frame;      // texts drawn since the last restore
  std::vector<std::string> published;  // texts of the last published frame
};

Recorder& rec() {
  static Recorder r;
  std::call_once(r.once, [] {
    const std::string& sys = plat_settings().screen_text;
    if (sys.empty()) return;
    r.path = sys[0] == '/' ? plat_path(sys.c_str()) : sys;
    r.on = true;
  });
  return r;
}

// Replaces the file by rename, so a reader never sees half a list.
void write_list(const std::string& path, const std::vector<std::string>& lines) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  bool ok = ::write(fd, all.data(), all.size()) == ssize_t(all.size());
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

void screen_text_clear() {
  Recorder& r = rec();
  if (!r.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lk(r.mut);
  r.frame.clear();
}

void screen_text_add(int slot, int x, int y, const char* text) {
  Recorder& r = rec();
  if (!r.on.load(std::memory_order_relaxed) || !text) return;
  char head[48];
  std::snprintf(head, sizeof head, "%d %d %d ", x, y, slot);
  std::string line = head + std::string(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';  // one text, one line
  std::lock_guard<std::mutex> lk(r.mut);
  if (r.frame.size() < 4096) r.frame.push_back(std::move(line));
}

void screen_text_publish() {
  Recorder& r = rec();
  if (!r.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lk(r.mut);
  if (r.frame == r.published) return;
  r.published = r.frame;
  write_list(r.path, r.published);
}
