#!/usr/bin/env bash
# `hostwarden --status` asks the running desktop program (on Xvfb, with folders of its
# own) for its live host table: the watched loopback host comes back up with its
# figures. With the program gone, whether it ended through its close sequence (the
# socket file is removed) or was killed (the file stays, nobody listens), --status says
# so and fails. Everything runs in a network namespace of its own, watching its loopback.
#
# usage: status_xvfb.sh HOSTWARDEN
set -euo pipefail
program=$1

source "$(dirname "$0")/../support/script_support.sh"
require_tools Xvfb unshare ip xwininfo xdotool
# Probing needs the raw ICMP socket, and the namespace needs root.
[ "$(id -u)" -eq 0 ] || skip_test "needs root (a network namespace and the raw ICMP socket)"

own_network_namespace "$@"

private_session status KILL
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
socket=$XDG_RUNTIME_DIR/hostwarden.socket

start_xvfb

"$program" --add 127.0.0.1 --name "this machine" --interval 200 >/dev/null

# status_is CODE: --status ends with CODE; its output is in $work/status.out.
status_is() {
  local rc=0
  "$program" --status >"$work/status.out" 2>&1 </dev/null || rc=$?
  [ "$rc" -eq "$1" ]
}
# The table once the host has settled: heading, column titles, the host's row.
settled() {
  status_is 0 && sed -n 3p "$work/status.out" | grep -q "^this machine  *127\.0\.0\.1  *up "
}
no_instance() {
  status_is 5 || fail "--status ended with another code than 5: $(cat "$work/status.out")"
  [ "$(cat "$work/status.out")" = "No Hostwarden instance is running (nothing answers at $socket)" ] ||
    fail "--status $1 said: $(cat "$work/status.out")"
}

# start: the desktop program, until its socket answers with the settled host.
start() {
  "$program" >>"$work/hostwarden.log" 2>&1 &
  hw=$!
  pids+=("$hw")
  wait_until 30 settled || fail "--status never showed the host up: $(cat "$work/status.out")"
}

no_instance "before the start"

start
[ -S "$socket" ] || fail "no socket at $socket"
mode=$(stat -c %a "$socket")
[ "${mode: -2}" = 00 ] || fail "the socket is open to others (mode $mode)"
heading=$(sed -n 1p "$work/status.out")
[ "$heading" = "Hostwarden V3.03: probing 1 host: 1 up, 0 changing, 0 down, 0 over the loss threshold" ] ||
  fail "heading \"$heading\""
# name (two words), address, state, sent, received, loss, then round-trip times
read -r -a row <<<"$(sed -n 3p "$work/status.out")"
[ "${#row[@]}" -eq 12 ] || fail "row \"${row[*]}\""
if ! [ "${row[4]}" -ge 1 ] || ! [ "${row[5]}" -ge 1 ]; then fail "no requests or replies counted: ${row[*]}"; fi
[ "${row[6]}" = "0.00%" ] || fail "loss ${row[6]}"
[[ "${row[7]}" =~ ^[0-9]+$ ]] || fail "round trip in µs ${row[7]}"
[[ "${row[8]}" == *ms ]] || fail "round trip ${row[8]}"
# Without a window manager nothing maximises the window: it opens at four fifths of the
# screen, not at the layout's small size that cuts the columns.
root_width=$(xwininfo -root | awk '/^  Width:/ {print $2}')
window=$(xdotool search --onlyvisible --pid "$hw" --name 'Hostwarden' | head -1)
[ -n "$window" ] || fail "no visible main window"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -ge $((root_width * 3 / 4)) ] || fail "the window is $WIDTH pixels wide on a screen of $root_width"
echo "desktop answered:"
sed 's/^/  /' "$work/status.out"

# The close sequence takes the socket with it.
kill -TERM "$hw"
rc=0
wait "$hw" || rc=$?
[ "$rc" -eq 0 ] || fail "SIGTERM: the desktop program ended with $rc"
[ -e "$socket" ] && fail "the socket outlived the program"
no_instance "after the program ended"
echo "ended: $(cat "$work/status.out")"

# A killed program leaves its socket file, where nothing listens any more.
start
kill -KILL "$hw"
wait "$hw" 2>/dev/null || true
[ -S "$socket" ] || fail "the killed program's socket file is gone; this case tests nothing"
no_instance "after the program was killed"
echo "killed: $(cat "$work/status.out")"
echo PASS
