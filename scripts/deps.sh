#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the screenshot need,
# and any named as arguments, when one is missing. Needs root (or sudo) only
# when something is missing. Usage: scripts/deps.sh [extra-package...]
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
          clang-format xvfb xauth xdotool imagemagick openbox x11-utils locales "$@")

# A Czech locale, so the tests also see a decimal comma and Czech dates.
ensure_locale() {
  locale -a 2>/dev/null | grep -qi '^cs_CZ\.utf-\?8$' && return 0
  $sudo localedef -i cs_CZ -f UTF-8 cs_CZ.UTF-8
}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_locale
