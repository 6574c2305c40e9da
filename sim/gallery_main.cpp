// zorjib-gallery: every screen of the panel as PNGs.
//   zorjib-gallery DIR                  writes the pictures and index.html into DIR
//   zorjib-gallery --check REF OUT      compares them with the reviewed copies in
//                                       REF; differing pairs and difference
//                                       pictures go to OUT; exit 1 when any differ
#include <cstdio>
#include <cstring>
#include <string>

#include "gallery.h"
#include "platform/log.h"

#ifndef ZJ_PICTURES_DIR
#define ZJ_PICTURES_DIR "pictures"
#endif

int main(int argc, char** argv) {
  std::string pictures = ZJ_PICTURES_DIR;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--pictures") == 0) {
    pictures = argv[i + 1];
    i += 2;
  }
  const bool check = i < argc && std::strcmp(argv[i], "--check") == 0;
  if ((check && argc - i != 3) || (!check && argc - i != 1)) {
    std::fprintf(stderr,
                 "usage: zorjib-gallery [--pictures DIR] OUTDIR\n"
                 "       zorjib-gallery [--pictures DIR] --check REVIEWED_DIR DIFF_DIR\n");
    return 2;
  }
  zlog_quiet_trace(true);  // the unit's trace of the states made: not what a reader of this run wants
  std::string why;
  const auto shots = gallery_compose(pictures, &why);
  if (shots.empty()) {
    std::fprintf(stderr, "zorjib-gallery: %s\n", why.c_str());
    return 2;
  }
  if (!check) {
    if (gallery_write(shots, argv[i], &why) != 0) {
      std::fprintf(stderr, "zorjib-gallery: %s\n", why.c_str());
      return 2;
    }
    std::printf("zorjib-gallery: %zu screens and index.html in %s\n", shots.size(), argv[i]);
    return 0;
  }
  const int differ = gallery_check(shots, argv[i + 1], argv[i + 2]);
  if (differ == 0) {
    std::printf("zorjib-gallery: all %zu screens match the reviewed pictures in %s\n", shots.size(), argv[i + 1]);
    return 0;
  }
  std::printf("zorjib-gallery: %d of %zu screens differ from the reviewed pictures in %s.\n"
              "Look at the pictures in %s; when a change is meant, regenerate with\n"
              "  build/main/sim/zorjib-gallery docs/screens\n"
              "and commit the new pictures.\n",
              differ, shots.size(), argv[i + 1], argv[i + 2]);
  return 1;
}
