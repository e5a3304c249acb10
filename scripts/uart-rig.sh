#!/usr/bin/env bash
# The write through a real kernel serial driver: a QEMU guest (TCG) with
# Debian's kernel runs dazeduzaro-cli on its ttyS1, a 16550A on the 8250
# driver, bridged to dazeduzaro-sim on this machine. QEMU's trace of the
# guest's port accesses shows every DTR edge and byte; uart-trace-check holds
# them against the bus rules. Fails when any scenario below fails.
# Usage: scripts/uart-rig.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"

# name | simulator options | code-page modules | cli exit | simulator verdict | checker options
scenarios=(
  "three-pages|--pace --seed 1|on|0|image OK: 3 pages|--min-telegrams 87"
  "three-pages-drop-corrupt|--pace --seed 7 --drop 0.05 --corrupt 0.05|on|0|image OK: 3 pages|--min-telegrams 87"
  "no-code-converter|--pace|off|7||--nothing-sent"
)
bus_base=0x2f8  # the guest's ttyS1
guest_timeout=300

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
die() { echo "uart-rig: $*" >&2; exit 2; }

"$root/scripts/deps.sh" qemu-system-x86 busybox-static cpio

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target dazeduzaro-cli dazeduzaro-sim uart-trace-check >/dev/null
cli="$build/bin/dazeduzaro-cli"
sim="$build/bin/dazeduzaro-sim"
check="$build/rig/uart-trace-check"

# Debian's kernel, from the versioned package linux-image-amd64 depends on.
# Installing that would upgrade systemd and udev, so only vmlinuz is unpacked.
# The download stays in the cache, keyed by package and version.
cache="${DZ_RIG_CACHE:-/var/cache/dazeduzaro-rig}"
mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ] || cache="$build/rig-cache"
mkdir -p "$cache"
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}
package="$(kernel_package)"
if [ -z "$package" ]; then
  $sudo apt-get update -qq
  package="$(kernel_package)"
fi
[ -n "$package" ] || die "no kernel package found behind linux-image-amd64"
version="$(apt-cache policy "$package" | awk '$1 == "Candidate:" { print $2 }')"
vmlinuz="$cache/${package}_${version}.vmlinuz"
if [ ! -s "$vmlinuz" ]; then
  download="$(mktemp -d "$cache/download.XXXXXX")"
  # apt drops root for the download when its user can write there.
  [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1 && chown _apt "$download"
  (cd "$download" && apt-get download -q "$package=$version" >/dev/null)
  deb="$(ls "$download"/*.deb)"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './boot/vmlinuz-*' >"$download/vmlinuz"
  [ -s "$download/vmlinuz" ] || die "no vmlinuz in $deb"
  rm -f "$cache"/linux-image-*
  mv "$deb" "$cache/"
  mv "$download/vmlinuz" "$vmlinuz"
  rm -rf "$download"
fi

# The initramfs: busybox, the cli with every library ldd lists, and glibc's
# code-page modules, which ldd does not list because they are loaded on demand.
work="$build/uart-rig"
rm -rf "$work"
mkdir -p "$work/initramfs"/{bin,dev,proc,sys,rig}
initramfs="$work/initramfs"
cp /bin/busybox "$initramfs/bin/busybox"
cp "$root/rig/init" "$initramfs/init"
cp "$cli" "$initramfs/rig/"
for library in $(ldd "$cli" | grep -o '/[^ ]*'); do
  mkdir -p "$initramfs$(dirname "$library")"
  cp -L "$library" "$initramfs$library"
done
gconv="$(dirname "$(dpkg -L libc6 | grep -m1 '/gconv/CP1250\.so$')")"
[ -f "$gconv/CP1250.so" ] || die "glibc's CP1250.so not found"
mkdir -p "$initramfs$gconv"
cp -r "$gconv"/gconv-modules* "$gconv/CP1250.so" "$initramfs$gconv/"
# Three pages that differ from each other and within themselves.
for ((i = 0; i < 768; i++)); do
  printf -v octal '%03o' $(((i * 37 + i / 256 * 11 + 5) & 255))
  printf "\\$octal"
done >"$initramfs/rig/Doru.enc"
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# The emulated CPU stands in for a real one, which does not stop for the
# host's other work: a stalled emulator holds DTR up while the simulator's
# answer, timed by the host clock, arrives. Emulator and simulator therefore run
# in the real-time class where the host allows it (a stall shows as a large
# "DTR on -> first byte" maximum), else at a raised priority.
if chrt --rr 1 true 2>/dev/null; then
  priority=(chrt --rr 1)
elif nice -n -10 true 2>/dev/null; then
  priority=(nice -n -10)
else
  priority=()
fi
echo "uart-rig: emulator and simulator run under: ${priority[*]:-the normal priority}"

# The guest keeps its periodic tick (nohz=off): an idle emulated CPU otherwise
# now and then sleeps through a timer until the next interrupt, 60-110 ms late,
# which a real CPU does not. The trace is written to memory (/dev/shm when the
# host has it), so a busy disk cannot stall the emulator either.
kernel_options="console=ttyS0 quiet panic=-1 nohz=off"
trace_dir="$work"
[ -d /dev/shm ] && [ -w /dev/shm ] && trace_dir="$(mktemp -d /dev/shm/dazeduzaro-rig.XXXXXX)"
sim_pid=""
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  [ "$trace_dir" = "$work" ] || rm -rf "$trace_dir"
}
trap cleanup EXIT

