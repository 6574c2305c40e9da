#!/usr/bin/env bash
# Every folder of src/ stands in the layer order of the architecture note
# ("## Layers", numbered from the bottom), and no source file includes a
# header of a folder above its own, so the folders depend one way only.
# usage: layers_test.sh SOURCE_DIR
set -uo pipefail
src=$1
note="$src/docs/ARCHITECTURE.md"
[ -f "$note" ] || { echo "FAIL: no $note"; exit 1; }
declare -A rank
n=0
while read -r name; do
  n=$((n + 1))
  rank[$name]=$n
done < <(sed -n '/^## Layers/,/^## [^L]/p' "$note" | sed -n 's/^[0-9][0-9]*\. `\([a-z_]*\)`.*/\1/p')
[ "$n" -gt 1 ] || { echo "FAIL: no numbered folders in the Layers section of docs/ARCHITECTURE.md"; exit 1; }
bad=0 checked=0
for dir in "$src"/src/*/; do
  own=$(basename "$dir")
  [ -n "${rank[$own]:-}" ] || { echo "FAIL: src/$own has no place in the Layers section"; bad=$((bad + 1)); continue; }
  for f in "$dir"*.cpp "$dir"*.h; do
    [ -e "$f" ] || continue
    checked=$((checked + 1))
    while IFS=: read -r line inc; do
      target=${inc%%/*}
      [ "$target" = "$inc" ] && continue   # a header of the same folder
      [ -n "${rank[$target]:-}" ] || continue   # not a folder of src/
      if [ "${rank[$target]}" -gt "${rank[$own]}" ]; then
        echo "FAIL: src/$own/$(basename "$f"):$line includes $inc, a folder above $own"
        bad=$((bad + 1))
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" | sed 's/^\([0-9]*\):.*include[[:space:]]*"\([^"]*\)".*/\1:\2/')
  done
done
[ "$checked" -gt 0 ] || { echo "FAIL: no source files under $src/src"; exit 1; }
[ "$bad" = 0 ] && echo "layers: $n folders, $checked files, no include upwards"
exit $((bad > 0))
