#!/usr/bin/env bash
# The quieter alerts measured on the headless program, in network namespaces of its
# own, with the test SMTP server as the mail sink. Needs root.
#
#   bench/alerting_targets.sh BUILD_DIR [router|flap|delay|all]
#
# router: a router with 1000 hosts behind it (interval 1000 ms, timeout 500 ms) goes
#         down for 15 s and comes back: the mails sent (the router's two are the
#         target), the unreachable events.
# flap:   a host that stops and starts answering every 2.5 s for 60 s, interval 200 ms,
#         timeout 300 ms; the mails with flap detection off, then on (30 s after).
# delay:  a host answering 150 ms late (a userspace responder: this kernel has no
#         netem) with a 100 ms limit: the seconds until "round trip is over the limit",
#         and whether "point is down" came.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [router|flap|delay|all]" >&2
  exit 1
fi
bin=$(realpath "$1/app/hostwarden")
what=${2:-all}
root=$(cd "$(dirname "$0")/.." && pwd)
[[ -x $bin ]] || { echo "no $bin: build first" >&2; exit 1; }
py=/usr/bin/python3

work=$(mktemp -d /tmp/hw-alerting.XXXXXX)
tag=$$
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # space runs in a command substitution and can keep no list here: its namespaces are
  # found again by their names.
  for s in $(ip netns list | awk -v tag="$tag" '$1 ~ ("^hwal[a-z]" tag "$") { print $1 }'); do
    ip netns delete "$s" 2>/dev/null || true
  done
  if [[ -n ${KEEP:-} ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

space() {
  local name="hwal$1$tag"
  ip netns add "$name"
  ip -n "$name" link set lo up
  echo "$name"
}
# link NS_A IF_A ADDR_A NS_B IF_B ADDR_B
link() {
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
  ip -n "$1" addr add "$3" dev "$2"
  ip -n "$4" addr add "$6" dev "$5"
  ip -n "$1" link set "$2" up
  ip -n "$4" link set "$5" up
}

# A fresh configuration, mail folder and SMTP server in the prober namespace $1.
fresh() {
  rm -rf "$work/config" "$work/run" "$work/state" "$work/mail" "$work/events.log"
  mkdir -p "$work/config" "$work/run" "$work/state" "$work/mail"
  chmod 700 "$work/run"
  export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
  ip netns exec "$1" "$py" "$root/tests/support/smtp_server.py" "$work/mail" user secret >"$work/smtp.txt" 2>&1 &
  pids+=($!)
  smtp_pid=$!
  for _ in $(seq 100); do
    port=$(head -n1 "$work/smtp.txt" 2>/dev/null || true)
    [[ $port =~ ^[0-9]+$ ]] && break
    sleep 0.1
  done
  "$bin" --set smtpServer=127.0.0.1 "smtpPort=$port" senderAddress=hostwarden@example.test \
    recipients=ops@example.test:0 "logFileName=$work/events.log" playSound=0 popupMessageBox=0 lostRateOn=0 \
    >/dev/null
}
start() {
  ip netns exec "$1" "$bin" --headless >"$work/headless.txt" 2>&1 &
  pids+=($!)
  program_pid=$!
  for _ in $(seq 300); do
    grep -q "watching" "$work/headless.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the program did not start:" >&2
  cat "$work/headless.txt" >&2
  return 1
}
stop() {
  kill "$program_pid" "$smtp_pid" 2>/dev/null || true
  wait "$program_pid" "$smtp_pid" 2>/dev/null || true
}
mails() { find "$work/mail" -name '*.eml' | wc -l; }
events() { grep -c -- "$1" "$work/events.log" 2>/dev/null || true; }

router() {
  local p r t
  p=$(space p) r=$(space r) t=$(space t)
  link "$p" hwp0 10.240.0.1/24 "$r" hwr0 10.240.0.2/24
  link "$r" hwr1 10.241.0.1/16 "$t" hwt0 10.241.0.2/16
  ip -n "$p" route add 10.241.0.0/16 via 10.240.0.2
  ip netns exec "$r" sysctl -qw net.ipv4.ip_forward=1
  ip -n "$t" route add default via 10.241.0.1
  # 10.241.1.1 to 10.241.4.232: 1000 addresses in a row.
  for i in $(seq 257 1256); do echo "addr add 10.241.$((i / 256)).$((i % 256))/16 dev hwt0"; done |
    ip -n "$t" -batch -
  fresh "$p"
  # A timeout under the interval: each host settles four intervals after its first loss.
  "$bin" --add 10.240.0.2 --name router --timeout 500 >/dev/null
  "$bin" --add 10.241.1.1-10.241.4.232 --parent router --timeout 500 >/dev/null
  start "$p"
  sleep 10
  local before
  before=$(mails)
  # The router stops: it neither answers nor forwards (the links stay up, so the
  # requests are sent and lost, as to a router that died).
  ip netns exec "$r" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 net.ipv4.ip_forward=0
  sleep 15
  ip netns exec "$r" sysctl -qw net.ipv4.icmp_echo_ignore_all=0 net.ipv4.ip_forward=1
  sleep 20
  echo "router: $(($(mails) - before)) mails; router down $(events 'router    10.240.0.2    point is down')," \
    "up $(events 'router    10.240.0.2    point is up'); unreachable events $(events 'point is unreachable')," \
    "down events $(events 'point is down'), up events $(events 'point is up')"
  stop
}

flap() {
  local p f
  p=$(space p) f=$(space f)
  link "$p" hwp0 10.242.0.1/24 "$f" hwf0 10.242.0.2/24
  for on in 0 1; do
    fresh "$p"
    "$bin" --set "flapDetection=$on" >/dev/null
    "$bin" --add 10.242.0.2 --name flapper --interval 200 --timeout 300 >/dev/null
    # A steady host on loopback keeps replies coming: on a socket where nothing at all
    # arrives, the receiver wakes only once a second, and the pass waits for it before
    # it ends a request, so a lone silent host's timeouts come up to a second late.
    "$bin" --add 127.0.0.1 --name steady --interval 50 >/dev/null
    start "$p"
    sleep 3
    # Down: the host stops answering (its link stays up, so every request is sent).
    for _ in $(seq 12); do
      ip netns exec "$f" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
      sleep 2.5
      ip netns exec "$f" sysctl -qw net.ipv4.icmp_echo_ignore_all=0
      sleep 2.5
    done
    sleep 30
    echo "flap (flapDetection=$on): $(mails) mails; down events $(events 'point is down')," \
      "up events $(events 'point is up'), flapping $(events 'point is flapping')," \
      "stopped $(events 'point stopped flapping')"
    stop
  done
}

delay() {
  local p d
  p=$(space p) d=$(space d)
  link "$p" hwp0 10.243.0.1/24 "$d" hwd0 10.243.0.2/24
  ip netns exec "$d" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
  # Answers every echo request 150 ms late, with its identifier, sequence and data.
  ip netns exec "$d" "$py" -c '
import socket, struct, threading
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
def checksum(b):
    if len(b) % 2: b += b"\0"
    n = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    n = (n >> 16) + (n & 0xFFFF); n += n >> 16
    return ~n & 0xFFFF
while True:
    data, addr = s.recvfrom(65535)
    icmp = data[(data[0] & 15) * 4:]
    if len(icmp) < 8 or icmp[0] != 8: continue
    reply = b"\0\0\0\0" + icmp[4:]
    reply = reply[:2] + struct.pack("!H", checksum(reply)) + reply[4:]
    threading.Timer(0.15, s.sendto, (reply, addr)).start()
' &
  pids+=($!)
  fresh "$p"
  "$bin" --add 10.243.0.2 --name slow --rtt-limit 100 >/dev/null
  local began=$SECONDS
  start "$p"
  local at=""
  for _ in $(seq 300); do
    if [[ $(events 'round trip is over the limit') -gt 0 ]]; then
      at=$((SECONDS - began))
      break
    fi
    sleep 0.1
  done
  sleep 10
  echo "delay: 'round trip is over the limit' after ${at:-never} s (from the start);" \
    "down events $(events 'point is down'), mails $(mails)"
  grep -m1 'round trip' "$work/events.log" || true
  stop
}

case $what in
  router) router ;;
  flap) flap ;;
  delay) delay ;;
  all) router; flap; delay ;;
  *) echo "unknown target $what" >&2; exit 1 ;;
esac
