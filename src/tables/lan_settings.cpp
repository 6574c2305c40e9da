#include "tables/lan_settings.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/works.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/save_writer.h"
#include "platform/table_file.h"

std::atomic<int> CntIP{3}, CntDNS{3}, CntNetMask{3}, CntGateway{3};

namespace {

constexpr const char* kKeywords[kLanItems] = {"address", "netmask", "gateway", "nameserver"};

std::mutex g_saveMut;  // one rewrite of the file at a time

// One line of the file: where it is, and the setting it carries.
struct LanLine {
  size_t begin, end;   // content, without the line feed
  bool lineFeed;       // ended by a line feed (the last line may not be)
  int item;            // LanItem of a line of the unit's interface, -1 any other line
  size_t indent;       // blanks and tabs before the keyword
  size_t value;        // start of the value (after the keyword and its blanks)
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The words of a line's content (blanks and tabs separate them).
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !blank(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Top-level words that end an interface stanza.
bool ends_stanza(std::string_view word) {
  return word == "auto" || word == "mapping" || word == "source" || word == "source-directory" ||
         word.substr(0, 6) == "allow-" || word == "rename";
}

// The lines of a file, each with the setting it carries. The settings are
// those of the unit's interface: the first IPv4 stanza ("iface NAME inet")
// other than the loopback; a file without any stanza is read as a whole.
// Reading and rewriting both go through here, so they agree on every line.
std::vector<LanLine> scan(const std::string& file) {
  std::vector<LanLine> lines;
  bool anyStanza = false;
  for (size_t p = 0; p < file.size();) {
    size_t nl = file.find('\n', p);
    if (nl == std::string::npos) nl = file.size();
    lines.push_back({p, nl, nl < file.size(), -1, 0, 0});
    const auto words = words_of(std::string_view(file).substr(p, nl - p));
    if (!words.empty() && words[0] == "iface") anyStanza = true;
    p = nl + 1;
  }
  enum { OUTSIDE, UNIT, OTHER } where = OUTSIDE;
  bool unitSeen = false;
  for (LanLine& l : lines) {
    std::string_view s = std::string_view(file).substr(l.begin, l.end - l.begin);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    const auto words = words_of(s);
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "iface") {
      const bool unit = !unitSeen && words.size() >= 3 && words[1] != "lo" && words[2] == "inet";
      if (unit) unitSeen = true;
      where = unit ? UNIT : OTHER;
      continue;
    }
    if (ends_stanza(words[0])) {
      where = OUTSIDE;
      continue;
    }
    if (anyStanza && where != UNIT) continue;
    for (int k = 0; k < kLanItems; ++k) {
      if (words[0] != kKeywords[k]) continue;
      l.item = k;
      l.indent = size_t(words[0].data() - s.data());
      size_t v = l.indent + words[0].size();
      while (v < s.size() && blank(s[v])) ++v;
      l.value = v;
      break;
    }
  }
  return lines;
}

// The value of a setting line: after the keyword, without the carriage
// return and the blanks at its end.
std::string value_of(const std::string& file, const LanLine& l) {
  size_t b = l.begin + l.value, e = l.end;
  while (e > b && (file[e - 1] == '\r' || blank(file[e - 1]))) --e;
  return file.substr(b, e - b);
}

// The message of a file that cannot be read.
void log_open_error(int err) { ztrace("Error opening network connection configuration file. CODE: %d\n", err); }

bool item_ok(int which) { return which >= 0 && which < kLanItems; }

std::atomic<int>* cursor_of(int which) {
  switch (which) {
    case kLanIp: return &CntIP;
    case kLanNetMask: return &CntNetMask;
    case kLanGateway: return &CntGateway;
    case kLanDns: return &CntDNS;
    default: return nullptr;
  }
}

}  // namespace

void SplitAddr(const char* text, uint8_t out[4]) {
  if (!text) return;
  int n = 0;
  for (const char* p = text; *p && n < 4;) {
    const char* dot = std::strchr(p, '.');
    const size_t len = dot ? size_t(dot - p) : std::strlen(p);
    if (len > 0) {
      char part[16];
      std::snprintf(part, sizeof part, "%.*s", int(len < 15 ? len : 15), p);
      long v = std::atol(part);
      out[n++] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    if (!dot) break;
    p = dot + 1;
  }
}

void SplitAddrInv(char* out, size_t size, const uint8_t in[4]) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%i.%i.%i.%i", in[0], in[1], in[2], in[3]);
}

int ReadLanParam(works* w) {
  LanSettings& lan = w->tables.lan;
  {
    std::lock_guard<std::mutex> lk(lan.mut);
    lan.text[kLanGateway][0] = lan.text[kLanDns][0] = '\0';
  }
  std::string file;
  if (table_read_all(kLanFile, &file, kLanFileMax) != 0) {
    log_open_error(errno);
    return -1;
  }
  std::lock_guard<std::mutex> lk(lan.mut);
  for (auto& t : lan.text) t[0] = '\0';
  for (const LanLine& l : scan(file)) {
    if (l.item < 0) continue;
    std::snprintf(lan.text[l.item], kLanTextLen, "%s", value_of(file, l).c_str());
    if (l.item == kLanIp) ztrace("ip: %s\n", lan.text[kLanIp]);
    if (l.item == kLanNetMask) ztrace("NetMask: %s\n", lan.text[kLanNetMask]);
  }
  SplitAddr(lan.text[kLanIp], lan.addr[kLanIp]);
  SplitAddr(lan.text[kLanNetMask], lan.addr[kLanNetMask]);
  lan.gatewayNone = lan.text[kLanGateway][0] == '\0';
  if (!lan.gatewayNone) {
    SplitAddr(lan.text[kLanGateway], lan.addr[kLanGateway]);
    ztrace("gateway: %s\n", lan.text[kLanGateway]);
  }
  lan.dnsNone = lan.text[kLanDns][0] == '\0';
  if (!lan.dnsNone) {
    SplitAddr(lan.text[kLanDns], lan.addr[kLanDns]);
    ztrace("DNS: %s\n", lan.text[kLanDns]);
  }
  ztrace("ReadLanParam DNS_none=%d Gateway_none=%d\n", int(lan.dnsNone), int(lan.gatewayNone));
  return 0;
}

namespace {

using LanAddrs = std::array<std::array<uint8_t, 4>, kLanItems>;

// Rewrites the file with the given addresses and restarts the interfaces
// (the writer's thread); *written tells whether the file was replaced.
int lan_rewrite(const LanAddrs& addr, const std::array<bool, kLanItems>& none, bool* written) {
  *written = false;
  std::lock_guard<std::mutex> saveLock(g_saveMut);
  if (rootfs_remount_rw() != 0) return -1;
  std::string old;
  if (table_read_all(kLanFile, &old, kLanFileMax) != 0) {
    log_open_error(errno);
    return -1;
  }
  // Only the values of the unit's lines change: indentation, carriage
  // returns, line ends and every other line stay byte for byte.
  std::string out;
  out.reserve(old.size() + 64);
  for (const LanLine& l : scan(old)) {
    const size_t endAll = l.end + (l.lineFeed ? 1 : 0);
    if (l.item < 0) {
      out.append(old, l.begin, endAll - l.begin);
      continue;
    }
    std::string line(old, l.begin, l.indent);
    line += kKeywords[l.item];
    line += ' ';
    if (!none[size_t(l.item)]) {
      char text[20];
      SplitAddrInv(text, sizeof text, addr[size_t(l.item)].data());
      line += text;
    }
    if (l.item == kLanIp) ztrace("--->new ip: %s \n", line.c_str());
    out += line;
    if (l.end > l.begin && old[l.end - 1] == '\r') out += '\r';
    if (l.lineFeed) out += '\n';
  }
  const std::string real = plat_path(kLanFile);
  struct stat st {};
  const int mode = ::stat(real.c_str(), &st) == 0 ? int(st.st_mode & 07777) : 0644;
  if (atomic_write_file(real, [&out](FILE* f) { return std::fwrite(out.data(), 1, out.size(), f) == out.size(); },
                        mode) != 0) {
    zlog_err("can't write %s error %d", kLanFile, errno);
    return -1;
  }
  *written = true;
  return cmd_run(kLanRestartCmd, CMD_MACHINE);
}

}  // namespace

int SaveLanParam(works* w) {
  LanAddrs addr{};
  std::array<bool, kLanItems> none{};
  {
    LanSettings& lan = w->tables.lan;
    std::lock_guard<std::mutex> lk(lan.mut);
    for (int i = 0; i < kLanItems; ++i) std::memcpy(addr[size_t(i)].data(), lan.addr[i], 4);
    none[kLanGateway] = lan.gatewayNone != 0;
    none[kLanDns] = lan.dnsNone != 0;
    // Handed over under the lock: an older set of addresses never replaces a newer one.
    return save_task(kLanFile, [addr, none](bool* written) { return lan_rewrite(addr, none, written); });
  }
}

void LanGetAddress(works* w, int which, uint8_t out[4]) {
  std::memset(out, 0, 4);
  if (!item_ok(which)) return;
  std::lock_guard<std::mutex> lk(w->tables.lan.mut);
  std::memcpy(out, w->tables.lan.addr[which], 4);
}

void LanSetAddress(works* w, int which, const uint8_t in[4]) {
  if (!item_ok(which)) return;
  LanSettings& lan = w->tables.lan;
  std::lock_guard<std::mutex> lk(lan.mut);
  std::memcpy(lan.addr[which], in, 4);
  if (which == kLanGateway) lan.gatewayNone = 0;
  if (which == kLanDns) lan.dnsNone = 0;
}

void LanGetText(works* w, int which, char out[32]) {
  out[0] = '\0';
  if (!item_ok(which)) return;
  std::lock_guard<std::mutex> lk(w->tables.lan.mut);
  std::memcpy(out, w->tables.lan.text[which], kLanTextLen);
  out[kLanTextLen - 1] = '\0';
}

void LanSetText(works* w, int which, const char* text) {
  if (!item_ok(which)) return;
  std::lock_guard<std::mutex> lk(w->tables.lan.mut);
  std::snprintf(w->tables.lan.text[which], kLanTextLen, "%s", text ? text : "");
}

int LanCursor(int which) {
  std::atomic<int>* c = cursor_of(which);
  const int v = c ? c->load() : 3;
  return (v >= 0 && v <= 3) ? v : 3;
}

void LanSetCursor(int which, int position) {
  if (std::atomic<int>* c = cursor_of(which)) *c = (position >= 0 && position <= 3) ? position : 3;
}
