#!/usr/bin/env bash
# The write through a real kernel serial driver: a QEMU guest (TCG) with
# Debian's kernel runs dazeduzaro-cli on its ttyS1, a 16550A on the 8250
# driver, or on ttyUSB0, an emulated FTDI adapter on the ftdi_sio driver; the
# Windows scenarios run dazeduzaro-cli.exe there under Wine, on the guest's
# own ports. The bus between QEMU and dazeduzaro-sim on this machine is
# uart-bus, which follows DTR in QEMU's trace as it is written and carries
# bytes at 4800 baud only as a half-duplex bus would; uart-trace-check then
# holds the trace against the bus rules. Fails when any scenario below fails.
# Usage: scripts/uart-rig.sh [build-dir]
# DZ_RIG_ONLY=PATTERN runs only the scenarios whose name matches it.
# DZ_RIG_WINDOWS_BUILD names the mingw-w64 build folder of the Windows cli
# (default build-windows, the one scripts/windows.sh uses).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
windows_build="$(realpath -m "${DZ_RIG_WINDOWS_BUILD:-$root/build-windows}")"

# name | system | boot | simulator options | code-page modules | cli exit |
# simulator verdict ("untouched": never reached; empty: not judged) | checker
# options | event (pull: the adapter is pulled out mid-write; cancel: Ctrl-C
# mid-write) | host load (busy loops beside QEMU)
# A boot's bus is the part of its name before any "-": the scenarios of one
# boot run in it one after another, in this order, each against its own
# simulator; Wine starts once per boot, after the Linux writes. A pulled-out
# adapter stays out: a boot's pull comes last.
# The Windows build answers to a controller's realistic turnaround (the
# simulator's own under --pace is 10 ms), still far below the 1 s resend.
win_sim="--pace --turnaround 25"
scenarios=(
  "three-pages|linux|uart|--pace --seed 1|on|0|image OK: 3 pages|--min-telegrams 87||"
  "three-pages-traced|linux|uart|--pace --seed 1|on|0|image OK: 3 pages|--min-telegrams 87||"
  "three-pages-drop-corrupt|linux|uart|--pace --seed 7 --drop 0.05 --corrupt 0.05|on|0|image OK: 3 pages|--min-telegrams 87||"
  "no-code-converter|linux|uart|--pace|off|7|untouched|--nothing-sent||"
  "win-three-pages-drop-corrupt|windows|uart|$win_sim --seed 7 --drop 0.05 --corrupt 0.05|on|0|image OK: 3 pages|--min-telegrams 87||"
  "win-cancel|windows|uart|$win_sim --seed 1|on|130||--min-telegrams 5|cancel|"
  "usb-three-pages|linux|usb|--pace --seed 1|on|0|image OK: 3 pages|--min-telegrams 87 --latency-timer||"
  "usb-three-pages-loaded|linux|usb|--pace --seed 1|on|0|image OK: 3 pages|--min-telegrams 87 --latency-timer||3"
  "win-usb-three-pages|windows|usb|$win_sim --seed 1|on|0|image OK: 3 pages|--min-telegrams 87||"
  "win-usb-three-pages-loaded|windows|usb|$win_sim --seed 1|on|0|image OK: 3 pages|--min-telegrams 87||3"
  "win-usb-pulled-out|windows|usb|$win_sim --seed 1|on|6||--min-telegrams 5|pull|"
  "usb-pulled-out|linux|usb-pulled|--pace --seed 1|on|6||--min-telegrams 10|pull|"
)
# Seconds: a write, Wine's start, a whole boot.
write_timeout=240
wine_timeout=240
boot_timeout=1200

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
die() { echo "uart-rig: $*" >&2; exit 2; }

"$root/scripts/deps.sh" qemu-system-x86 busybox-static cpio

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target dazeduzaro-cli dazeduzaro-sim uart-trace-check \
  uart-bus >/dev/null
cli="$build/bin/dazeduzaro-cli"
sim="$build/bin/dazeduzaro-sim"
check="$build/rig/uart-trace-check"
bus="$build/rig/uart-bus"
rig_start=$(date +%s)

