#!/usr/bin/env bash
# The first thing to run: builds the programs, starts the simulated controller
# on a pseudo-terminal and writes a sample image into it with dazeduzaro-cli.
# Usage: scripts/demo.sh            the command line (exits with its exit code)
#        scripts/demo.sh --window   the window instead (needs a display)
# Set DZ_BUILD_DIR to build elsewhere than build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${DZ_BUILD_DIR:-$root/build}"

mode=cli
case "${1:-}" in
  "") ;;
  --window) mode=window ;;
  *)
    echo "Usage: scripts/demo.sh [--window]" >&2
    exit 2
    ;;
esac
if [ "$mode" = window ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo.sh --window needs a display (DISPLAY is not set)." >&2
  echo "Run scripts/demo.sh without --window for the command line." >&2
  exit 2
fi

"$root/scripts/deps.sh" build
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target dazeduzaro-cli dazeduzaro-sim dazeduzaro -j "$(nproc)"

folder="$(mktemp -d "${TMPDIR:-/tmp}/dazeduzaro-demo.XXXXXX")"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A sample image of 8 pages, the same bytes on every run.
for ((i = 0; i < 8 * 256; i++)); do
  printf -v hex %02x $(((i * 31 + i / 256 * 7) & 255))
  printf "\\x$hex"
done >"$folder/Doru.enc"

link="$folder/ttySIM"
sim_args=(--pace --link "$link" --serial "DEMO-0042" --date "2026-12-15")
[ "$mode" = cli ] && sim_args+=(--once)
"$build/bin/dazeduzaro-sim" "${sim_args[@]}" 2>"$folder/sim.log" &
sim_pid=$!
for ((t = 0; t < 100; t++)); do
  [ -L "$link" ] && break
  sleep 0.05
done
if [ ! -L "$link" ]; then
  echo "The simulator did not start:" >&2
  cat "$folder/sim.log" >&2
  exit 1
fi

if [ "$mode" = window ]; then
  # The window's Com 1 is the simulator, through the settings file.
  cp "$build/bin/dazeduzaro" "$folder/"
  printf '[ComPort]\r\nCislo=1\r\nCom1=%s\r\n' "$link" >"$folder/DazeDuzaro.ini"
  echo "Program folder: $folder (Com 1 = the simulator). Press \"Zapsat program\"."
  "$folder/dazeduzaro" || true
  exit 0
fi

# The program folder is the executable's own, so the log lands beside the copy.
cp "$build/bin/dazeduzaro-cli" "$folder/"
echo "\$ dazeduzaro-cli --port $link --image $folder/Doru.enc"
set +e
"$folder/dazeduzaro-cli" --port "$link" --image "$folder/Doru.enc"
code=$?
set -e
echo "dazeduzaro-cli exit code: $code"

# After a complete write the simulator ends by itself; otherwise it is stopped.
[ "$code" -eq 0 ] || kill "$sim_pid" 2>/dev/null || true
set +e
wait "$sim_pid"
sim_code=$?
set -e
sim_pid=""
verdict="$(grep -m1 'verdict:' "$folder/sim.log" | sed 's/^dazeduzaro-sim: verdict: //')"
echo "Simulator: ${verdict:-no report} (exit code $sim_code)"
if [ -f "$folder/DazeDuzaro.log" ]; then
  echo "DazeDuzaro.log:"
  iconv -f WINDOWS-1250 -t UTF-8 "$folder/DazeDuzaro.log" | tr -d '\r' | sed 's/^/  /'
fi
exit "$code"
