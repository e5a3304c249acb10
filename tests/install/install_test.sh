#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, as a package would into /usr,
# and uses the installed programs: their files are where a desktop looks for
# them, and with the program folder not writable the command line keeps its
# settings, image and log in the user's XDG folders. A real write against the
# installed simulator shows it. Usage: install_test.sh BUILD-DIR
set -euo pipefail
build="$1"
dest="$(mktemp -d "${TMPDIR:-/tmp}/dz-install.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  chmod -R u+w "$dest" 2>/dev/null || true
  rm -rf "$dest"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR="$dest/root" cmake --install "$build" --prefix /usr >"$dest/install.log"
usr="$dest/root/usr"
for file in bin/dazeduzaro bin/dazeduzaro-cli bin/dazeduzaro-sim \
  share/applications/dazeduzaro.desktop \
  share/icons/hicolor/scalable/apps/dazeduzaro.svg share/icons/hicolor/64x64/apps/dazeduzaro.png \
  share/man/man1/dazeduzaro.1.gz share/man/man1/dazeduzaro-cli.1.gz \
  share/man/man1/dazeduzaro-sim.1.gz share/bash-completion/completions/dazeduzaro-cli \
  share/doc/dazeduzaro-cli/examples/60-dazeduzaro.rules share/doc/dazeduzaro-cli/README.md \
  share/doc/dazeduzaro-cli/copyright share/doc/dazeduzaro-cli/changelog.Debian.gz \
  share/doc/dazeduzaro/copyright share/doc/dazeduzaro/changelog.Debian.gz; do
  [ -f "$usr/$file" ] || fail "/usr/$file was not installed"
done
for program in dazeduzaro dazeduzaro-cli dazeduzaro-sim; do
  [ -x "$usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
grep -qx 'Exec=dazeduzaro %f' "$usr/share/applications/dazeduzaro.desktop" ||
  fail "the desktop entry does not pass the file it was opened with"
desktop-file-validate "$usr/share/applications/dazeduzaro.desktop" || fail "an invalid desktop entry"
for page in dazeduzaro dazeduzaro-cli dazeduzaro-sim; do
  warnings="$(zcat "$usr/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)"
  [ -z "$warnings" ] || fail "manual page $page: $warnings"
done

version="$("$usr/bin/dazeduzaro-cli" --version)"
[ "$version" = "1.2" ] || fail "--version printed '$version'"
version="$("$usr/bin/dazeduzaro-sim" --version)"
[ "$version" = "1.2" ] || fail "the simulator's --version printed '$version'"
version="$(QT_QPA_PLATFORM=offscreen "$usr/bin/dazeduzaro" --version)"
[ "$version" = "DAZEduzaro 1.2" ] || fail "the window's --version printed '$version'"

# The installed bin folder is not writable by its user, as /usr/bin is not.
# Root writes anywhere that access() lets it, so as root the programs run as
# nobody; otherwise taking away the write bit is enough.
home="$dest/home"
mkdir -p "$home" "$dest/run"
chmod 0755 "$dest" "$dest/root"
chmod 0555 "$usr/bin"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home" "$dest/run"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/cfg" XDG_STATE_HOME="$home/state" \
    "${as_user[@]}" "$@"
}

help="$(run "$usr/bin/dazeduzaro-cli" --help)"
for line in "settings       $home/cfg/dazeduzaro/DazeDuzaro.ini" \
  "log            $home/state/dazeduzaro/DazeDuzaro.log" \
  "default image  $home/cfg/dazeduzaro/Doru.enc"; do
  grep -qxF "  $line" <<<"$help" || fail "--help does not show '$line':"$'\n'"$help"
done

# A write with no --image and port 1: the image and the port mapping come from
# the settings folder, the log goes to the state folder.
link="$dest/run/ttySIM"
run mkdir -p "$home/cfg/dazeduzaro"
run sh -c "head -c 768 /dev/urandom >'$home/cfg/dazeduzaro/Doru.enc'"
run sh -c "printf '[ComPort]\r\nCislo=1\r\nCom1=%s\r\n' '$link' >'$home/cfg/dazeduzaro/DazeDuzaro.ini'"
run "$usr/bin/dazeduzaro-sim" --once --link "$link" --dump "$dest/run/dump.bin" \
  2>"$dest/run/sim.log" &
pids+=($!)
for ((t = 0; t < 100; t++)); do
  [ -L "$link" ] && break
  sleep 0.05
done
[ -L "$link" ] || fail "the simulator did not start: $(cat "$dest/run/sim.log")"
set +e
run "$usr/bin/dazeduzaro-cli" --port 1 --quiet --timeout 20
code=$?
set -e
[ "$code" -eq 0 ] || fail "the installed cli exited $code"
wait "${pids[0]}" || fail "the simulator did not accept the image: $(cat "$dest/run/sim.log")"
pids=()
cmp "$home/cfg/dazeduzaro/Doru.enc" "$dest/run/dump.bin" || fail "the controller got other bytes"
log="$home/state/dazeduzaro/DazeDuzaro.log"
[ -f "$log" ] || fail "no log in the state folder"
[ "$(grep -c $'\r$' "$log")" -eq 2 ] || fail "the log does not hold two CR LF lines"
iconv -f WINDOWS-1250 -t UTF-8 "$log" | grep -q 'Zápis programu do regulátoru úspěšně dokončen' ||
  fail "the log lacks the completion line"
[ -z "$(ls -A "$usr/bin" | grep -v '^dazeduzaro')" ] || fail "something was written beside the programs"

# A program folder its user may write keeps everything beside the program.
portable="$dest/run/portable"
run mkdir "$portable"
cp "$usr/bin/dazeduzaro-cli" "$portable/"
help="$(run "$portable/dazeduzaro-cli" --help)"
grep -qxF "  settings       $portable/DazeDuzaro.ini" <<<"$help" ||
  fail "a writable program folder does not keep the settings:"$'\n'"$help"
echo "installed, and the installed programs keep their files in the user's folders"
