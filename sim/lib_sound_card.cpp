/*
 * Writes an ALSA configuration for emulated cards into a directory and makes it the one this
 * process uses. After setup, control and results pass through files in that directory: one marker
 * file per unit unplugs both its cards, and a stamp file per direction gives the start time. Setup
 * comes first, since it creates the directory.
 */
#include "sound_card.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

std::string sound_card_setup(const std::string& dir, const std::string& units) {
  std::filesystem::create_directories(dir);
  const std::string conf = dir + "/asound.conf";
  std::ofstream f(conf);
  f << "pcm_type.zjcard { lib \"" << ZJ_SOUND_CARD_PLUGIN << "\" }\n";
  for (char u : units) {
    const std::string x(1, u);
    f << "pcm.zjcardcap" << x << " { type zjcard; unplug \"" << dir << "/unplug" << x << "\"; stamp \"" << dir
      << "/stampcap" << x << "\" }\n"
      << "pcm.zjcardplay" << x << " { type zjcard; unplug \"" << dir << "/unplug" << x << "\"; stamp \"" << dir
      << "/stampplay" << x << "\" }\n"
      << "pcm.zjcap" << x << " { type file; slave.pcm zjcardcap" << x << "; file \"/dev/null\"; infile \"" << dir
      << "/in" << x << ".raw\"; format raw }\n"
      << "pcm.zjplay" << x << " { type file; slave.pcm zjcardplay" << x << "; file \"" << dir << "/out" << x
      << ".raw\"; format raw }\n";
  }
  f.close();
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  // ALSA keeps its parsed configuration, so it is dropped here to make the next open read the new
  // file, which was closed above to be complete.
  snd_config_update_free_global();
  return conf;
}

void sound_card_unplug(const std::string& dir, char unit, bool unplugged) {
  const std::string p = dir + "/unplug" + unit;
  if (unplugged) std::ofstream(p) << "unplugged\n";
  else std::filesystem::remove(p);
}

long long sound_card_start_ns(const std::string& dir, char unit, bool capture) {
  std::ifstream f(dir + (capture ? "/stampcap" : "/stampplay") + unit);
  long long ns = 0;
  f >> ns;
  return ns;
}
