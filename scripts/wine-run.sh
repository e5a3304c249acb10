#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own, never the user's.
# Wine's mount manager would map COM1 to /dev/ttyS0, which on many machines is
# the kernel's console: it is kept off (mountmgr.sys=d) and COM ports exist only
# as links made by hand in PREFIX/dosdevices (see scripts/windows.sh).
# Usage: scripts/wine-run.sh PREFIX PROGRAM [ARGUMENT...]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PREFIX PROGRAM [ARGUMENT...]" >&2; exit 2; }
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
# mscoree and mshtml off: no dialog offering Mono or Gecko in a new prefix.
export WINEDLLOVERRIDES="mountmgr.sys=d;mscoree=d;mshtml=d"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# Wine reads the arguments and the Unix file names in the locale's character
# set: paths with diacritics need a UTF-8 one.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wine wineboot -i </dev/null >/dev/null 2>&1
fi
# A port link to a real serial device (a stray one from another tool, or one
# the mount manager made before it was kept off) is never used.
for link in "$prefix"/dosdevices/com*; do
  [ -L "$link" ] || continue
  case "$(readlink "$link")" in
    /dev/ttyS* | /dev/ttyUSB* | /dev/ttyACM*)
      echo "wine-run.sh: removing $link -> $(readlink "$link")" >&2
      rm -f "$link"
      ;;
  esac
done
# Keeps the server running between programs: a start then costs a tenth of a
# second. Its services start here, with no standard streams: started by the
# program, they would hold its output pipe open long after it ended.
if wineserver -p >/dev/null 2>&1; then
  wine wineboot </dev/null >/dev/null 2>&1 || true
fi
exec wine "$@"
