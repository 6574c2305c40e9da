/*
 * Gives a test its own temporary root and points the platform layer's shared settings at it, so
 * system paths resolve inside that folder. Two sandboxes alive at once would overwrite each
 * other's root.
 */
#include "support/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/command.h"
#include "platform/paths.h"
#include "platform/settings.h"

Sandbox::Sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zjtest.XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  root_ = made ? made : "/tmp/zjtest.fallback";
  std::filesystem::create_directories(root_ + "/opt/set");
  PlatSettings& s = plat_settings();
  // Back to the defaults first, so nothing an earlier test set carries over.
  s = PlatSettings{};
  s.root = root_;
  s.remount = false;
  s.machine_commands = false;
  plat_set_root(root_);
  cmd_clear_recorded();
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The overload with an error code reports a failed removal without throwing out of the
  // destructor.
  std::filesystem::remove_all(root_, ec);
  plat_set_root("/");
}

std::string Sandbox::path(const char* sys_path) const { return root_ + sys_path; }

void Sandbox::write(const char* sys_path, const std::string& text) const {
  std::filesystem::path p = path(sys_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string Sandbox::read(const char* sys_path) const {
  std::ifstream in(path(sys_path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Sandbox::exists(const char* sys_path) const { return std::filesystem::exists(path(sys_path)); }
