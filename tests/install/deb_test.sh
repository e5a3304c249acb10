#!/usr/bin/env bash
# Builds the two Debian packages with CPack and checks what each holds, what
# it depends on (the command line's package and its installed programs need no
# GUI library) and what lintian says. Usage: deb_test.sh BUILD-DIR
set -euo pipefail
build="$1"
out="$(mktemp -d "${TMPDIR:-/tmp}/dz-deb.XXXXXX")"
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
version=1.2-1

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$out/cpack.log")"
cli="$out/dazeduzaro-cli_${version}_amd64.deb"
window="$out/dazeduzaro_${version}_amd64.deb"
for deb in "$cli" "$window"; do
  [ -f "$deb" ] || fail "$(basename "$deb") was not made: $(ls "$out") $(cat "$out/cpack.log")"
done

# check_files DEB DOC-FOLDER FILE...: the package holds these files, its
# copyright and changelog, and nothing of the tests, benchmarks or build tree.
check_files() {
  local deb="$1" doc="$2"
  shift 2
  local listing
  listing="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
  for file in "$@" "./usr/share/doc/$doc/copyright" "./usr/share/doc/$doc/changelog.Debian.gz"; do
    grep -qxF "$file" <<<"$listing" || fail "$file is not in $(basename "$deb"):"$'\n'"$listing"
  done
  local stray
  stray="$(grep -vE '^\./usr/(bin|share/(applications|icons|man|bash-completion|doc))(/|$)|^\./(usr/)?$|^\./usr/share/$' \
    <<<"$listing" || true)"
  [ -z "$stray" ] || fail "unexpected files in $(basename "$deb"):"$'\n'"$stray"
  # Each file in one package only, so both install side by side.
  grep -v '/$' <<<"$listing" >>"$out/all-files"
}
check_files "$cli" dazeduzaro-cli ./usr/bin/dazeduzaro-cli ./usr/bin/dazeduzaro-sim \
  ./usr/share/man/man1/dazeduzaro-cli.1.gz ./usr/share/man/man1/dazeduzaro-sim.1.gz \
  ./usr/share/bash-completion/completions/dazeduzaro-cli \
  ./usr/share/doc/dazeduzaro-cli/examples/60-dazeduzaro.rules \
  ./usr/share/doc/dazeduzaro-cli/README.md
check_files "$window" dazeduzaro ./usr/bin/dazeduzaro \
  ./usr/share/applications/dazeduzaro.desktop \
  ./usr/share/icons/hicolor/scalable/apps/dazeduzaro.svg \
  ./usr/share/icons/hicolor/64x64/apps/dazeduzaro.png \
  ./usr/share/man/man1/dazeduzaro.1.gz
if dpkg-deb -c "$window" | awk '{print $NF}' | grep -qE 'bin/dazeduzaro-(cli|sim)$'; then
  fail "the window's package holds the command line"
fi
duplicates="$(sort "$out/all-files" | uniq -d)"
[ -z "$duplicates" ] || fail "files in both packages:"$'\n'"$duplicates"

# The copyright in Debian's machine-readable format, the changelog for this version.
for deb in "$cli" "$window"; do
  package="$(dpkg-deb -f "$deb" Package)"
  dpkg-deb -x "$deb" "$out/root"
  doc="$out/root/usr/share/doc/$package"
  head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: the copyright file is not machine-readable"
  grep -q '^Copyright: 2026 The DAZEduzaro developers$' "$doc/copyright" || fail "$package: copyright holder"
  zcat "$doc/changelog.Debian.gz" | head -1 | grep -q "^dazeduzaro ($version) " ||
    fail "$package: the changelog does not start with version $version"
done

# Fields and dependencies.
[ "$(dpkg-deb -f "$cli" Package)" = dazeduzaro-cli ] || fail "the command line's package name"
[ "$(dpkg-deb -f "$window" Package)" = dazeduzaro ] || fail "the window's package name"
for deb in "$cli" "$window"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
  grep -q '<.*@.*>' <<<"$(dpkg-deb -f "$deb" Maintainer)" || fail "no maintainer address"
  [ -n "$(dpkg-deb -f "$deb" Description | sed -n 2p)" ] || fail "no long description"
done
cli_depends="$(dpkg-deb -f "$cli" Depends)"
window_depends="$(dpkg-deb -f "$window" Depends)"
for library in libc6 libstdc++6 libqt6core6; do
  grep -q "\b$library\b" <<<"$cli_depends" || fail "cli Depends lacks $library (shlibdeps): $cli_depends"
done
if grep -qE 'libqt6(gui|widgets)|libx|libgl|libegl|libfontconfig|libxkb' <<<"$cli_depends"; then
  fail "the command line's package depends on a GUI library: $cli_depends"
fi
for needed in libqt6widgets6 "dazeduzaro-cli (= $version)"; do
  grep -qF "$needed" <<<"$window_depends" || fail "window Depends lacks $needed: $window_depends"
done

# The installed programs themselves: no GUI library is loaded for the command
# line or the simulator, whatever the control file says.
for program in dazeduzaro-cli dazeduzaro-sim; do
  libraries="$(ldd "$out/root/usr/bin/$program")"
  if grep -qE 'libQt6(Gui|Widgets)|libX11|libxcb|libGL' <<<"$libraries"; then
    fail "$program loads a GUI library:"$'\n'"$libraries"
  fi
done
grep -q 'libQt6Widgets' <<<"$(ldd "$out/root/usr/bin/dazeduzaro")" || fail "ldd dazeduzaro: no Qt Widgets"

# lintian: no error, and no warning but those listed here with the reason.
accepted=(
  # Packages for Debian's archive close an "intent to package" bug with their
  # first upload; these are built by the project itself and go to no archive.
  initial-upload-closes-no-bugs
)
suppress="$(IFS=,; echo "${accepted[*]-}")"
lintian_args=(--fail-on error,warning --tag-display-limit 0)
[ -z "$suppress" ] || lintian_args+=(--suppress-tags "$suppress")
if ! lintian "${lintian_args[@]}" --display-info "$cli" "$window" >"$out/lintian.log" 2>&1; then
  fail "lintian:"$'\n'"$(cat "$out/lintian.log")"
fi
# Nor its notes on the programs: stripped as Debian strips, and built hardened
# as Debian builds, which a sanitizer, fuzzing or Debug build is not.
hardened=true
grep -qE '^(DZ_SANITIZE|DZ_FUZZ):BOOL=ON$|^CMAKE_BUILD_TYPE:STRING=Debug$' "$build/CMakeCache.txt" &&
  hardened=false
notes='binary-has-unneeded-section'
$hardened && notes="hardening-|$notes"
if grep -E "$notes" "$out/lintian.log"; then
  fail "lintian on the programs:"$'\n'"$(cat "$out/lintian.log")"
fi
for program in dazeduzaro dazeduzaro-cli dazeduzaro-sim; do
  binary="$out/root/usr/bin/$program"
  sections="$(readelf -SW "$binary")"
  grep -qE '\.comment|\.note ' <<<"$sections" && fail "$program keeps .comment or .note"
  $hardened || continue
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$(readelf -dW "$binary")" || fail "$program: not bound now"
  grep -q 'GNU_RELRO' <<<"$(readelf -lW "$binary")" || fail "$program: no read-only relocations"
  grep -q '__stack_chk_fail' <<<"$(readelf -sW --dyn-syms "$binary")" || fail "$program: no stack protector"
done
echo "$(basename "$cli"): $cli_depends"
echo "$(basename "$window"): $window_depends"
