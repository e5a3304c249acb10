#!/usr/bin/env bash
# The Windows packages as a technician meets them, under Wine:
#   - the shipped programs stripped, their symbols kept beside the build and
#     named by the programs, the zip holding the stripped ones;
#   - both programs' version resources (product, version, description,
#     company, copyright), read back from the .exe files;
#   - the installer run silently for this user in Czech and in English, into
#     two folders: each install its own uninstall key with its icon, publisher,
#     version and size, the Start-menu entries and the guide in the language
#     the system speaks, the .enc association for this user;
#   - an image opened from the shell (start FILE.enc) opening the window, which
#     writes that image through COM1 to the simulator;
#   - the uninstallers taking their keys and the association with them;
#   - the installer's first page in Czech, shown on the display and kept as
#     WINDOWS-BUILD/installer-cs.png.
# Usage: scripts/windows-installer.sh WINDOWS-BUILD SIMULATOR
#   WINDOWS-BUILD  the cross build, with the zip and the installer made
#   SIMULATOR      the Linux dazeduzaro-sim
# Needs a display (windows.sh gives its own). Wine runs only in the prefix
# WINDOWS-BUILD/wine, with its mount manager off; COM1 is a link made here to
# the simulator's pseudo-terminal, never a /dev/ttyS*.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 2 ] || {
  echo "usage: $0 WINDOWS-BUILD SIMULATOR" >&2
  exit 2
}
build=$(realpath "$1")
simulator=$(realpath "$2")
export WINEPREFIX=$build/wine
export WINEDLLOVERRIDES="mountmgr.sys=d;mscoree=d;mshtml=d"
export WINEDEBUG=-all
objdump=x86_64-w64-mingw32-objdump
windres=x86_64-w64-mingw32-windres

setting() { # setting NAME: a quoted value set in the top CMakeLists.txt
  sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" "$root/CMakeLists.txt"
}
version=$(sed -n 's/^project(dazeduzaro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
publisher=$(setting DZ_PUBLISHER)
copyright=$(setting DZ_COPYRIGHT)

work=$build/installer-test
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$WINEPREFIX/dosdevices/com1"
}
trap cleanup EXIT

desktop=
fail() {
  echo "windows-installer: FAILED: $*" >&2
  if [ -n "$desktop" ] && import -window "$desktop" "$work/failure.png" 2>/dev/null; then
    echo "the Wine desktop then: $work/failure.png" >&2
  fi
  exit 1
}
wine_run() { "$root/scripts/wine-run.sh" "$WINEPREFIX" "$@"; }
winpath() { # the Windows name of a Linux path, through drive Z:
  local path=${1//\//\\}
  echo "Z:$path"
}
# shellcheck source=scripts/display.sh
source "$root/scripts/display.sh"
gone() { # gone PID: the process has ended
  ! kill -0 "$1" 2>/dev/null
}
# The installed window of the second folder, as Wine names its process.
window_running() {
  pgrep -f 'Nástroje\\DAZEduzaro\\dazeduzaro\.exe' >/dev/null
}
window_gone() { ! window_running; }
drawn() { # drawn WINDOW: more than one colour in it
  [ "$(import -window "$1" png:- | convert - -format '%[fx:standard_deviation>0]' info:)" = 1 ]
}

echo "== the shipped programs: stripped, their symbols beside the build"
zip_file=$build/dazeduzaro-$version-windows-x64.zip
for program in dazeduzaro dazeduzaro-cli; do
  full=$build/bin/$program.exe
  shipped=$build/bin/stripped/$program.exe
  symbols=$build/bin/debug/$program.exe.debug
  grep -q '\.debug_info' <<<"$($objdump -h "$full")" || fail "$program: the build has no symbols"
  grep -q '\.debug_' <<<"$($objdump -h "$shipped")" && fail "$program: the shipped program keeps symbols"
  grep -q '\.debug_info' <<<"$($objdump -h "$symbols")" || fail "$program: no symbols in $symbols"
  # The shipped program names its symbols' file, for gdb.
  grep -qa "$program.exe.debug" "$shipped" || fail "$program: no debug link"
  before=$(stat -c %s "$full")
  after=$(stat -c %s "$shipped")
  [ "$after" -lt $((3 * 1024 * 1024)) ] || fail "$program: $after bytes stripped"
  unzip -p "$zip_file" "$program.exe" | cmp -s - "$shipped" ||
    fail "$program: the zip holds another build than the stripped one"
  awk -v p="$program" -v b="$before" -v a="$after" 'BEGIN {
    printf "%s.exe: %d bytes built, %d bytes shipped (%.1f MB -> %.1f MB)\n", p, b, a, b / 1048576, a / 1048576
  }'
