#!/usr/bin/env bash
# Fails when a relative link in the documents points nowhere, or when the
# README, which is for users, takes in developer material again (the rig,
# fuzzing, benchmarks), which belongs in docs/DEVELOPMENT.md.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
for doc in README.md docs/*.md; do
  dir=$(dirname "$doc")
  while IFS= read -r target; do
    target=${target%%#*}
    [ -z "$target" ] && continue
    if [ ! -e "$dir/$target" ]; then
      echo "$doc: the link $target points nowhere" >&2
      status=1
    fi
  done < <(grep -oE '\]\([^)]+\)' "$doc" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:' || true)
done

for word in uart-rig.sh fuzz.sh _bench check-floors.sh screenshot.sh DZ_BUILD_TESTS; do
  if grep -n -- "$word" README.md >&2; then
    echo "README.md: developer material ($word) belongs in docs/DEVELOPMENT.md" >&2
    status=1
  fi
done
exit "$status"
