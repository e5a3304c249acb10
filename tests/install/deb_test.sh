#!/usr/bin/env bash
# Builds the Debian package with CPack and checks what it holds and what it
# depends on. Usage: deb_test.sh BUILD-DIR
set -euo pipefail
build="$1"
out="$(mktemp -d "${TMPDIR:-/tmp}/dz-deb.XXXXXX")"
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$out/cpack.log")"
debs=("$out"/dazeduzaro_*.deb)
[ -f "${debs[0]}" ] || fail "no package was made: $(cat "$out/cpack.log")"
deb="${debs[0]}"

listing="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for file in ./usr/bin/dazeduzaro ./usr/bin/dazeduzaro-cli ./usr/bin/dazeduzaro-sim \
  ./usr/share/applications/dazeduzaro.desktop \
  ./usr/share/icons/hicolor/scalable/apps/dazeduzaro.svg \
  ./usr/share/icons/hicolor/64x64/apps/dazeduzaro.png \
  ./usr/share/man/man1/dazeduzaro.1.gz ./usr/share/man/man1/dazeduzaro-cli.1.gz \
  ./usr/share/man/man1/dazeduzaro-sim.1.gz \
  ./usr/share/bash-completion/completions/dazeduzaro-cli \
  ./usr/share/doc/dazeduzaro/examples/60-dazeduzaro.rules; do
  grep -qxF "$file" <<<"$listing" || fail "$file is not in the package:"$'\n'"$listing"
done
# Nothing of the tests, the benchmarks or the build tree.
stray="$(grep -vE '^\./usr/(bin|share/(applications|icons|man|bash-completion|doc))(/|$)|^\./(usr/)?$|^\./usr/share/$' \
  <<<"$listing" || true)"
[ -z "$stray" ] || fail "unexpected files in the package:"$'\n'"$stray"

[ "$(dpkg-deb -f "$deb" Package)" = dazeduzaro ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 1.2 ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library (shlibdeps): $depends"
done
grep -q '<.*@.*>' <<<"$(dpkg-deb -f "$deb" Maintainer)" || fail "no maintainer address"
[ -n "$(dpkg-deb -f "$deb" Description | sed -n 2p)" ] || fail "no long description"
echo "$(basename "$deb"): $depends"
