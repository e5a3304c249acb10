#!/usr/bin/env bash
# The Windows build, cross-compiled on Linux with mingw-w64 and proved under
# Wine against the Linux simulator:
#   1. the cross-build, and the shared tests (link/, engine/) and the window's
#      under Wine;
#   2. end-to-end writes of dazeduzaro-cli.exe through COMn to dazeduzaro-sim on
#      a pseudo-terminal: a write, a cancel (Ctrl-C), the port lost mid-write, a
#      simulator that drops and corrupts answers; exit codes, JSON lines, the
#      log's bytes;
#   3. the zip, and the installer run silently into a folder with diacritics,
#      the installed programs started, and the uninstaller; the stripped
#      programs, their version resources, the installer's registration,
#      languages and .enc association (scripts/windows-installer.sh);
#   4. the CPU time of a 159-page write, Windows under Wine beside Linux;
#   5. the window writing through COM1, driven by keys in Wine's virtual desktop
#      on Xvfb, and docs/screenshot-windows.png (scripts/windows-window.sh).
# Usage: scripts/windows.sh [build-dir]   (default "build-windows/Jiří Novák")
# The default folder is named as a Czech user's folders are, with diacritics
# and a blank: the tests, the writes and the window run from there, as they
# would from an install under such an account.
# The simulator and the Linux command line come from $DZ_LINUX_BUILD when it
# names a build folder that has them (CI passes its own), else from a build
# under build-dir/linux.
# Wine runs only in a prefix under the build folder, with its mount manager
# off (scripts/wine-run.sh); COM ports there are links to the simulator's
# pseudo-terminal made here, so no COM port reaches a /dev/ttyS* device.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh build windows

build=$(realpath -m "${1:-build-windows/Jiří Novák}")
export WINEPREFIX=$build/wine
export WINEDLLOVERRIDES="mountmgr.sys=d;mscoree=d;mshtml=d"
export WINEDEBUG=-all
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
jobs=$(nproc)
wine_run() { "$root/scripts/wine-run.sh" "$WINEPREFIX" "$@"; }

sim_pid=
xvfb_pid=
com=7
# The prefix's server stays up for the run (one program after another then
# starts in a tenth of a second) and goes with it, as does a simulator left
# and the port's link to its pseudo-terminal.
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -f "$WINEPREFIX/dosdevices/com$com"
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

fail() {
  echo "windows.sh: FAILED: $*" >&2
  exit 1
}

echo "== cross-build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDZ_WERROR=ON -DDZ_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
cmake --build "$build" --target dz_installer
cli_exe=$build/bin/dazeduzaro-cli.exe

linux=${DZ_LINUX_BUILD:-}
if [ -z "$linux" ] || [ ! -x "$linux/bin/dazeduzaro-sim" ] || [ ! -x "$linux/bin/dazeduzaro-cli" ]; then
  echo "== Linux simulator and command line"
  linux=$build/linux
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DDZ_BUILD_TESTS=OFF -DDZ_BUILD_BENCH=OFF \
    >/dev/null
  cmake --build "$linux" -j "$jobs" --target dazeduzaro-sim dazeduzaro-cli
fi
sim=$linux/bin/dazeduzaro-sim
linux_cli=$linux/bin/dazeduzaro-cli

# The prefix and its server start once, before tests run side by side.
wine_run cmd /c exit
# The window's tests need a display: an Xvfb of this run's own, and every
# program of the prefix in one virtual desktop, whose windows Wine draws
# itself (without one, Wine waits for a window manager at each close).
# shellcheck source=scripts/display.sh
source "$root/scripts/display.sh"
own_display 800x600x24 "$build/xvfb.log" || fail "Xvfb did not start: $(cat "$build/xvfb.log")"
xvfb_pid=$display_pid
wine_run reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine_run reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null 2>&1
echo "== shared tests and the window's under Wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== the window: writes through COM1, and its screenshot"
scripts/windows-window.sh "$build" "$sim"

work=$build/e2e
rm -rf "$work"
mkdir -p "$work"
# The programs run from a copy in a folder of their own: their settings and
# log are beside them there. Its name has diacritics and a blank, as a Czech
# user's folders do.
prog="$work/složka programu"
mkdir -p "$prog"
cp "$cli_exe" "$prog/"
log=$prog/DazeDuzaro.log

image() { # image FILE PAGES
  head -c $(($2 * 256)) /dev/urandom >"$1"
}