done
debug_zip=$build/dazeduzaro-$version-windows-x64-debug.zip
for program in dazeduzaro dazeduzaro-cli; do
  grep -q "$program.exe.debug" <<<"$(unzip -l "$debug_zip")" ||
    fail "the debug archive lacks $program.exe.debug"
done

echo "== version resources"
# version_value EXE KEY: the value of KEY in the program's version strings.
version_value() {
  $windres -J coff -O rc -i "$1" 2>/dev/null |
    sed -n "s/^ *VALUE \"$2\", L\\?\"\\(.*\\)\"\$/\\1/p"
}
for program in dazeduzaro dazeduzaro-cli; do
  shipped=$build/bin/stripped/$program.exe
  resources=$($windres -J coff -O rc -i "$shipped" 2>&1) || fail "$program: $resources"
  grep -q 'RT_GROUP_ICON' <<<"$resources" || fail "$program: no icon"
  for row in "ProductName=DAZEduzaro" "ProductVersion=$version" "FileVersion=$version" \
    "CompanyName=$publisher" "LegalCopyright=$copyright" "OriginalFilename=$program.exe"; do
    value=$(version_value "$shipped" "${row%%=*}")
    [ "$value" = "${row#*=}" ] || fail "$program: ${row%%=*} is \"$value\", not \"${row#*=}\""
  done
  # windres writes what is not ASCII as octal or \x escapes of UTF-16 units.
  description=$(version_value "$shipped" FileDescription |
    perl -CS -pe 's/\\x([0-9a-fA-F]{4})/chr hex $1/ge; s/\\([0-7]{3})/chr oct $1/ge')
  [[ "$description" == "DAZEduzaro: zápis programu do regulátoru"* ]] ||
    fail "$program: FileDescription \"$description\""
  echo "$program.exe: $description, $version, $publisher, $copyright"
done

setup=$(ls "$build"/dazeduzaro-*-setup.exe)
# The prefix's own user: windows.sh installs as another one, named with diacritics.
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | grep -v '/users/Jiří/' | head -1)
user=$(basename "$(dirname "$user_dir")")
menu="$user_dir/Roaming/Microsoft/Windows/Start Menu/Programs"
uninstall_root='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall'
classes='HKEY_CURRENT_USER\Software\Classes'
first_win="C:\\users\\$user\\AppData\\Local\\Programs\\dazeduzaro"
first_dir=$user_dir/Local/Programs/dazeduzaro
# No blank: a blank in /D= would reach the installer in quotes, which it takes
# as part of the folder's name.
second_win='C:\Nástroje\DAZEduzaro'
second_dir=$WINEPREFIX/drive_c/Nástroje/DAZEduzaro

