// Writes the default table files the package ships into a folder: the same
// tables the simulated station lays out, so a fresh unit starts from files
// the program is tested with.
// usage: zj_default_tables DIR
#include <cstdio>
#include <string>

#include "station.h"

namespace {

// The files copied; setup.txt is left out: the program writes its own
// defaults when it is missing.
constexpr const char* kTables[] = {"config.txt", "ventola.txt", "filter.txt", "antenna.txt"};

// The station's comment lines name the station; the shipped files name the unit.
std::string for_the_unit(std::string text) {
  const std::string from = "the simulated station", to = "the unit";
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Lays out a temporary station root and copies its tables to DIR; 0 on success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zj_default_tables DIR\n");
    return 2;
  }
  std::string out = argv[1], why;
  zjsim::Station s;
  if (!zjsim::make_dirs(out) || !zjsim::station_layout(s, &why)) {
    std::fprintf(stderr, "zj_default_tables: %s\n", why.empty() ? ("cannot make " + out).c_str() : why.c_str());
    zjsim::station_remove_root(s);
    return 1;
  }
  int rc = 0;
  for (const char* name : kTables) {
    std::string text = zjsim::read_text_file(s.root + "/opt/set/" + name);
    if (text.empty() || !zjsim::write_text_file(out + "/" + name, for_the_unit(text))) {
      std::fprintf(stderr, "zj_default_tables: cannot write %s/%s\n", out.c_str(), name);
      rc = 1;
    }
  }
  zjsim::station_remove_root(s);
  return rc;
}
