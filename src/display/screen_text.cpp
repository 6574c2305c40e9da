#include "display/screen_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/settings.h"

namespace {

// One drawn text; kept as drawn and put into words only when published, so a
// pass that draws the same texts again costs a compare, not a format.
struct Entry {
  int slot, x, y;
  std::string text;
  bool operator==(const Entry& o) const { return slot == o.slot && x == o.x && y == o.y && text == o.text; }
};

struct Recorder {
  std::once_flag once;
  std::atomic<bool> on{false};
  std::string path;               // real path of the published file
  std::mutex mut;                 // guards the two lists
  std::vector<Entry> frame;       // texts drawn since the last restore: the first count entries
  size_t count = 0;               // entries past count are kept only for their buffers
  std::vector<Entry> published;   // texts of the last published frame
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
void write_list(const std::string& path, const std::vector<Entry>& lines) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string all;
  for (const Entry& e : lines) {
    char head[48];
    std::snprintf(head, sizeof head, "%d %d %d ", e.x, e.y, e.slot);
    all += head;
    for (char c : e.text) all += c == '\n' || c == '\r' ? ' ' : c;  // one text, one line
    all += '\n';
  }
  bool ok = ::write(fd, all.data(), all.size()) == ssize_t(all.size());
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

void screen_text_clear() {
  Recorder& r = rec();
  if (!r.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lk(r.mut);
  r.count = 0;
}

void screen_text_add(int slot, int x, int y, const char* text) {
  Recorder& r = rec();
  if (!r.on.load(std::memory_order_relaxed) || !text) return;
  std::lock_guard<std::mutex> lk(r.mut);
  if (r.count >= 4096) return;
  // An entry of an earlier frame is written over in place: its text keeps its buffer.
  if (r.count == r.frame.size()) r.frame.emplace_back();
  Entry& e = r.frame[r.count++];
  e.slot = slot, e.x = x, e.y = y;
  e.text.assign(text);
}

void screen_text_publish() {
  Recorder& r = rec();
  if (!r.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lk(r.mut);
  const auto end = r.frame.begin() + long(r.count);
  if (r.published.size() == r.count && std::equal(r.frame.begin(), end, r.published.begin())) return;
  r.published.assign(r.frame.begin(), end);
  write_list(r.path, r.published);
}