# reg_export KEY FILE: the key as a .reg file in UTF-8; false when it is not there.
reg_export() {
  rm -f "$2" "$2.utf16"
  wine_run regedit /E "$(winpath "$2.utf16")" "$1" >/dev/null 2>&1 || return 1
  [ -s "$2.utf16" ] || return 1
  iconv -f UTF-16 -t UTF-8 "$2.utf16" | tr -d '\r' >"$2"
}
# reg_value FILE NAME: a value from an exported key, as .reg writes it.
reg_value() {
  sed -n "s/^\"$2\"=//p" "$1"
}
expect_value() { # expect_value FILE NAME VALUE-AS-REG-WRITES-IT
  [ "$(reg_value "$1" "$2")" = "$3" ] ||
    fail "$(basename "$1"): $2 is $(reg_value "$1" "$2"), not $3"
}
reg_quoted() { # a string as .reg writes it: backslashes and quotes escaped, in quotes
  local text=${1//\\/\\\\}
  echo "\"${text//\"/\\\"}\""
}

# A run before this one left nothing behind (its uninstallers ran), but a
# failed one may have: its keys go first.
for key in dazeduzaro dazeduzaro-2 dazeduzaro-3; do
  wine_run reg delete "$uninstall_root\\$key" /f >/dev/null 2>&1 || true
done
for key in "$classes\\.enc" "$classes\\DAZEduzaro.Image" 'HKEY_CLASSES_ROOT\.enc' \
  'HKEY_CLASSES_ROOT\DAZEduzaro.Image'; do
  wine_run reg delete "$key" /f >/dev/null 2>&1 || true
done
rm -rf "$first_dir" "$second_dir"

echo "== installer: English, then Czech into a second folder"
LANG=C.UTF-8 LC_ALL=C.UTF-8 wine_run "$setup" /S
LC_ALL=cs_CZ.UTF-8 LANG=cs_CZ.UTF-8 wine_run "$setup" /S "/D=$second_win"
# Installed again where it is: its key is kept, no third one.
LC_ALL=cs_CZ.UTF-8 LANG=cs_CZ.UTF-8 wine_run "$setup" /S "/D=$second_win"
for dir in "$first_dir" "$second_dir"; do
  for file in dazeduzaro.exe dazeduzaro-cli.exe README.md uninstall.exe; do
    [ -f "$dir/$file" ] || fail "installer: no $file in $dir"
  done
  cmp -s "$dir/dazeduzaro-cli.exe" "$build/bin/stripped/dazeduzaro-cli.exe" ||
    fail "installer: $dir holds another command line than the stripped one"
done
for entry in "DAZEduzaro" "DAZEduzaro – command line" "DAZEduzaro – guide" \
  "DAZEduzaro – příkazový řádek" "DAZEduzaro – návod"; do
  [ -f "$menu/$entry.lnk" ] || fail "installer: no Start-menu entry \"$entry\": $(ls "$menu")"
done

for row in "dazeduzaro|$first_win|$first_dir" "dazeduzaro-2|$second_win|$second_dir"; do
  IFS='|' read -r key win dir <<<"$row"
  reg_export "$uninstall_root\\$key" "$work/$key.reg" || fail "installer: no uninstall key $key"
  expect_value "$work/$key.reg" DisplayName '"DAZEduzaro"'
  expect_value "$work/$key.reg" DisplayVersion "\"$version\""
  expect_value "$work/$key.reg" Publisher "\"$publisher\""
  expect_value "$work/$key.reg" InstallLocation "$(reg_quoted "$win")"
  expect_value "$work/$key.reg" DisplayIcon "$(reg_quoted "\"$win\\dazeduzaro.exe\",0")"
  expect_value "$work/$key.reg" UninstallString "$(reg_quoted "\"$win\\uninstall.exe\"")"
  expect_value "$work/$key.reg" QuietUninstallString "$(reg_quoted "\"$win\\uninstall.exe\" /S")"
  size=$((16#$(reg_value "$work/$key.reg" EstimatedSize | sed 's/^dword://')))
  actual=$(du -sk "$dir" | cut -f1)
  [ "$size" -gt 0 ] && [ $((size - actual)) -lt 64 ] && [ $((actual - size)) -lt 64 ] ||
    fail "installer: EstimatedSize $size KB, the folder $actual KB"
  echo "$key: $win, $version, $publisher, $size KB"
done
reg_export "$uninstall_root\\dazeduzaro-3" "$work/third.reg" &&
  fail "installer: installing again into the same folder made a third key"

# The last install, in Czech, owns the association.
reg_export "$classes\\DAZEduzaro.Image" "$work/progid.reg" || fail "installer: no DAZEduzaro.Image"
reg_export "$classes\\.enc" "$work/enc.reg" || fail "installer: no .enc"
grep -qx '@="DAZEduzaro.Image"' "$work/enc.reg" || fail "installer: .enc: $(cat "$work/enc.reg")"
grep -qx '@="Program pro regulátor DORU"' "$work/progid.reg" ||
  fail "installer: the image type is not named in Czech: $(cat "$work/progid.reg")"
grep -qxF "@=$(reg_quoted "\"$second_win\\dazeduzaro.exe\" \"%1\"")" "$work/progid.reg" ||
  fail "installer: the open command: $(cat "$work/progid.reg")"
echo "installed twice, keys dazeduzaro and dazeduzaro-2; Czech and English entries; .enc associated"

echo "== an image opened from the shell: the window writes it through COM1"
# Wine 8 reads HKEY_CLASSES_ROOT from the machine's classes only, where
# Windows lays the user's (HKCU\Software\Classes) over them: the user's keys
# are laid over here by hand, as they are, for the shell to find.
sed 's/^\[HKEY_CURRENT_USER\\Software\\Classes\\/[HKEY_CLASSES_ROOT\\/' "$work/progid.reg" "$work/enc.reg" |
  awk 'NR == 1 || !/^Windows Registry Editor/' | iconv -f UTF-8 -t UTF-16 >"$work/classes-root.reg"
wine_run regedit /S "$(winpath "$work/classes-root.reg")" >/dev/null 2>&1
image="$work/obraz pro regulátor.enc"
head -c $((3 * 256)) /dev/urandom >"$image"
rm -f "$work/ttySIM" "$second_dir/DazeDuzaro.log"
"$simulator" --link "$work/ttySIM" --once --dump "$work/written.dump" >"$work/sim.log" 2>&1 &
sim=$!
pids+=("$sim")
wait_for 50 test -e "$work/ttySIM" || fail "association: the simulator did not start"
ln -sfn "$work/ttySIM" "$WINEPREFIX/dosdevices/com1"
wine explorer "/desktop=association,400x220" cmd /c start "" "$(winpath "$image")" \
  >"$work/association-wine.log" 2>&1 &
desktop_pid=$!
pids+=("$desktop_pid")
desktop=$(timeout 30 xdotool search --sync --name "^association - Wine desktop\$" | head -n 1)
[ -n "$desktop" ] || fail "association: no Wine desktop"
wait_for 300 window_running || fail "association: the window did not start"
# Drawn: the desktop is one colour before.
wait_for 300 drawn "$desktop" ||
  fail "association: the window did not appear"
sleep 1
# The keys go where the pointer is, once the window is there.
xdotool mousemove --window "$desktop" 5 5
xdotool key alt+p
wait_for 600 gone "$sim" || fail "association: the write did not end within a minute"
wait "$sim" || fail "association: the simulator's verdict: $(cat "$work/sim.log")"
cmp -s "$image" "$work/written.dump" || fail "association: the controller holds another image"
log_end=$(printf '%s\r' "Zápis programu do regulátoru úspěšně dokončen" | iconv -f UTF-8 -t CP1250)
wait_for 100 grep -qaF -- "$log_end" "$second_dir/DazeDuzaro.log" || fail "association: the end was not logged"
sleep 1
xdotool key Return # the completion box
xdotool key alt+F4
wait_for 100 window_gone || fail "association: the window did not close"
rm -f "$WINEPREFIX/dosdevices/com1"
for key in '.enc' 'DAZEduzaro.Image'; do
  wine_run reg delete "HKEY_CLASSES_ROOT\\$key" /f >/dev/null 2>&1 || true
done
echo "start \"$(basename "$image")\": the window opened it and wrote its 3 pages"

echo "== the installer's first page in Czech"
LC_ALL=cs_CZ.UTF-8 LANG=cs_CZ.UTF-8 wine explorer "/desktop=setup,520x420" "$setup" \
  >"$work/setup-wine.log" 2>&1 &
setup_pid=$!
pids+=("$setup_pid")
desktop=$(timeout 30 xdotool search --sync --name "^setup - Wine desktop\$" | head -n 1)
[ -n "$desktop" ] || fail "installer page: no Wine desktop"
wait_for 300 drawn "$desktop" ||
  fail "installer page: nothing drawn"
sleep 2
import -window "$desktop" "$work/setup.png"
convert "$work/setup.png" -strip "$build/installer-cs.png"
xdotool mousemove --window "$desktop" 5 5 key Escape
wait_for 100 gone "$setup_pid" || kill "$setup_pid" 2>/dev/null || true
echo "$build/installer-cs.png"

echo "== uninstallers"
# Started by their Windows names, as the apps list starts them: through Z:
# an uninstaller would take Z:\... for its folder.
wine_run "$first_win\\uninstall.exe" /S
wait_for 100 bash -c "[ ! -f '$first_dir/uninstall.exe' ]" || fail "uninstaller: the first install stays"
reg_export "$uninstall_root\\dazeduzaro" "$work/gone.reg" && fail "uninstaller: the first key stays"
reg_export "$uninstall_root\\dazeduzaro-2" "$work/kept.reg" || fail "uninstaller: took the other install's key"
# The association is the second install's: the first one's uninstaller left it.
reg_export "$classes\\DAZEduzaro.Image" "$work/progid.reg" || fail "uninstaller: took the other's association"
wine_run "$second_win\\uninstall.exe" /S
wait_for 100 bash -c "[ ! -f '$second_dir/uninstall.exe' ]" || fail "uninstaller: the second install stays"
for key in "$uninstall_root\\dazeduzaro-2" "$classes\\DAZEduzaro.Image" "$classes\\.enc"; do
  reg_export "$key" "$work/gone.reg" && fail "uninstaller: $key stays"
done
for entry in "$menu"/DAZEduzaro*.lnk; do
  [ -e "$entry" ] && fail "uninstaller: $entry stays"
done
# The log the window wrote is the user's and stays, with its folder.
[ -f "$second_dir/DazeDuzaro.log" ] || fail "uninstaller: took the user's log"
[ ! -e "$first_dir" ] || fail "uninstaller: the empty folder stays"
echo "both uninstalled: keys, association and Start-menu entries gone, the log kept"
