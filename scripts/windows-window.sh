#!/usr/bin/env bash
# The Windows window under Wine, in Wine's virtual desktop on Xvfb, writing
# through COM1 to the Linux simulator: a write of a small image to its end (the
# simulator's verdict, the completion box, the log and the saved port), and a
# paced write cancelled with Alt+R after docs/screenshot-windows.png is taken
# mid-write. The window is driven by keys only, as an operator would: Alt+P,
# Enter on the box, Alt+R, Alt+F4.
# Usage: scripts/windows-window.sh WINDOWS-BUILD SIMULATOR
#   WINDOWS-BUILD  the cross build, with bin/dazeduzaro.exe and the prefix wine/
#   SIMULATOR      the Linux dazeduzaro-sim
# Wine runs only in the prefix WINDOWS-BUILD/wine, with its mount manager off;
# COM1 is a link made here to the simulator's pseudo-terminal, never a /dev/ttyS*.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 2 ] || { echo "usage: $0 WINDOWS-BUILD SIMULATOR" >&2; exit 2; }
build=$(realpath "$1")
simulator=$(realpath "$2")
exe=$build/bin/dazeduzaro.exe
out=$root/docs/screenshot-windows.png
for file in "$exe" "$simulator"; do
  [ -x "$file" ] || { echo "$file is missing: build first" >&2; exit 1; }
done

export WINEPREFIX=$build/wine
export WINEDLLOVERRIDES="mountmgr.sys=d;mscoree=d;mshtml=d"
export WINEDEBUG=-all

# The program folders sit in a folder named with diacritics and a blank, as a
# Czech user's are: the window's files must work there.
base=$(mktemp -d)
work="$base/Jiří Novák"
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$WINEPREFIX/dosdevices/com1"
  rm -rf "$base"
}
trap cleanup EXIT

fail() {
  echo "windows-window: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# shellcheck source=scripts/display.sh
source "$root/scripts/display.sh"
# The display given (windows.sh starts one for the window's tests), else one
# of our own.
own_display 640x480x24 "$work/xvfb.log" || fail "Xvfb did not start"
if [ -n "$display_pid" ]; then pids+=("$display_pid"); fi

"$root/scripts/wine-run.sh" "$WINEPREFIX" cmd /c exit
# Wine's own fonts where its font code looks for them: marlett draws the
# caption buttons, MS Sans Serif the controls.
for font in /usr/share/wine/fonts/*; do
  [ -e "$WINEPREFIX/drive_c/windows/Fonts/${font##*/}" ] ||
    ln -s "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
done

# A port number reaches the simulator only through this link; a stray one to a
# real device never stays (wine-run.sh removes those too).
for link in "$WINEPREFIX"/dosdevices/com*; do
  [ -L "$link" ] && rm -f "$link"
done
ln -s "$work/ttySIM" "$WINEPREFIX/dosdevices/com1"

# run NAME PAGES SIMULATOR-OPTION...: a program folder with an image of PAGES
# pages and Com 1 saved, the simulator on its link, and the window open in a
# virtual desktop of its own; sets $desktop and $wine.
run() {
  local name=$1 pages=$2
  shift 2
  folder=$work/$name
  mkdir -p "$folder"
  cp "$exe" "$folder/"
  head -c $((pages * 256)) < <(yes "DORU sample firmware image, page after page.") \
    >"$folder/Doru.enc"
  printf '[ComPort]\r\nCislo=1\r\n' >"$folder/DazeDuzaro.ini"
  rm -f "$work/ttySIM"
  "$simulator" --link "$work/ttySIM" --serial "VC 004711" --date "15.03.2024" "$@" \
    >"$work/$name-sim.log" 2>&1 &
  sim=$!
  pids+=($sim)
  wait_for 50 test -e "$work/ttySIM" || fail "$name: the simulator did not start"
  wine explorer "/desktop=$name,400x220" "$folder/dazeduzaro.exe" >"$work/$name-wine.log" 2>&1 &
  wine=$!
  pids+=($wine)
  desktop=$(timeout 30 xdotool search --sync --name "^$name - Wine desktop\$" | head -n 1)
  [ -n "$desktop" ] || fail "$name: no Wine desktop"
  # The keys go where the pointer is.
  xdotool mousemove --window "$desktop" 5 5
  # The desktop is one colour until the window is drawn on it (the first run
  # in a prefix builds Wine's font cache first).
  local tries=300
  until [ "$(import -window "$desktop" png:- | convert - -format '%[fx:standard_deviation>0]' info:)" = 1 ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "$name: the window did not appear"
    sleep 0.1
  done
  sleep 0.5
}

# closes the window with Alt+F4 and waits for the program to end.
close_window() {
  xdotool key alt+F4
  local tries=100
  while kill -0 "$wine" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "$1: the window did not close"
    sleep 0.1
  done
}

# logged FILE TEXT: the log holds the line in Windows-1250 with CR LF.
logged() {
  grep -qaF -- "$(printf '%s\r' "$2" | iconv -f UTF-8 -t CP1250)" "$1"
}

# has FILE TEXT: as logged, or the run fails.
has() {
  logged "$1" "$2" || fail "$1 lacks \"$2\" in Windows-1250 with CR LF"
}

echo "== window: a 3-page write through COM1 to its end"
run whole 3 --once
xdotool key alt+p
tries=600
while kill -0 "$sim" 2>/dev/null; do
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || fail "whole: the write did not end within a minute"
  sleep 0.1
done
wait "$sim" || fail "whole: the simulator's verdict is not image OK"
grep -q "image OK: 3 pages" "$work/whole-sim.log" || fail "whole: no verdict"
# The window logs the end, then opens its box: the key waits for both, or on
# a slow turn it would reach the window and the box would take the Alt+F4.
wait_for 100 logged "$folder/DazeDuzaro.log" "Zápis programu do regulátoru úspěšně dokončen" ||
  fail "whole: the end was not logged"
sleep 1
xdotool key Return # the completion box
close_window whole
has "$folder/DazeDuzaro.log" "Zahájen zápis programu do regulátoru"
has "$folder/DazeDuzaro.log" "Zápis programu do regulátoru úspěšně dokončen"
grep -qa $'^Cislo=1\r$' "$folder/DazeDuzaro.ini" || fail "whole: the port was not saved"

echo "== window: a paced write, the screenshot, and Alt+R"
run paced 40 --pace
xdotool key alt+p
# Far enough for the identification and some pages; a full write takes minutes.
sleep 8
import -window "$desktop" "$work/shot.png"
xdotool key alt+r
sleep 1
close_window paced
has "$folder/DazeDuzaro.log" "Zahájen zápis programu do regulátoru"
has "$folder/DazeDuzaro.log" "Zápis programu do regulátoru přerušen uživatelem"
mkdir -p "$(dirname "$out")"
convert "$work/shot.png" -strip "$out"
echo "$out"