# Which systems the selected scenarios need.
wanted() { # wanted SYSTEM
  local row name system
  for row in "${scenarios[@]}"; do
    IFS='|' read -r name system _ <<<"$row"
    # shellcheck disable=SC2053  # a pattern
    [[ -z "${DZ_RIG_ONLY:-}" || "$name" == $DZ_RIG_ONLY ]] && [ "$system" = "$1" ] && return 0
  done
  return 1
}
if wanted windows; then
  "$root/scripts/deps.sh" windows
  # Configured as scripts/windows.sh configures it, which then reuses the build.
  [ -f "$windows_build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDZ_WERROR=ON -DDZ_BUILD_TESTS=ON >/dev/null
  cmake --build "$windows_build" -j "$(nproc)" --target dazeduzaro-cli >/dev/null
fi
cli_exe="$windows_build/bin/dazeduzaro-cli.exe"

# Debian's kernel, from the versioned package linux-image-amd64 depends on.
# Installing that would upgrade systemd and udev, so only vmlinuz and the
# modules the guest loads (USB; virtio, 9p and overlay for Wine) are unpacked,
# and kept in the cache keyed by package and version.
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
kernel="$cache/${package}_${version}"
if [ ! -s "$kernel/vmlinuz" ] || [ ! -f "$kernel/modules/overlay.ko" ]; then
  download="$(mktemp -d "$cache/download.XXXXXX")"
  # apt drops root for the download when its user can write there.
  [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1 && chown _apt "$download"
  (cd "$download" && apt-get download -q "$package=$version" >/dev/null)
  deb="$(ls "$download"/*.deb)"
  mkdir -p "$download/kernel/modules" "$download/tree"
  dpkg-deb --fsys-tarfile "$deb" |
    tar -x -C "$download/tree" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/usb/*' \
      './lib/modules/*/kernel/drivers/virtio/*' './lib/modules/*/kernel/net/9p/*' \
      './lib/modules/*/kernel/fs/9p/*' './lib/modules/*/kernel/fs/netfs/*' \
      './lib/modules/*/kernel/fs/fscache/*' './lib/modules/*/kernel/fs/overlayfs/*'
  mv "$download"/tree/boot/vmlinuz-* "$download/kernel/vmlinuz" || die "no vmlinuz in $deb"
  find "$download/tree/lib/modules" -name '*.ko' -exec mv -t "$download/kernel/modules" {} +
  rm -rf "$cache"/linux-image-*
  mv "$download/kernel" "$kernel"
  rm -rf "$download"
fi
vmlinuz="$kernel/vmlinuz"

# The USB stack is built as modules, the 8250 driver into the kernel. The
# package has no modules.dep: each module's depends= field gives the order.
modules=()
add_module() {
  local name="$1" file dep
  [[ " ${modules[*]-} " == *" $name "* ]] && return
  file="$kernel/modules/$name.ko"
  [ -f "$file" ] || file="$kernel/modules/${name//_/-}.ko"
  [ -f "$file" ] || file="$kernel/modules/${name//-/_}.ko"
  [ -f "$file" ] || die "no module $name in $package"
  for dep in $(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$dep"
  done
  modules+=("$(basename "$file" .ko)")
}
add_module xhci-pci
add_module ftdi_sio
usb_modules=("${modules[@]}")
# Wine's chroot: the host's /usr and /etc and the prefix over virtio 9p, the
# prefix under an overlay.
modules=()
add_module virtio_pci
add_module 9pnet_virtio
add_module 9p
add_module overlay
wine_modules=("${modules[@]}")

# The initramfs: busybox, the cli with every library ldd lists, and glibc's
# code-page modules, which ldd does not list because they are loaded on demand.
work="$build/uart-rig"
rm -rf "$work"
mkdir -p "$work/initramfs"/{bin,dev,proc,sys,rig/modules}
initramfs="$work/initramfs"
cp /bin/busybox "$initramfs/bin/busybox"
cp "$root/rig/init" "$initramfs/init"
# Without their debugging sections: the guest unpacks every byte.
strip -o "$initramfs/rig/dazeduzaro-cli" "$cli"
for module in "${usb_modules[@]}" "${wine_modules[@]}"; do
  cp "$kernel/modules/$module.ko" "$initramfs/rig/modules/"
done
echo "${usb_modules[*]}" >"$initramfs/rig/modules.order"
echo "${wine_modules[*]}" >"$initramfs/rig/modules-wine.order"
[ ! -f "$cli_exe" ] || x86_64-w64-mingw32-strip -o "$initramfs/rig/dazeduzaro-cli.exe" "$cli_exe"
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

# The Wine prefix, made here once per Wine version (wineboot under TCG would
# take minutes) with the mount manager off and without any COM link; the guest
# lays its own writes over it and links its one COM port.
wine_prefix=""
if wanted windows; then
  wine_prefix="$cache/wine-prefix-$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.~\n-' _)"
  if [ ! -f "$wine_prefix/system.reg" ]; then
    rm -rf "$wine_prefix.new"
    mkdir -p "$wine_prefix.new"
    (
      export WINEPREFIX="$wine_prefix.new" WINEARCH=win64 WINEDEBUG=-all \
        WINEDLLOVERRIDES="mountmgr.sys=d;mscoree=d;mshtml=d"
      wine wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w
    )
    rm -f "$wine_prefix.new"/dosdevices/com*
    [ -f "$wine_prefix.new/system.reg" ] || die "wineboot made no prefix"
    rm -rf "$cache"/wine-prefix-*
    mv "$wine_prefix.new" "$wine_prefix"
  fi
fi

# The emulated CPU stands in for a real one, which does not stop for the
# host's other work: a stalled emulator holds DTR up while the simulator's
# answer, timed by the host clock, arrives. Emulator, bus and simulator
# therefore run in the real-time class where the host allows it (a stall shows
# as a large "DTR on -> first byte" maximum), else at a raised priority. The bus
# stands above the other two: it must read the trace as it is written.
if chrt --rr 1 true 2>/dev/null; then
  priority=(chrt --rr 1)
  bus_priority=(chrt --rr 2)
elif nice -n -10 true 2>/dev/null; then
  priority=(nice -n -10)
  bus_priority=(nice -n -11)
else
  priority=()
  bus_priority=()
fi
echo "uart-rig: emulator and simulator run under: ${priority[*]:-the normal priority}"

# The guest keeps its periodic tick (nohz=off): an idle emulated CPU otherwise
# now and then sleeps through a timer until the next interrupt, 60-110 ms late,
# which a real CPU does not. It skips the boot's check that the timer ticks
# (no_timer_check): an emulated CPU slowed by the host's load fails it and
# panics. The trace goes through a named pipe to the bus and from there to
# memory (/dev/shm when the host has it), so a busy disk cannot stall the
# emulator either.
kernel_options="console=ttyS0 quiet panic=-1 nohz=off no_timer_check"
trace_dir="$work"
[ -d /dev/shm ] && [ -w /dev/shm ] && trace_dir="$(mktemp -d /dev/shm/dazeduzaro-rig.XXXXXX)"
pids=()
cleanup() {
  for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  [ "$trace_dir" = "$work" ] || rm -rf "$trace_dir"
}
trap cleanup EXIT
# Waits up to $2 tenths of a second for process $1 to end.
ends_within() {
  for _ in $(seq "$2"); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  ! kill -0 "$1" 2>/dev/null
}

# One guest boot per bus (and one for the pull that would leave a boot
# without its adapter), against one bus model; each scenario against its own
# simulator, its window of the trace judged on its own.
failures=()
summary=()
ran=0
fail() {
  failures+=("$1: $2")
  echo "  FAIL: $1: $2"
}
selected() { # selected NAME
  # shellcheck disable=SC2053  # a pattern
  [[ -z "${DZ_RIG_ONLY:-}" || "$1" == $DZ_RIG_ONLY ]]
}
boots=()
for row in "${scenarios[@]}"; do
  IFS='|' read -r name _ boot _ <<<"$row"
  selected "$name" || continue
  [[ " ${boots[*]-} " == *" $boot "* ]] || boots+=("$boot")
done
declare -A from_at to_at sim_exit pulled_at segment

for boot in ${boots[@]+"${boots[@]}"}; do
  bus_kind="${boot%%-*}"
  rows=()
  windows=""
  for row in "${scenarios[@]}"; do
    IFS='|' read -r name system row_boot _ <<<"$row"
    selected "$name" && [ "$row_boot" = "$boot" ] || continue
    rows+=("$row")
    [ "$system" != windows ] || windows=1
  done
  echo "== boot $boot: ${#rows[@]} scenarios on the ${bus_kind/uart/8250}${windows:+, Wine started once}"
  boot_start=$(date +%s)
  link="$work/$boot.link"
  console="$work/$boot.console"
  trace_pipe="$trace_dir/$boot.pipe"
  socket="$trace_dir/$boot.socket"
  rm -f "$trace_pipe" "$socket" "$link" "$console".{in,out}
  mkfifo "$trace_pipe" "$console.in" "$console.out" "$work/$boot.monitor.in" "$work/$boot.monitor.out"

  start_sim() { # start_sim NAME OPTIONS
    rm -f "$link"
    # shellcheck disable=SC2086  # options are words
    "${priority[@]}" "$sim" --link "$link" --once $2 2>"$work/$1.sim" &
    sim_pid=$!
    pids+=("$sim_pid")
    for _ in $(seq 100); do [ -L "$link" ] || ! kill -0 $sim_pid 2>/dev/null && break; sleep 0.1; done
    [ -L "$link" ] || die "the simulator did not start: $(cat "$work/$1.sim")"
  }
  IFS='|' read -r name _ _ sim_options _ <<<"${rows[0]}"
  start_sim "$name" "$sim_options"

  case "$bus_kind" in
    uart)
      bus_options=(--uart 0x2f8)
      machine=(-serial chardev:bus -trace memory_region_ops_read -trace memory_region_ops_write)
      ;;
    usb)
      bus_options=(--usb)
      # shellcheck disable=SC2054  # the commas are QEMU's
      machine=(-device qemu-xhci,id=hc -device usb-serial,id=adapter,bus=hc.0,chardev=bus
        -trace 'usb_serial_*' -trace usb_port_detach)
      ;;
  esac
  "${bus_priority[@]}" "$bus" --trace "$trace_pipe" --trace-copy "$trace_dir/$boot.trace" \
    --qemu "$socket" --controller "$link" "${bus_options[@]}" >"$work/$boot.bus-report" 2>&1 &
  bus_pid=$!
  pids+=("$bus_pid")
  for _ in $(seq 100); do [ -S "$socket" ] || ! kill -0 $bus_pid 2>/dev/null && break; sleep 0.1; done
  [ -S "$socket" ] || die "the bus did not start: $(cat "$work/$boot.bus-report")"
  cat "$console.out" >"$console" &
  pids+=($!)
  cat "$work/$boot.monitor.out" >"$work/$boot.monitor" &
  pids+=($!)

  memory=512
  shares=()
  if [ -n "$windows" ]; then
    memory=2048
    # Read-only: the guest never sees the host's /dev, /proc, /sys or /tmp.
    for share in usr:/usr etc:/etc wineprefix:"$wine_prefix"; do
      # shellcheck disable=SC2054  # the commas are QEMU's
      shares+=(-fsdev "local,id=${share%%:*},path=${share#*:},security_model=none,readonly=on"
        -device "virtio-9p-pci,fsdev=${share%%:*},mount_tag=${share%%:*}")
    done
  fi
  timeout "$boot_timeout" "${priority[@]}" qemu-system-x86_64 -accel tcg -m "$memory" -smp 1 \
    -nodefaults -no-reboot -display none -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
    -append "$kernel_options rig_bus=$bus_kind" ${shares[@]+"${shares[@]}"} \
    -chardev "pipe,id=console,path=$console" -serial chardev:console \
    -chardev "socket,id=bus,path=$socket" "${machine[@]}" -monitor "pipe:$work/$boot.monitor" \
    -msg timestamp=on -D "$trace_pipe" &
  qemu_pid=$!
  pids+=("$qemu_pid")

  # The guest's console as it stands, without the carriage returns.
  console_text() { tr -d '\r' <"$console"; }
  # Waits up to $3 seconds for $2 lines of the console to match $1.
  await() {
    local i
    for ((i = 0; i < $3 * 10; i++)); do
      [ "$(console_text | grep -c -- "$1")" -ge "$2" ] && return 0
      kill -0 $qemu_pid 2>/dev/null || break
      sleep 0.1
    done
    [ "$(console_text | grep -c -- "$1")" -ge "$2" ]
  }
  # Writes $1 to the named pipe $2, unless QEMU has gone from its other end.
  tell_pipe() { timeout 10 bash -c 'echo "$1" >"$2"' _ "$1" "$2"; }
  ready=1
  tell() { # tell WORDS...: once the guest is ready for it
    await '^rig-ready$' $ready "$write_timeout" || return 1
    ready=$((ready + 1))
    tell_pipe "$*" "$console.in"
  }
  wine_state=""
  sim_for="$name" # whose simulator runs
  signals=0       # writes the bus was told have ended
  alive=1
  for row in "${rows[@]}"; do
    IFS='|' read -r name system _ sim_options gconv_state _ _ _ event load <<<"$row"
    ran=$((ran + 1))
    case "$event" in
      pull) happens="; adapter pulled out mid-write" ;;
      cancel) happens="; Ctrl-C mid-write" ;;
      *) happens="" ;;
    esac
    echo "== $name ($system build; bus: $bus_kind; simulator: $sim_options; code-page modules" \
      "$gconv_state$happens${load:+; $load busy loops beside QEMU})"
    [ -n "$alive" ] || { fail "$name" "not run: the guest ended before it"; continue; }
    if [ "$system" = windows ] && [ -z "$wine_state" ]; then
      wine_begin=$(date +%s)
      if tell wine && await '^rig-wine-\(ready\|failed\)' 1 "$wine_timeout" &&
        console_text | grep -q '^rig-wine-ready'; then
        wine_state=ready
      else
        wine_state=failed
      fi
      echo "  Wine started in the guest in $(($(date +%s) - wine_begin)) s:" \
        "$(console_text | grep -m1 '^rig-wine-' || echo 'no word from the guest')"
      console_text | grep '^rig:   ' | sed 's/^/  guest: /' || true
    fi
    if [ "$system" = windows ] && [ "$wine_state" != ready ]; then
      fail "$name" "not run: Wine did not start in the guest"
      continue
    fi
    if [ "$sim_for" != "$name" ]; then
      if [ -n "$sim_for" ]; then
        kill $sim_pid 2>/dev/null || true
        wait $sim_pid || true
      fi
      start_sim "$name" "$sim_options"
      sim_for="$name"
      kill -USR1 $bus_pid
      signals=$((signals + 1))
      for _ in $(seq 100); do
        [ "$(grep -c "^bus: writer's bytes" "$work/$boot.bus-report")" -ge $signals ] && break
        sleep 0.1
      done
    fi
    segment[$name]=$signals
    # Bounded busy loops at the normal priority: a laptop seldom idles.
    load_pids=()
    for _ in $(seq "${load:-0}"); do
      timeout "$write_timeout" sh -c 'while :; do :; done' &
      load_pids+=($!)
    done
    pids+=(${load_pids[@]+"${load_pids[@]}"})
    start=$(date +%s)
    during=$(console_text | grep -c '^rig-during' || true)
    from_at[$name]="$(date +%s.%6N)"
    if ! tell run "$name" "$system" "$gconv_state" "${event:--}"; then
      alive=""
    elif [ "$event" = pull ]; then
      # The guest reports 1 s after the writer's first progress; the write
      # takes longer than that.
      await '^rig-during' $((during + 1)) "$write_timeout" || true
      # QEMU's trace clock: the wall clock.
      pulled_at[$name]="$(date +%s.%6N)"
      tell_pipe "device_del adapter" "$work/$boot.monitor.in" || true
      echo "  adapter pulled out $(($(date +%s) - start)) s after the write began"
    fi
    [ -z "$alive" ] || await "^rig-end $name\$" 1 "$write_timeout" || alive=""
    to_at[$name]="$(date +%s.%6N)"
    for pid in ${load_pids[@]+"${load_pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
    echo "  the write ran $(($(date +%s) - start)) s$([ -n "$alive" ] || echo ", and did not end")"
    sim_exit[$name]=0
    # The simulator ends by itself after a complete write (--once).
    ends_within $sim_pid 100 || true
    kill $sim_pid 2>/dev/null || true
    wait $sim_pid || sim_exit[$name]=$?
    sim_for=""
  done
  [ -z "$alive" ] || tell off || true
  qemu_exit=0
  ends_within $qemu_pid $((write_timeout * 10)) || kill $qemu_pid 2>/dev/null || true
  wait $qemu_pid || qemu_exit=$?
  # The bus ends when QEMU has closed the trace.
  if ! ends_within $bus_pid 100; then
    fail "$boot" "the bus did not end after QEMU"
    kill $bus_pid 2>/dev/null || true
  fi
  wait $bus_pid || fail "$boot" "the bus failed: $(cat "$work/$boot.bus-report")"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
  [ "$qemu_exit" -eq 0 ] || fail "$boot" "QEMU ended with $qemu_exit"
  echo "== boot $boot: $(($(date +%s) - boot_start)) s"
  if [ "$trace_dir" != "$work" ] && [ -f "$trace_dir/$boot.trace" ]; then
    mv "$trace_dir/$boot.trace" "$work/"
  fi
  sed -n '/^bus: trace read/p; /^bus: .* unreadable/p' "$work/$boot.bus-report" | sed 's/^/  /'
  console_all="$(console_text)"
  grep '^rig-bus \|^rig: ' <<<"$console_all" | sed 's/^/  guest: /' || true

  for row in "${rows[@]}"; do
    IFS='|' read -r name system _ sim_options gconv_state cli_exit verdict check_options event \
      load <<<"$row"
    echo "-- $name"
    [ -n "${from_at[$name]:-}" ] || continue
    # This write's window of the trace, by the wall clock QEMU stamps it with,
    # after the adapter's latency timer as the write found it (the last
    # request before the window: the driver's at its probe or a previous
    # write's put-back).
    awk -v from="${from_at[$name]}" -v to="${to_at[$name]}" '{
      at = index($0, "@"); if (!at) next
      rest = substr($0, at + 1); stamp = substr(rest, 1, index(rest, ":") - 1) + 0
      if (stamp < from) {
        if ($0 ~ /:usb_serial_handle_control .*got control 0x4009,/) latency = $0
      } else if (stamp <= to) {
        if (latency != "") print latency
        latency = ""
        print
      }
    }' "$work/$boot.trace" >"$work/$name.trace"
    report="$(grep "^bus: writer's bytes" "$work/$boot.bus-report" |
      sed -n "$((${segment[$name]} + 1))p")"
    echo "  ${report:-bus: no report for this write}"
    # A byte the bus lost went out, or was answered, at the wrong time; pulling
    # the adapter out loses what is on the line.
    [ "$event" = pull ] || grep -q "^bus: writer's bytes passed [0-9]*, lost 0; answer bytes passed [0-9]*, lost 0$" \
      <<<"$report" || fail "$name" "the bus lost bytes: DTR was down under a byte or up under an answer"
    section="$(sed -n "/^rig-run $name\$/,/^rig-end $name\$/p" <<<"$console_all")"
    sed -n '/^rig-during /p; /^rig-cancelled/p; /^rig: /p; /^rig-exit /,/^rig-end /p' \
      <<<"$section" | sed 's/^/  guest: /'
    case "$bus_kind" in
      uart)
        check_bus=(--base 0x2f8)
        grep -q '^rig-bus 1: uart:16550A port:000002F8' <<<"$console_all" ||
          fail "$name" "the guest's ttyS1 is no 16550A at 0x2f8"
        ;;
      usb)
        check_bus=(--usb)
        grep -q '^rig-bus usb: ftdi_sio ' <<<"$console_all" ||
          fail "$name" "the guest's ttyUSB0 is not on ftdi_sio"
        # The adapter as --list-ports names it: device, driver and VID:PID.
        if [ "$system" = linux ]; then
          port_line="$(sed -n '/^rig-ports$/,/^rig-ports-end$/p' <<<"$console_all" |
            grep '"device":"/dev/ttyUSB0"' || true)"
          echo "  guest: --list-ports --json: ${port_line:-nothing for /dev/ttyUSB0}"
          grep -q '"driver":"ftdi_sio".*"vid":"0403","pid":"6001"' <<<"$port_line" ||
            fail "$name" "--list-ports --json does not name ftdi_sio 0403:6001 for /dev/ttyUSB0"
        fi
        ;;
    esac
    exit_line="$(grep -m1 '^rig-exit ' <<<"$section" || true)"
    [ "$exit_line" = "rig-exit $cli_exit" ] ||
      fail "$name" "dazeduzaro-cli: '${exit_line:-no exit code}', expected exit $cli_exit"
    if [ "$event" = pull ]; then
      grep -q 'the port was lost' <<<"$section" || fail "$name" "no lost-port line from the cli"
    fi
    case "$verdict" in
      untouched)
        grep -q 'woken 0, identification served 0, subpages stored 0' "$work/$name.sim" ||
          fail "$name" "the simulator was reached: $(grep -o 'woken .*' "$work/$name.sim")"
        ;;
      "") ;;
      *)
        grep -q "verdict: $verdict" "$work/$name.sim" && [ "${sim_exit[$name]}" -eq 0 ] ||
          fail "$name" "simulator exit ${sim_exit[$name]}, verdict '$(grep -o 'verdict: .*' "$work/$name.sim")'"
        ;;
    esac
    pulled=()
    [ "$event" != pull ] || pulled=(--pulled-at "${pulled_at[$name]}")
    # shellcheck disable=SC2086
    "$check" "$work/$name.trace" "${check_bus[@]}" ${pulled[@]+"${pulled[@]}"} $check_options \
      >"$work/$name.check" || fail "$name" "the bus rules were broken (FAULT lines below)"
    sed 's/^/  /' "$work/$name.check"
    figures() { # figures WHAT: min/mean/p90/max of a line of the checker's
      grep -m1 "^  $1 " "$work/$name.check" |
        awk '{ for (i = 1; i < NF; i++) if ($i ~ /^(min|mean|p90|max)$/) v = v (v ? "/" : "") $(i + 1); print v }'
    }
    lost="$(sed -n "s/.*answer bytes passed [0-9]*, lost \([0-9]*\).*/\1/p" <<<"$report")"
    summary+=("$(printf '%-28s %-7s %-29s %-29s %s' "$name" "$system" "$(figures 'DTR on -> first byte')" \
      "$(figures 'DTR up after first byte - line time')" "${lost:-?}")")
  done
done

echo
echo "uart-rig: DTR margins per scenario, ms min/mean/p90/max (hold: past the line time)"
printf '%-28s %-7s %-29s %-29s %s\n' scenario build "lead (DTR on -> first byte)" hold \
  "answer bytes lost"
printf '%s\n' ${summary[@]+"${summary[@]}"}
echo "uart-rig: $ran scenarios in ${#boots[@]} boots in $(($(date +%s) - rig_start)) s"
if [ ${#failures[@]} -gt 0 ]; then
  echo "uart-rig: ${#failures[@]} failed (files in $work):"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "uart-rig: every scenario held (files in $work)"
