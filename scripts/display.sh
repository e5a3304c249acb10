# An X display for the scripts that show a window; source it. It defines:
#   wait_for TENTHS COMMAND...  waits up to TENTHS tenths of a second for
#                               COMMAND to succeed
#   own_display SIZE LOG        uses the display given when it answers, else
#                               starts an Xvfb of SIZE (WxHxDEPTH) on a free
#                               number, its output in LOG, and exports DISPLAY;
#                               display_pid is then its process, else empty.
#                               Fails, with no Xvfb left, when none answers.

wait_for() {
  local tries="$1"
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

own_display() {
  display_pid=
  if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then return 0; fi
  local n=99
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 "$1" -nolisten tcp >"$2" 2>&1 &
  display_pid=$!
  export DISPLAY=":$n"
  if ! wait_for 100 xdotool getdisplaygeometry; then
    kill "$display_pid" 2>/dev/null || true
    display_pid=
    return 1
  fi
}
