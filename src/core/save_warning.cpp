#include "core/save_warning.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "alarms/errors.h"
#include "state/works.h"
#include "display/text.h"
#include "platform/log.h"
#include "platform/save_writer.h"

namespace {

constexpr int kNameMax = 12;         // characters of the error key's second line
constexpr int kErrKeyFont = 10;      // font slot of the error keys' text
constexpr int kErrKeyRoom_px = 120;  // text room of an error key (125 pixels, text from 4 in)
constexpr const char* kLabel = "Save failed";

// The files whose last save failed, in the order of their names.
struct FailedSaves {
  std::mutex mut;
  std::set<std::string> paths;
};

FailedSaves& failed() {
  static FailedSaves f;
  return f;
}

void report(void* ctx, const char* sys_path, bool ok) { SaveWarningReport(static_cast<works*>(ctx), sys_path, ok); }

}  // namespace

void SaveWarningName(const char* sys_path, char* out, int size) {
  if (size <= 0) return;
  const char* slash = std::strrchr(sys_path, '/');
  std::string name = slash ? slash + 1 : sys_path;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  // The end of a long name tells the files apart (atu_ant2_b14): keep it.
  if (name.size() > size_t(kNameMax)) name = name.substr(name.size() - size_t(kNameMax));
  while (name.size() > 1 && getStringSpace(kErrKeyFont, name.c_str()) > kErrKeyRoom_px) name.erase(0, 1);
  std::snprintf(out, size_t(size), "%s", name.c_str());
}

void SaveWarningReport(works* w, const char* sys_path, bool ok) {
  FailedSaves& f = failed();
  std::lock_guard<std::mutex> lk(f.mut);
  char name[kNameMax + 1];
  if (!ok) {
    f.paths.insert(sys_path);
    SaveWarningName(sys_path, name, sizeof name);
    zlog_err("save of %s failed: the file keeps its old content", sys_path);
    ztrace("save of %s failed\n", sys_path);
    SetErrorLines(w, kErrSaveFailed, kLabel, name);
    AddErrore(w, kErrSaveFailed);
    return;
  }
  if (f.paths.erase(sys_path) == 0) return;
  if (f.paths.empty()) {
    DeleteErrore(w, kErrSaveFailed);
    return;
  }
  // Another file still holds an older state: the warning names it now.
  SaveWarningName(f.paths.begin()->c_str(), name, sizeof name);
  SetErrorLines(w, kErrSaveFailed, kLabel, name);
}

void SaveWarningInstall(works* w) { save_writer_set_report(report, w); }
