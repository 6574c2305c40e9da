#!/usr/bin/env bash
# Every thread kind and every lock of the program has its line in the
# architecture note, so a new thread or mutex cannot come in unnoticed. The
# lists are read from the code: the thread names given to the threads
# (kThreadNames), the entry of every thread started (ThreadEntryOf and every
# other std::thread made in src/), and every std::mutex, shared_mutex and
# pthread mutex declared in src/. A thread's row starts with its name; a
# lock's row names the lock and the file declaring it, both in backticks.
# usage: threads_locks_test.sh SOURCE_DIR
set -uo pipefail
src=$1
note="$src/docs/ARCHITECTURE.md"
threads="$src/src/threads/threads.cpp"
[ -f "$note" ] && [ -f "$threads" ] || { echo "FAIL: no $note or $threads"; exit 1; }
fail=0
bad() { echo "FAIL: $*"; fail=$((fail + 1)); }

# Thread names: the quoted strings of the kThreadNames table.
names=$(sed -n '/kThreadNames\[TH_COUNT\]/,/};/p' "$threads" | grep -o '"[^"]*"' | tr -d '"')
[ "$(echo "$names" | wc -w)" -ge 10 ] || bad "thread names not found in $threads"
for n in $names; do
  grep -qF "| \`$n\` |" "$note" || bad "thread \`$n\` has no row in docs/ARCHITECTURE.md"
done

# Entries: what start-up fills the thread table with, and every other std::thread(entry, ...).
entries=$( (grep -hoE 'e\[TH_[A-Z_]+\] = [A-Za-z_]+;' "$src"/src/core/*.cpp | sed 's/.*= //; s/;//'
            grep -rhoE 'std::thread\(&?[A-Za-z_:]+' "$src/src" | sed -E 's/std::thread\(&?//') |
          grep -vx 'nullptr\|entry' | sort -u)
[ "$(echo "$entries" | wc -w)" -ge 10 ] || bad "thread entries not found under src/"
for e in $entries; do
  grep -qF "\`$e\`" "$note" || bad "thread entry \`$e\` is not named in docs/ARCHITECTURE.md"
done

# Locks: file and name of every mutex declaration (members, globals, statics).
locks=0
while IFS=: read -r file decl; do
  rel=${file#"$src/"}
  for m in $(echo "$decl" | sed -E 's/.*(std::(shared_|recursive_)?mutex|pthread_mutex_t)[[:space:]]+//; s/[;{=].*//; s/\[[^]]*\]//g' | tr ',' ' '); do
    locks=$((locks + 1))
    grep -F "\`$rel\`" "$note" | grep -qF "\`$m\`" ||
      bad "lock \`$m\` of \`$rel\` has no line in docs/ARCHITECTURE.md"
  done
done < <(grep -rE '^[^/]*(std::(shared_|recursive_)?mutex|pthread_mutex_t)[[:space:]]+[A-Za-z_]' "$src/src" --include='*.h' --include='*.cpp')
[ "$locks" -ge 20 ] || bad "only $locks locks found under src/"

[ "$fail" = 0 ] && echo "architecture note: $(echo "$names" | wc -w) thread names, $(echo "$entries" | wc -w) entries, $locks locks, all listed"
exit $((fail > 0))