start_sim() { # start_sim NAME SIM-OPTION...
  local name=$1
  shift
  rm -f "$work/bus"
  "$sim" --link "$work/bus" "$@" >"$work/$name.sim" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -L "$work/bus" ] && break
    sleep 0.05
  done
  [ -L "$work/bus" ] || fail "$name: the simulator made no pseudo-terminal"
  ln -sfn "$work/bus" "$WINEPREFIX/dosdevices/com$com"
}

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
  rm -f "$WINEPREFIX/dosdevices/com$com"
}

# check_json NAME FILE RESULT EXIT-CODE: one object a line, start first,
# finished last with the result and exit code.
check_json() {
  local name=$1 file=$2 result=$3 code=$4
  tr -d '\r' <"$file" >"$file.lf"
  grep -qvE '^\{"event":"[a-z_]+","time":"[0-9T:.-]+Z".*\}$' "$file.lf" &&
    fail "$name: a line that is no JSON event: $(grep -vE '^\{"event":' "$file.lf" | head -1)"
  # grep -q on a here-string: in a pipe its early exit would fail the pipe.
  grep -q '^{"event":"start",' <<<"$(head -1 "$file.lf")" || fail "$name: the first event is no start"
  grep -q "^{\"event\":\"finished\",.*\"result\":\"$result\",.*\"exit_code\":$code[,}]" \
    <<<"$(tail -1 "$file.lf")" ||
    fail "$name: the last line is no finished/$result/$code: $(tail -1 "$file.lf")"
}

