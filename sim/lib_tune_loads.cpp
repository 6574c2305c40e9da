// Loads files of the tuning bench (see tune_loads.h).
#include "tune_loads.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zjsim {

namespace {

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool number(const std::string& s, double* v) {
  const std::string t = trim(s);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *v = std::strtod(t.c_str(), &end);
  // The whole field must be a number: "50x" stops at the x and fails, "1e999" sets errno, and
  // "nan" or "inf" parse but are not finite.
  return errno == 0 && end && *end == '\0' && std::isfinite(*v);
}

}  // namespace

// Appends to out without clearing it; when a line is bad, the loads of the lines before it stay
// there.
bool parse_tune_loads(const std::string& text, std::vector<TuneLoad>* out, std::string* err) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  auto fail = [&](const char* why) {
    if (err) *err = "line " + std::to_string(n) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error matches the line in the text.
    ++n;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ',')) f.push_back(field);
    // getline yields no field after a closing comma: "a,7.1,50," gives three, and the empty one
    // added here makes the error name the reactance instead of the field count.
    if (!line.empty() && line.back() == ',') f.push_back("");
    if (f.size() != 4) return fail("expected name,f_MHz,R_ohm,X_ohm");
    TuneLoad l;
    l.name = trim(f[0]);
    double mhz = 0;
    if (l.name.empty()) return fail("no name");
    if (!number(f[1], &mhz) || !(mhz > 0) || mhz > 1000) return fail("frequency not a number of MHz above 0");
    if (!number(f[2], &l.r_ohm) || l.r_ohm < 0) return fail("resistance not a number of ohms from 0");
    if (!number(f[3], &l.x_ohm)) return fail("reactance not a number of ohms");
    l.f_hz = mhz * 1e6;
    out->push_back(l);
  }
  return true;
}

bool read_tune_loads(const std::string& path, std::vector<TuneLoad>* out, std::string* err) {
  std::ifstream f(path);
  if (!f) {
    if (err) *err = path + ": cannot be read";
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  if (!parse_tune_loads(ss.str(), out, err)) {
    // The parser has already put its line number and reason into err; the path goes in front.
    if (err) *err = path + ": " + *err;
    return false;
  }
  return true;
}

}  // namespace zjsim
