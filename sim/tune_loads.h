// Loads for the tuning bench: one a line, "name,f_MHz,R_ohm,X_ohm", '#'
// starting a comment, blank lines skipped.
#pragma once
#include <string>
#include <vector>

namespace zjsim {

struct TuneLoad {
  std::string name;
  double f_hz = 0;
  double r_ohm = 0, x_ohm = 0;
};

// Parses the text of a loads file into out (appended). False, with
// "line N: reason" in err, at the first bad line (out then holds the lines before it).
bool parse_tune_loads(const std::string& text, std::vector<TuneLoad>* out, std::string* err);
// Reads and parses a file; false with the reason in err.
bool read_tune_loads(const std::string& path, std::vector<TuneLoad>* out, std::string* err);

}  // namespace zjsim
