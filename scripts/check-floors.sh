#!/usr/bin/env bash
# Fails when a folder of the product includes a folder above its floor, or a
# sibling on its own floor: lower floors never include higher ones. The same
# table gives each library its include folders in CMakeLists.txt (dz_floor).
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders it may include besides itself
declare -A allowed=(
  [funkce]=""
  [platform]="funkce"
  [link]=""
  [engine]="link"
  [sim]="link platform funkce"
  [driver]="engine link platform funkce"
  [main]="driver engine link platform funkce"
  [cli]="driver engine link platform funkce"
  [rig]=""
)

status=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    included=$(sed -E 's/.*#include[[:space:]]*"([^"]+)".*/\1/' <<<"${hit#*:}")
    # A relative climb would get round the table.
    if [[ $included == *..* ]]; then
      echo "$file: includes $included through a relative path" >&2
      status=1
      continue
    fi
    [[ $included == */* ]] || continue
    top=${included%%/*}
    [[ $top == "$folder" ]] && continue
    if [[ " ${allowed[$folder]} " != *" $top "* ]]; then
      echo "$file: $folder/ may not include $included" >&2
      status=1
    fi
  done < <(grep -RHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" --include='*.h' --include='*.cpp' || true)
done
[ $status -eq 0 ] && echo "floors: every include stays on its floor or below"
exit $status
