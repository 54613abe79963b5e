#!/usr/bin/env bash
# An alert storm on the desktop: the desktop program (on Xvfb, with a notification
# daemon on a session bus of the test's own: python3-dbusmock's notification_daemon)
# watches 2000 hosts that all answer, then all stop answering at once. The storm is at
# most 3 Notify calls, critical, the later ones replacing the first, the last one
# counting all 2000. Everything runs in a network namespace of its own: the hosts are a
# local /21 on its loopback, and one packet rule takes their answers away. A screenshot
# of the desktop after the storm goes to SHOTS.
#
# usage: storm_xvfb.sh HOSTWARDEN SHOTS
set -euo pipefail
program=$1 shots=$2

source "$(dirname "$0")/../support/script_support.sh"
require_tools Xvfb unshare ip nft dbus-daemon dbus-send xdotool import
[ "$(id -u)" -eq 0 ] || skip_test "needs root (a network namespace and the raw ICMP socket)"
/usr/bin/python3 -c "import dbusmock" 2>/dev/null || skip_test "python3-dbusmock is not installed (scripts/install-deps installs it)"

own_network_namespace "$@"
private_session storm TERM
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

# The session bus, on a path (no service files: nothing is started on demand).
cat >"$work/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:dir=$work</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/bus.address" 2>"$work/bus.log" &
pids+=($!)
wait_until 20 grep -q '^unix:' "$work/bus.address" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(grep '^unix:' "$work/bus.address" | head -n 1)
export DBUS_SESSION_BUS_ADDRESS
/usr/bin/python3 -m dbusmock --template notification_daemon -l "$work/calls.txt" >"$work/mock.log" 2>&1 &
pids+=($!)
daemon_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null | grep -q '"org.freedesktop.Notifications"'
}
wait_until 30 daemon_up || fail "the notification daemon did not start"

start_xvfb
ip route add local 10.233.0.0/21 dev lo

"$program" --add 10.233.0.1-10.233.7.208 --interval 500 --timeout 400 >/dev/null
"$program" --set sendMail=0 popupMessageBox=0 playSound=0 lostRateOn=0 desktopNotifications=1 startupOptions=2 \
  >/dev/null
"$program" >"$work/hostwarden.log" 2>&1 &
hw=$!
pids+=("$hw")

notifies() { grep -c ' Notify ' "$work/calls.txt" 2>/dev/null || true; }
all_up() {
  "$program" --status >"$work/status.out" 2>&1 </dev/null || return 1
  [ "$(grep -c '  up ' "$work/status.out")" -eq 2000 ]
}
wait_until 60 all_up || fail "the 2000 hosts did not all come up: $(head -n 5 "$work/status.out")"
[ "$(notifies)" -eq 0 ] || fail "hosts that came up from their first reply were notified"
echo "2000 hosts up, no notification"

# Every host stops answering at once.
nft add table ip storm
nft add chain ip storm in '{ type filter hook input priority 0; }'
nft add rule ip storm in ip daddr 10.233.0.0/21 icmp type echo-request drop
down_notified() { grep ' Notify ' "$work/calls.txt" 2>/dev/null | tail -n 1 | grep -q '"2000 hosts down"'; }
wait_until 90 down_notified || fail "no notification counted the 2000 hosts: $(tail -n 3 "$work/calls.txt")"
# Longer than the gap between updates: whatever update could still come has come.
sleep 3
calls=$(notifies)
echo "2000 hosts down: $calls Notify calls"
grep ' Notify ' "$work/calls.txt" | cut -c1-220
[ "$calls" -le 3 ] || fail "$calls Notify calls for one storm"
grep ' Notify ' "$work/calls.txt" | grep -v '"urgency": 2' && fail "a storm's notification that is not critical"
first=$(grep ' Notify ' "$work/calls.txt" | head -n 1)
echo "$first" | grep -q ' Notify "Hostwarden" 0 "hostwarden" ' || fail "the first call: $first"
grep ' Notify ' "$work/calls.txt" | tail -n +2 | grep -v ' Notify "Hostwarden" 1 ' && fail "an update that does not replace"

mkdir -p "$shots"
import -window root "$shots/storm-desktop.png" && echo "screenshot: $shots/storm-desktop.png"

kill -TERM "$hw"
rc=0
wait "$hw" || rc=$?
[ "$rc" -eq 0 ] || fail "SIGTERM: the program ended with $rc"
echo PASS
