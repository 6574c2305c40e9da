#!/bin/sh
# Makes the font files of the program's slot table resolve under a root:
#   ROOT/opt/fonts/PTS55F_W.ttf, ROOT/opt/fonts/PTS75F_W.ttf -> PT Sans of
#   fonts-paratype; for a root other than "/" (a sandbox, the simulated
#   station) also ROOT/usr/share/fonts/truetype/dejavu/*.ttf -> DejaVu.
# usage: install-fonts.sh ROOT
set -eu
ROOT=${1:?usage: install-fonts.sh ROOT}
ROOT=${ROOT%/}

PARATYPE=/usr/share/fonts/truetype/paratype
DEJAVU=/usr/share/fonts/truetype/dejavu

find_font() {  # first existing file of the arguments
  for f in "$@"; do
    [ -f "$f" ] && { echo "$f"; return 0; }
  done
  if command -v dpkg >/dev/null 2>&1; then
    dpkg -L fonts-paratype 2>/dev/null | grep -i "/$(basename "$1")\$" | head -n 1 && return 0
  fi
  return 1
}

link() {  # link TARGET LINKNAME
  mkdir -p "$(dirname "$2")"
  ln -sfn "$1" "$2"
}

regular=$(find_font "$PARATYPE/PTS55F.ttf") || { echo "install-fonts: PT Sans (fonts-paratype) not found" >&2; exit 1; }
bold=$(find_font "$PARATYPE/PTS75F.ttf") || { echo "install-fonts: PT Sans Bold (fonts-paratype) not found" >&2; exit 1; }
link "$regular" "$ROOT/opt/fonts/PTS55F_W.ttf"
link "$bold" "$ROOT/opt/fonts/PTS75F_W.ttf"

if [ -n "$ROOT" ]; then
  for f in DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSans-Oblique.ttf; do
    [ -f "$DEJAVU/$f" ] || { echo "install-fonts: $DEJAVU/$f (fonts-dejavu) not found" >&2; exit 1; }
    link "$DEJAVU/$f" "$ROOT$DEJAVU/$f"
  done
fi
