#!/usr/bin/env bash
# Every file path the architecture note names (in backticks) exists, so the
# note cannot drift from the tree unnoticed.
# usage: paths_test.sh SOURCE_DIR
set -uo pipefail
src=$1
note="$src/docs/ARCHITECTURE.md"
[ -f "$note" ] || { echo "FAIL: no $note"; exit 1; }
missing=0 named=0
while read -r p; do
  named=$((named + 1))
  [ -e "$src/$p" ] || { echo "FAIL: $p named in docs/ARCHITECTURE.md does not exist"; missing=$((missing + 1)); }
done < <(grep -o '`[^` ]*/[^` ]*`' "$note" | tr -d '`' | grep -E '^(src|sim|tests|packaging|cmake|scripts|docs|bench|assets)/|^[A-Za-z_]+\.(txt|md)$' | grep -v '[<*]' | sed 's#/$##' | sort -u)
[ "$named" -gt 0 ] || { echo "FAIL: no paths found in the note"; exit 1; }
[ "$missing" = 0 ] && echo "architecture note: $named paths, all present"
exit $((missing > 0))
