#!/usr/bin/env bash
# Photographs the window in the middle of a write against the controller
# simulator and saves it as docs/screenshot.png.
# Usage: scripts/screenshot.sh [build-dir]   (the programs must be built there)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bin="$build/bin"
out="$root/docs/screenshot.png"
caption="DORU - update programu v1.2"

for program in dazeduzaro dazeduzaro-sim; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build first" >&2; exit 1; }
done
for tool in Xvfb xdotool import convert openbox xprop; do
  command -v "$tool" >/dev/null || { "$root/scripts/deps.sh" screenshot; break; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/display.sh
source "$root/scripts/display.sh"
# A display of our own unless the one we were given answers.
own_display 640x480x24 "$work/xvfb.log" || { cat "$work/xvfb.log" >&2; exit 1; }
if [ -n "$display_pid" ]; then
  pids+=("$display_pid")
  # A window manager, so the picture shows the caption and frame as a user sees them.
  # Title bar as the window asks for it: caption, minimise and close, no maximise.
  cat >"$work/openbox.xml" <<'XML'
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme>
    <titleLayout>LIC</titleLayout>
    <font place="ActiveWindow"><name>sans</name><size>8</size><weight>bold</weight></font>
  </theme>
</openbox_config>
XML
  openbox --config-file "$work/openbox.xml" >"$work/wm.log" 2>&1 &
  pids+=($!)
  wait_for 50 xprop -root _NET_SUPPORTING_WM_CHECK || { cat "$work/wm.log" >&2; exit 1; }
fi

# The program folder: the window program, a 40-page image and the settings
# that map Com 1 to the simulator's line.
folder="$work/program"
mkdir -p "$folder"
cp "$bin/dazeduzaro" "$folder/"
head -c $((40 * 256)) < <(yes "DORU sample firmware image, page after page.") >"$folder/Doru.enc"
printf '[ComPort]\r\nCislo=1\r\nCom1=%s\r\n' "$work/ttySIM" >"$folder/DazeDuzaro.ini"

"$bin/dazeduzaro-sim" --pace --link "$work/ttySIM" --serial "VC 004711" --date "15.03.2024" \
  >"$work/sim.log" 2>&1 &
pids+=($!)
wait_for 50 test -e "$work/ttySIM" || { cat "$work/sim.log" >&2; exit 1; }

QT_QPA_PLATFORM=xcb "$folder/dazeduzaro" >"$work/window.log" 2>&1 &
pids+=($!)
window="$(timeout 20 xdotool search --sync --onlyvisible --name "^$caption\$" | head -n 1)"
[ -n "$window" ] || { cat "$work/window.log" >&2; exit 1; }
sleep 0.5

# Click "Zapsat program" (176,8 97x25), then take the pointer off the window.
xdotool mousemove --window "$window" 224 20 click 1
xdotool mousemove 0 0
# Far enough for the identification and some pages; a full write takes minutes.
sleep 8

import -frame -window "$window" "$work/shot.png"
mkdir -p "$(dirname "$out")"
convert "$work/shot.png" -strip "$out"
echo "$out"