# The log: Windows-1250 with CR LF, whole lines only.
check_log() { # check_log NAME TEXT-IN-UTF8...
  local name=$1
  shift
  [ -s "$log" ] || fail "$name: no log"
  local lines crlf
  lines=$(tr -cd '\n' <"$log" | wc -c)
  crlf=$(grep -c $'\r$' "$log" || true)
  [ "$lines" -eq "$crlf" ] || fail "$name: $((lines - crlf)) log lines without CR LF"
  [ "$(tail -c 2 "$log" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$name: the log ends in a torn line"
  LC_ALL=C grep -q $'\xc3' "$log" && fail "$name: the log holds UTF-8, not Windows-1250"
  for text in "$@"; do
    LC_ALL=C grep -qF "$(printf '%s' "$text" | iconv -f UTF-8 -t WINDOWS-1250)" "$log" ||
      fail "$name: the log has no line with \"$text\""
  done
}

echo "== the command line's own answers"
wine_run "$prog/dazeduzaro-cli.exe" --help | tr -d '\r' >"$work/help.txt"
grep -q '^Files (beside the program' "$work/help.txt" || fail "help: no files beside the program"
grep -q 'COM<N>' "$work/help.txt" || fail "help: the ports are not Windows' COM ports"
grep -nE '/dev|SIGHUP|7 broken' "$work/help.txt" && fail "help: Linux words in the Windows help"
# The window answers --version in a pipe and ends: it opens no window.
version=$(timeout 60 "$root/scripts/wine-run.sh" "$WINEPREFIX" "$build/bin/dazeduzaro.exe" --version |
  tr -d '\r') || fail "window --version: it did not end"
[ "$version" = "DAZEduzaro $(sed -n 's/^project(dazeduzaro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
  fail "window --version says \"$version\""
# SetupAPI under Wine without its mount manager knows no COM port; the listing
# still ends well and names the settings file.
wine_run "$prog/dazeduzaro-cli.exe" --list-ports | tr -d '\r' >"$work/ports.txt"
grep -q '^Settings: ' "$work/ports.txt" || fail "list-ports: $(cat "$work/ports.txt")"
set +e
wine_run "$prog/dazeduzaro-cli.exe" --port 3 --bogus >/dev/null 2>"$work/usage.err"
code=$?
set -e
[ $code -eq 2 ] || fail "usage: exit code $code, not 2"
echo "help, list-ports and a usage error answered"

echo "== end to end: a write through COM$com"
image "$work/nine.enc" 9
start_sim write --once --dump "$work/write.dump"
set +e
# The record is named as a Windows user types it, with '\' and not there yet.
timeout 120 "$root/scripts/wine-run.sh" "$WINEPREFIX" "$prog/dazeduzaro-cli.exe" --port $com \
  --image "Z:$work/nine.enc" --json --timeout 20 --record "Z:${work//\//\\}\\units.jsonl" \
  --trace "Z:${work//\//\\}\\bus.trace" >"$work/write.json" 2>"$work/write.err"
code=$?
set -e
wait "$sim_pid" || fail "write: the simulator failed: $(cat "$work/write.sim")"
sim_pid=
[ $code -eq 0 ] || fail "write: exit code $code: $(cat "$work/write.err")"
grep -q 'verdict: image OK: 9 pages' "$work/write.sim" || fail "write: $(cat "$work/write.sim")"
cmp -s "$work/nine.enc" "$work/write.dump" || fail "write: the simulator holds other bytes"
check_json write "$work/write.json" written 0
grep -q '"pages_written":10' "$work/write.json" || fail "write: not every page confirmed"
grep -q '"event":"identification"' "$work/write.json" || fail "write: no identification event"
check_log write "Zahájen zápis programu do regulátoru" "Zápis programu do regulátoru úspěšně dokončen"
[ "$(grep -c '"result":"written"' "$work/units.jsonl" 2>/dev/null)" = 1 ] ||
  fail "write: the record holds no one written line: $(cat "$work/units.jsonl" 2>&1)"
# The trace, JSON lines with --json: the telegrams out, the answers in, the end.
grep -q '"event":"sent","to":8,"from":63,' "$work/bus.trace" || fail "write: the trace has no telegram"
grep -q '"event":"frame","to":63,"from":8,.*"data_sum_ok":true' "$work/bus.trace" ||
  fail "write: the trace has no answer"
grep -q '"event":"end","result":"written","exit_code":0}' <<<"$(tail -1 "$work/bus.trace")" ||
  fail "write: the trace does not end with the write: $(tail -1 "$work/bus.trace")"
rm -f "$WINEPREFIX/dosdevices/com$com"
echo "write: exit 0, simulator: image OK: 9 pages, JSON, log, record and trace checked"

echo "== end to end: the diagnosis of a controller that stops answering"
rm -f "$log"
image "$work/four.enc" 4
start_sim stopped --stop-at-page 2
set +e
timeout 120 "$root/scripts/wine-run.sh" "$WINEPREFIX" "$prog/dazeduzaro-cli.exe" --port $com \
  --image "Z:$work/four.enc" --timeout 3 >"$work/stopped.out" 2>"$work/stopped.err"
code=$?
set -e
stop_sim
[ $code -eq 6 ] || fail "stopped: exit code $code, not 6: $(cat "$work/stopped.err")"
grep -q 'diagnosis: the controller answered and then stopped at page 2' "$work/stopped.err" ||
  fail "stopped: no diagnosis: $(cat "$work/stopped.err")"
echo "stopped: exit 6 with the diagnosis \"stopped at page 2\""

echo "== --map-port: Com 3 opens COM$com"
set +e
wine_run "$prog/dazeduzaro-cli.exe" --map-port 3=/dev/ttyUSB0 >/dev/null 2>&1
code=$?
set -e
[ $code -eq 2 ] || fail "map-port: a Linux device taken on Windows (exit $code)"
wine_run "$prog/dazeduzaro-cli.exe" --map-port "3=COM$com" | tr -d '\r' >"$work/map.txt"
grep -qF 'Com 3 -> \\.\COM'"$com" "$work/map.txt" || fail "map-port: $(cat "$work/map.txt")"
grep -qF 'Com3=\\.\COM'"$com" "$prog/DazeDuzaro.ini" || fail "map-port: no Com3 key in the settings"
[ ! -e "$prog/.DazeDuzaro.ini.lock" ] || fail "map-port: the settings' lock file was left behind"
start_sim map --once
set +e
wine_run "$prog/dazeduzaro-cli.exe" --port 3 --image "Z:$work/nine.enc" --dry-run --json \
  >"$work/map.json" 2>"$work/map.err"
code=$?
set -e
stop_sim
[ $code -eq 0 ] || fail "map-port: the dry run through Com 3 gave exit $code: $(cat "$work/map.err")"
tr -d '\r' <"$work/map.json" >"$work/map.json.lf"
grep -q '^{"event":"finished",.*"result":"checked",.*"exit_code":0[,}]' <<<"$(tail -1 "$work/map.json.lf")" ||
  fail "map-port: the dry run did not end checked: $(tail -1 "$work/map.json.lf")"
grep -qF '"device":"\\\\.\\COM'"$com"'"' "$work/map.json" ||
  fail "map-port: Com 3 did not open COM$com: $(head -1 "$work/map.json")"
rm -f "$prog/DazeDuzaro.ini"
echo "map-port: Com3=\\\\.\\COM$com written, a dry run through Com 3 opened COM$com"

echo "== end to end: Ctrl-C during a write"
rm -f "$log"
start_sim cancel --pace
timeout 120 "$root/scripts/wine-run.sh" "$WINEPREFIX" "$prog/dazeduzaro-cli.exe" --port $com \
  --image "Z:$work/nine.enc" --json >"$work/cancel.json" 2>"$work/cancel.err" &
cli_pid=$!
for _ in $(seq 200); do
  grep -q '"event":"progress"' "$work/cancel.json" 2>/dev/null && break
  sleep 0.1
done
grep -q '"event":"progress"' "$work/cancel.json" || fail "cancel: no progress to cancel"
# Wine turns SIGINT into the console's Ctrl-C event for the program, as a
# console window does for a key press. It goes to the Wine process alone: sent
# to timeout, it would reach the program twice, once through its group.
wine_pid=$(pgrep -P "$cli_pid")
kill -INT "$wine_pid"
set +e
wait "$cli_pid"
code=$?
set -e
stop_sim
[ $code -eq 130 ] || fail "cancel: exit code $code, not 130: $(cat "$work/cancel.err")"
check_json cancel "$work/cancel.json" cancelled 130
check_log cancel "Zahájen zápis programu do regulátoru" "přerušen uživatelem"
echo "cancel: exit 130, logged, JSON checked"

echo "== end to end: the port lost during a write"
rm -f "$log"
start_sim lost --pace
timeout 120 "$root/scripts/wine-run.sh" "$WINEPREFIX" "$prog/dazeduzaro-cli.exe" --port $com \
  --image "Z:$work/nine.enc" --json --timeout 20 >"$work/lost.json" 2>"$work/lost.err" &
cli_pid=$!
for _ in $(seq 200); do
  grep -q '"event":"progress"' "$work/lost.json" 2>/dev/null && break
  sleep 0.1
done
# The controller's side goes away, as a USB adapter pulled out does.
stop_sim
set +e
wait "$cli_pid"
code=$?
set -e
[ $code -eq 6 ] || fail "lost: exit code $code, not 6: $(cat "$work/lost.err")"
check_json lost "$work/lost.json" stopped_part_way 6
grep -q '"cause":"port_lost"' "$work/lost.json" || fail "lost: no port_lost cause"
check_log lost "sériový port není dostupný"
echo "lost: exit 6 (stopped part-way, port lost), logged, JSON checked"

echo "== end to end: a simulator that drops and corrupts answers"
rm -f "$log"
start_sim faults --once --drop 0.05 --corrupt 0.05 --seed 7 --dump "$work/faults.dump"
set +e
timeout 180 "$root/scripts/wine-run.sh" "$WINEPREFIX" "$prog/dazeduzaro-cli.exe" --port $com \
  --image "Z:$work/nine.enc" --json --timeout 20 >"$work/faults.json" 2>"$work/faults.err"
code=$?
set -e
wait "$sim_pid" || fail "faults: the simulator failed: $(cat "$work/faults.sim")"
sim_pid=
rm -f "$WINEPREFIX/dosdevices/com$com"
[ $code -eq 0 ] || fail "faults: exit code $code: $(cat "$work/faults.err")"
grep -q 'verdict: image OK: 9 pages' "$work/faults.sim" || fail "faults: $(cat "$work/faults.sim")"
grep -Eq 'dropped [1-9]' "$work/faults.sim" || fail "faults: the simulator dropped nothing"
check_json faults "$work/faults.json" written 0
check_log faults "Zápis programu do regulátoru úspěšně dokončen"
echo "faults: exit 0 through resends; $(grep 'faults:' "$work/faults.sim" | sed 's/^dazeduzaro-sim: //')"

echo "== zip"
stage=$build/stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
zip_file=$build/dazeduzaro-$(sed -n 's/^project(dazeduzaro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-windows-x64.zip
rm -f "$zip_file"
(cd "$stage" && zip -q -r "$zip_file" .)
grep -q 'dazeduzaro-cli.exe' <<<"$(unzip -l "$zip_file")" || fail "zip: no dazeduzaro-cli.exe"
echo "zip: $zip_file"
# The symbols of the shipped programs, for reading a crash report.
debug_zip=${zip_file%.zip}-debug.zip
rm -f "$debug_zip"
(cd "$build/bin/debug" && zip -q "$debug_zip" ./*.exe.debug)
echo "debug archive: $debug_zip"

echo "== installer, silent, under Wine, into a folder with diacritics"
setup=$(ls "$build"/dazeduzaro-*-setup.exe)
# The prefix's own user, who gets the Start-menu entry.
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | grep -v '/users/Jiří/' | head -1)
# As a per-user install under an account named with diacritics. NSIS takes
# /D= only unquoted, and Wine quotes an argument with a blank: no blank here.
target='C:\users\Jiří\AppData\Local\Programs\dazeduzaro'
installed="$WINEPREFIX/drive_c/users/Jiří/AppData/Local/Programs/dazeduzaro"
wine_run "$setup" /S "/D=$target"
[ -f "$installed/dazeduzaro-cli.exe" ] || fail "installer: nothing in $installed"
[ -f "$user_dir/Roaming/Microsoft/Windows/Start Menu/Programs/DAZEduzaro.lnk" ] ||
  fail "installer: no Start-menu entry"
version=$(wine_run "$target\\dazeduzaro-cli.exe" --version | tr -d '\r')
[ "$version" = "$(sed -n 's/^project(dazeduzaro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
  fail "installer: the installed program says \"$version\""
window_version=$(timeout 60 "$root/scripts/wine-run.sh" "$WINEPREFIX" "$target\\dazeduzaro.exe" \
  --version | tr -d '\r') || fail "installer: the installed window did not end"
[ "$window_version" = "DAZEduzaro $version" ] ||
  fail "installer: the installed window says \"$window_version\""
wine_run "$installed/uninstall.exe" /S
for _ in $(seq 100); do
  [ -f "$installed/dazeduzaro-cli.exe" ] || break
  sleep 0.1
done
[ ! -f "$installed/dazeduzaro-cli.exe" ] || fail "uninstaller: the program is still there"
echo "installer: installed into $target, started ($version), uninstalled"

echo "== the packages as a technician meets them"
scripts/windows-installer.sh "$build" "$sim"

echo "== CPU time of a 159-page write against the unpaced simulator"
image "$work/full.enc" 159
cpu_of() { # cpu_of PID: user + system seconds of a process so far
  awk '{printf "%.2f", ($14 + $15) / '"$(getconf CLK_TCK)"'}' "/proc/$1/stat"
}
# This prefix's server, whose work for the program counts too.
server=
for pid in $(pgrep -x wineserver64 || true); do
  if grep -qx "WINEPREFIX=$WINEPREFIX" <<<"$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null)"; then
    server=$pid
  fi
done
start_sim cpu-windows --once
server_before=0
[ -n "$server" ] && server_before=$(cpu_of "$server")
TIMEFORMAT='%U %S %R'
{ time "$root/scripts/wine-run.sh" "$WINEPREFIX" "$prog/dazeduzaro-cli.exe" --port $com \
  --image "Z:$work/full.enc" --quiet >/dev/null 2>&1; } 2>"$work/cpu-windows.time"
wait "$sim_pid"
sim_pid=
server_after=0
[ -n "$server" ] && server_after=$(cpu_of "$server")
rm -f "$WINEPREFIX/dosdevices/com$com"
start_sim cpu-linux --once
{ time "$linux_cli" --port "$work/bus" --image "$work/full.enc" --quiet >/dev/null 2>&1; } \
  2>"$work/cpu-linux.time"
wait "$sim_pid"
sim_pid=
read -r wu ws wr <"$work/cpu-windows.time"
read -r lu ls lr <"$work/cpu-linux.time"
awk -v wu="$wu" -v ws="$ws" -v wr="$wr" -v lu="$lu" -v ls="$ls" -v lr="$lr" \
  -v sb="$server_before" -v sa="$server_after" 'BEGIN {
    printf "Windows cli under Wine: %.2f s CPU (user %.2f, system %.2f) + wineserver %.2f s, %.1f s wall\n",
      wu + ws, wu, ws, sa - sb, wr
    printf "Linux cli:              %.2f s CPU (user %.2f, system %.2f), %.1f s wall\n", lu + ls, lu, ls, lr
  }'
echo "windows.sh: all checks passed"