# One guest boot per scenario, against its own simulator.
failures=()
fail() { failures+=("$1: $2"); echo "  FAIL: $2"; }
for row in "${scenarios[@]}"; do
  IFS='|' read -r name sim_options gconv_state cli_exit verdict check_options <<<"$row"
  echo "== $name (simulator: $sim_options; code-page modules $gconv_state)"
  link="$work/$name.bus"
  # shellcheck disable=SC2086  # options are words
  "${priority[@]}" "$sim" --link "$link" --once $sim_options 2>"$work/$name.sim" &
  sim_pid=$!
  for _ in $(seq 100); do [ -L "$link" ] || ! kill -0 $sim_pid 2>/dev/null && break; sleep 0.1; done
  [ -L "$link" ] || die "the simulator did not start: $(cat "$work/$name.sim")"

  start=$(date +%s)
  timeout "$guest_timeout" "${priority[@]}" qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nodefaults -no-reboot \
    -display none -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
    -append "$kernel_options rig_gconv=$gconv_state" \
    -chardev "file,id=console,path=$work/$name.console" -serial chardev:console \
    -chardev "serial,id=bus,path=$link" -serial chardev:bus \
    -trace memory_region_ops_read -trace memory_region_ops_write -msg timestamp=on \
    -D "$trace_dir/$name.trace" || fail "$name" "QEMU ended with $?"
  if [ "$trace_dir" != "$work" ] && [ -f "$trace_dir/$name.trace" ]; then
    mv "$trace_dir/$name.trace" "$work/"
  fi
  echo "  guest ran $(($(date +%s) - start)) s"

  sim_exit=0
  if [ -n "$verdict" ]; then
    # The simulator ends by itself after a complete write (--once).
    for _ in $(seq 100); do kill -0 $sim_pid 2>/dev/null || break; sleep 0.1; done
  fi
  kill $sim_pid 2>/dev/null || true
  wait $sim_pid || sim_exit=$?
  sim_pid=""

  console="$(tr -d '\r' <"$work/$name.console")"
  grep -q '^rig-bus 1: uart:16550A port:000002F8' <<<"$console" ||
    fail "$name" "the guest's ttyS1 is no 16550A at 0x2f8"
  exit_line="$(grep -m1 '^rig-exit ' <<<"$console" || true)"
  sed -n '/^rig-exit /,/^rig-end$/p' <<<"$console" | sed 's/^/  guest: /'
  [ "$exit_line" = "rig-exit $cli_exit" ] ||
    fail "$name" "dazeduzaro-cli: '${exit_line:-no exit code}', expected exit $cli_exit"
  if [ -n "$verdict" ]; then
    grep -q "verdict: $verdict" "$work/$name.sim" && [ "$sim_exit" -eq 0 ] ||
      fail "$name" "simulator exit $sim_exit, verdict '$(grep -o 'verdict: .*' "$work/$name.sim")'"
  else
    grep -q 'woken 0, identification served 0, subpages stored 0' "$work/$name.sim" ||
      fail "$name" "the simulator was reached: $(grep -o 'woken .*' "$work/$name.sim")"
  fi
  # shellcheck disable=SC2086
  "$check" "$work/$name.trace" --base "$bus_base" $check_options | sed 's/^/  /' ||
    fail "$name" "the bus rules were broken (FAULT lines above)"
done

echo
if [ ${#failures[@]} -gt 0 ]; then
  echo "uart-rig: ${#failures[@]} failed (files in $work):"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "uart-rig: every scenario held (files in $work)"
