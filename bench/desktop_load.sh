#!/usr/bin/env bash
# The desktop program under load: HOSTS loopback addresses (127.0.0.1 upwards) at
# 1000 ms, watched for SECONDS by the real program with its window on a private Xvfb,
# in a network namespace and folders of its own. Every host answers, so every state
# change after the first settling is a false alarm. Prints the window thread's answer
# time to `--status` while all hosts reply, the status heading, the sums of the host
# table, the log lines of state changes after the first 15 s, and the process's CPU.
# Needs root (namespace, raw socket), Xvfb and, for the screenshot, ImageMagick.
#
#   bench/desktop_load.sh HOSTWARDEN [HOSTS] [SECONDS] [SCREENSHOT.png]
#
# Pin it as the program should be measured, for example `taskset -c 0,1 bench/...`.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 HOSTWARDEN [HOSTS] [SECONDS] [SCREENSHOT.png]" >&2
  exit 1
fi
program=$(realpath "$1")
hosts=${2:-65535}
seconds=${3:-60}
shot=${4:+$(realpath -m "$4")}

source "$(dirname "$0")/../tests/support/script_support.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
((seconds > 20)) || { echo "SECONDS must be above 20" >&2; exit 1; }
own_network_namespace "$@"

private_session load TERM
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
start_xvfb 1280x800

last=$((0x7F000001 + hosts - 1))
"$program" --add "127.0.0.1-$((last >> 24 & 255)).$((last >> 16 & 255)).$((last >> 8 & 255)).$((last & 255))" \
  --interval 1000 >/dev/null
# State changes go to the log file; nothing else reacts to them.
"$program" --set logFileName="$work/events.txt" logStateChanged=1 logNotify=0 popupMessageBox=0 sendMail=0 \
  runProgram=0 playSound=0 >/dev/null

"$program" >"$work/hostwarden.log" 2>&1 &
hw=$!
pids+=("$hw")
wait_until 30 "$program" --status >/dev/null 2>&1 </dev/null || fail "the program did not answer --status"
start=$(date +%s)

sleep 15
settled=$(wc -l <"$work/events.txt" 2>/dev/null || echo 0)
# The window thread answers --status: its answer time while every host replies.
worst=0
while (($(date +%s) - start < seconds)); do
  t0=$(date +%s%N)
  "$program" --status >"$work/status.txt" 2>&1 </dev/null || fail "--status failed: $(head -n 2 "$work/status.txt")"
  ms=$((($(date +%s%N) - t0) / 1000000))
  ((ms > worst)) && worst=$ms
  sleep 2
done
[ -n "$shot" ] && command -v import >/dev/null && import -window root "$shot"
cpu=$(awk '{ printf "%.1f", ($14 + $15) / 100 }' "/proc/$hw/stat")
rss=$(awk '/VmHWM/ { print $2 }' "/proc/$hw/status")
events=$(($(wc -l <"$work/events.txt" 2>/dev/null || echo 0) - settled))

echo "hosts                       $hosts for ${seconds} s"
echo "status heading              $(head -n 1 "$work/status.txt")"
# Rows: name (may be empty), address, state, sent, received, loss, round trips.
awk 'NR > 2 && match($0, /[0-9]+ +[0-9]+ +[0-9.]+%/) {
       split(substr($0, RSTART, RLENGTH), f, / +/); sent += f[1]; received += f[2]; if (f[1] > f[2] + 1) lossy++ }
     END { printf "requests sent / replies     %d / %d, hosts missing more than one reply: %d\n", sent, received, lossy }' \
  "$work/status.txt"
echo "state changes after 15 s    $events (first 15 s: $settled)"
echo "--status answered within    $worst ms (longest of the runs)"
echo "CPU seconds of the program  $cpu, peak resident $((rss / 1024)) MiB"
if ((events > 0)); then
  echo "first state changes after 15 s:"
  tail -n +"$((settled + 1))" "$work/events.txt" | head -n 5 | sed 's/^/  /'
fi
kill -TERM "$hw"
wait "$hw" || true
