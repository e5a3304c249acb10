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

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tries="$1"
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# A display of our own unless the one we were given answers.
if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  n=99
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  wait_for 100 xdotool getdisplaygeometry || { cat "$work/xvfb.log" >&2; exit 1; }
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
