#!/usr/bin/env bash
# Installs the Debian packages a job needs, when one is missing. Needs root (or
# sudo) only then; without either it names the packages and stops.
# Usage: scripts/deps.sh [build] [test] [fuzz] [screenshot] [windows] [extra-package...]
#   build       compiler, CMake and Qt: enough for the three programs
#   test        GoogleTest, Google Benchmark, clang-format, dpkg-dev (the .deb
#               test), lintian (the .deb's policy check), desktop-file-utils and
#               groff (the installed files) and a Czech locale, on top of build
#   fuzz        clang with its runtime libraries, which bring libFuzzer
#   screenshot  Xvfb, a window manager and the picture tools
#   windows     the mingw-w64 cross compiler, GoogleTest's sources, Wine (64-bit,
#               without the recommended extras), NSIS, zip, and for the window's
#               tests and screenshot Xvfb, xdotool and ImageMagick with Wine's
#               fonts and Liberation's (Arial's metrics), and a Czech locale (the
#               installer run as on a Czech system)
# With no job named, build and test. Any other word is a package to install too.
set -euo pipefail

build=(cmake g++ make pkg-config qt6-base-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev clang-format dpkg-dev lintian desktop-file-utils
      groff-base locales)
fuzz=(clang libclang-rt-dev)
screenshot=(xvfb xauth xdotool imagemagick openbox x11-utils)
windows=(cmake make g++-mingw-w64-x86-64-posix googletest wine64 wine nsis zip unzip procps fonts-wine
         xvfb xauth xdotool imagemagick fonts-liberation locales)

packages=()
extra=()
locale=false
jobs=0
for arg in "$@"; do
  case "$arg" in
    build) packages+=("${build[@]}") jobs=$((jobs + 1)) ;;
    test) packages+=("${build[@]}" "${test[@]}") locale=true jobs=$((jobs + 1)) ;;
    fuzz) packages+=("${fuzz[@]}") jobs=$((jobs + 1)) ;;
    screenshot) packages+=("${screenshot[@]}") jobs=$((jobs + 1)) ;;
    windows) packages+=("${windows[@]}") locale=true jobs=$((jobs + 1)) ;;
    *) extra+=("$arg") ;;
  esac
done
if [ "$jobs" -eq 0 ]; then
  packages+=("${build[@]}" "${test[@]}")
  locale=true
fi
packages+=(${extra[@]+"${extra[@]}"})

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]-} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Czech locale, so the tests also see a decimal comma and Czech dates.
need_locale=false
if $locale && ! locale -a 2>/dev/null | grep -qi '^cs_CZ\.utf-\?8$'; then need_locale=true; fi
if [ ${#missing[@]} -eq 0 ] && ! $need_locale; then exit 0; fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    {
      echo "deps.sh: this needs root, and sudo is not installed. As root, run:"
      [ ${#missing[@]} -eq 0 ] || echo "  apt-get install --no-install-recommends ${missing[*]}"
      ! $need_locale || echo "  localedef -i cs_CZ -f UTF-8 cs_CZ.UTF-8"
    } >&2
    exit 1
  fi
  as_root=(sudo)
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if $need_locale; then "${as_root[@]}" localedef -i cs_CZ -f UTF-8 cs_CZ.UTF-8; fi
