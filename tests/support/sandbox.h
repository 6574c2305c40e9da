// A fresh root folder for one test: the platform layer points there, machine
// commands are only recorded, and the folder is removed afterwards.
#pragma once
#include <string>

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  const std::string& root() const { return root_; }
  // Real path of a system path inside the sandbox.
  std::string path(const char* sys_path) const;
  // Writes a file at a system path (folders made as needed).
  void write(const char* sys_path, const std::string& text) const;
  // Reads a whole file at a system path ("" when missing).
  std::string read(const char* sys_path) const;
  bool exists(const char* sys_path) const;

 private:
  std::string root_;
};
