#!/usr/bin/env bash
# Hostwarden against fping: probes per second and CPU per 1000 probes of the real
# program (hostwarden --headless) and of fping, over the same hosts at the same
# interval, each prober in a network namespace of its own, measured over the same
# window in steady state: one after the other, then both at the same time.
#
#   bench/fping_compare.sh [--veth] [--warmup S] [--only sequential|same|hostwarden] [--set NAME=VALUE]...
#                          HOSTWARDEN HOSTS [SECONDS] [INTERVAL_MS]
#
# HOSTWARDEN is the program (build/app/hostwarden). SECONDS (default 30) is the window;
# the first --warmup seconds (default 10, after the program answers --status) are not
# measured. Pin it as the probers should run, for example `taskset -c 2,3 bench/...`:
# both probers run on the cores the script is given.
#
# Loopback (default): the hosts are 127.0.0.1 upwards on the prober's own loopback, so
# the kernel makes every reply inside the prober's own send and both figures carry it.
# --veth models a real network: the hosts are 10.200.0.1 upwards in more namespaces
# (HOST_NAMESPACES, 4 unless set: 1, 2, 4, 8, 16, 32 or 64) behind veth pairs of
# VETH_QUEUES queues each way (8 unless set, as a network card has several), answered
# by those namespaces' kernels (each an equal part of the range, routed `local` to its
# loopback); the veths' receive processing is
# steered by RPS to cores outside the script's own (RPS_CPUS, a hex mask, overrides),
# so the prober's cores pay for the prober only. None of these addresses is reachable outside the
# namespaces the script makes.
#
# Probes are counted from each prober namespace's own ICMP counters (/proc/net/snmp:
# OutEchos sent, InEchoReps received); CPU is the time every thread of the prober
# spent on a core over the window (schedstat, in ns). fping runs silent (-Q with a
# period longer than the run: -q in loop mode still formats a line per reply) in
# processes of at most 5000 hosts each (one fping runs out of sequence numbers above
# about 6550 hosts at 1 s), each process in a namespace (and with --veth hosts'
# namespaces) of its own. Needs root and fping.
#
# --only hostwarden measures Hostwarden alone (no fping), --set passes a setting to it
# (probeThreads=N, ...). Each Hostwarden line also gives the datagrams its sockets'
# kernel dropped (the drops of the namespace's raw and ping sockets, /proc/net/raw and
# /proc/net/icmp) and its false events: every host answers, so each "point is down" or
# "lost rate is more than switch" it listed is one.
set -euo pipefail

usage() {
  echo "usage: $0 [--veth] [--warmup S] [--only sequential|same|hostwarden] [--set NAME=VALUE]..." \
    "HOSTWARDEN HOSTS [SECONDS] [INTERVAL_MS]" >&2
  exit 2
}
veth=0 warmup=10 only=""
hw_settings=()
while [[ ${1:-} == --* ]]; do
  case $1 in
    --veth) veth=1 ;;
    --warmup) warmup=${2:?}; shift ;;
    --only) only=${2:?}; shift ;;
    --set) hw_settings+=("${2:?}"); shift ;;
    *) usage ;;
  esac
  shift
done
[ $# -ge 2 ] || usage
program=$(realpath "$1")
hosts=$2
seconds=${3:-30}
interval=${4:-1000}
readonly fping_chunk=5000

die() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || die "needs root (namespaces, raw sockets)"
[ -x "$program" ] || die "no program at $1: build it first (scripts/build build)"
command -v fping >/dev/null || die "fping is not installed (scripts/install-deps installs it)"
((hosts >= 1 && hosts <= 65535)) || die "HOSTS must be 1..65535"
((seconds >= 5)) || die "SECONDS must be at least 5"
((interval >= 50)) || die "INTERVAL_MS must be at least 50"
[[ -z $only || $only == sequential || $only == same || $only == hostwarden ]] || usage

work=$(mktemp -d /tmp/hostwarden-fping-XXXXXX)
tag="hwfc$$"
namespaces=()
procs=()
cleanup() {
  local p ns
  for p in "${procs[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${procs[@]}"; do wait "$p" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip4() { echo "$(($1 >> 24 & 255)).$(($1 >> 16 & 255)).$(($1 >> 8 & 255)).$(($1 & 255))"; }

# cpu_list LIST: "2-3,5" as "2 3 5".
cpu_list() {
  local part parts c out=()
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    for c in $(seq "${part%-*}" "${part#*-}"); do out+=("$c"); done
  done
  echo "${out[@]}"
}

# Receive processing for --veth: up to four online cores that the probers do not run on.
rps_mask() {
  [ -n "${RPS_CPUS:-}" ] && { echo "$RPS_CPUS"; return; }
  local own c mask=0 n=0
  local allowed
  allowed=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
  own=" $(cpu_list "$allowed") "
  for c in $(cpu_list "$(cat /sys/devices/system/cpu/online)"); do
    [[ $own == *" $c "* ]] && continue
    mask=$((mask | 1 << c))
    n=$((n + 1))
    ((n == 4)) && break
  done
  ((mask != 0)) || die "--veth needs a core outside the probers' own for receive processing (run under taskset)"
  printf '%x\n' "$mask"
}

queues=${VETH_QUEUES:-8}
[[ $queues =~ ^[0-9]+$ ]] && ((queues >= 1 && queues <= 64)) || die "VETH_QUEUES must be 1 to 64"
host_namespaces=${HOST_NAMESPACES:-4}
case $host_namespaces in
  1 | 2 | 4 | 8 | 16 | 32 | 64) ;;
  *) die "HOST_NAMESPACES must be 1, 2, 4, 8, 16, 32 or 64" ;;
esac
part=$((256 / host_namespaces)) # third octets a hosts' namespace answers
prefix=16
for ((n = host_namespaces; n > 1; n /= 2)); do prefix=$((prefix + 1)); done
if ((veth)); then
  first=$(((10 << 24) | (200 << 16) | 1)) # 10.200.0.1
  rps=$(rps_mask)
else
  first=$(((127 << 24) | 1)) # 127.0.0.1
fi
first_ip=$(ip4 "$first")
last_ip=$(ip4 $((first + hosts - 1)))

# prober_namespace NAME INDEX: a prober's namespace; with --veth also its hosts'
# namespaces NAME-h0 upwards, each answering its part of 10.200.0.0/16 (a /18 each of
# four) behind a veth pair of its own (p0, p1, ... to h0 in each, 10.199.INDEX.4K+1 and
# +2), with RPS on every queue of both ends. A veth of one queue answers only so many
# requests a second: every core that makes replies queues them behind the same lock,
# the kernel's reply socket of each core fills its send buffer meanwhile, and then it
# drops replies (IcmpOutErrors there). Several queues, or more namespaces, share a
# fast table's load.
# queue_discipline NS DEV: a queue of 65536 requests in all on the veth DEV, shared
# among its transmit queues.
queue_discipline() {
  local q
  if ((queues == 1)); then
    tc -n "$1" qdisc replace dev "$2" root pfifo limit 65536
    return
  fi
  tc -n "$1" qdisc replace dev "$2" root handle 1: mq
  for ((q = 1; q <= queues; q++)); do
    tc -n "$1" qdisc replace dev "$2" parent "1:$(printf %x "$q")" pfifo limit $((65536 / queues))
  done
}
prober_namespace() {
  local ns=$1 i=$2 k hs link
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up
  ((veth)) || return 0
  for ((k = 0; k < host_namespaces; k++)); do
    hs="$ns-h$k" link="10.199.$i.$((4 * k))"
    ip netns add "$hs"
    namespaces+=("$hs")
    ip -n "$hs" link set lo up
    ip link add "p$k" netns "$ns" numtxqueues "$queues" numrxqueues "$queues" type veth \
      peer name h0 netns "$hs" numtxqueues "$queues" numrxqueues "$queues"
    ip -n "$ns" addr add "${link%.*}.$((4 * k + 1))/30" dev "p$k"
    ip -n "$hs" addr add "${link%.*}.$((4 * k + 2))/30" dev h0
    ip -n "$ns" link set "p$k" up
    ip -n "$hs" link set h0 up
    ip -n "$ns" route add "10.200.$((part * k)).0/$prefix" via "${link%.*}.$((4 * k + 2))"
    ip -n "$hs" route add local "10.200.$((part * k)).0/$prefix" dev lo
    ip netns exec "$hs" sh -c "for q in /sys/class/net/h0/queues/rx-*; do echo $rps >\$q/rps_cpus; done"
    # The replies come back through the veth on the core that made them, into that
    # core's one backlog: spread over the same cores (their receive processing runs
    # there in either case).
    ip netns exec "$ns" sh -c "for q in /sys/class/net/p$k/queues/rx-*; do echo $rps >\$q/rps_cpus; done"
    # A veth without a queue drops what it cannot hand over at once; with one, a
    # burst waits, as at a real network card.
    queue_discipline "$ns" "p$k"
    queue_discipline "$hs" h0
    # One neighbour each way; fixed, so that nothing ages out under load.
    local mac_p mac_h
    mac_p=$(ip -n "$ns" -br link show "p$k" | awk '{ print $3 }')
    mac_h=$(ip -n "$hs" -br link show h0 | awk '{ print $3 }')
    ip -n "$ns" neigh replace "${link%.*}.$((4 * k + 2))" lladdr "$mac_h" dev "p$k" nud permanent
    ip -n "$hs" neigh replace "${link%.*}.$((4 * k + 1))" lladdr "$mac_p" dev h0 nud permanent
  done
}

# icmp NS...: "OutEchos InEchoReps" of the namespaces, added up.
icmp() {
  local ns
  for ns in "$@"; do ip netns exec "$ns" cat /proc/net/snmp; done | awk '
    $1 == "Icmp:" && !n { for (i = 2; i <= NF; i++) name[i] = $i; n = 1; next }
    $1 == "Icmp:" { for (i = 2; i <= NF; i++) v[name[i]] = $i; out += v["OutEchos"]; rep += v["InEchoReps"]; n = 0 }
    END { print out, rep }'
}

# alive PID: the process runs (an ended child stays a zombie until it is waited for).
alive() {
  local state
  state=$(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != [ZX] ]]
}

# cpu_ns PID...: the CPU time of the processes' threads in ns (the first field of
# each thread's schedstat; clock ticks of 10 ms are too coarse for a small table's
# window); fails when one has ended.
cpu_ns() {
  local p sum=0 t
  for p in "$@"; do
    alive "$p" || return 1
    t=$(cat /proc/"$p"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }') || return 1
    sum=$((sum + t))
  done
  echo "$sum"
}

# socket_drops NS: datagrams the kernel dropped at the ICMP sockets of the namespace
# (the last column of /proc/net/raw and /proc/net/icmp, its ping sockets).
socket_drops() {
  ip netns exec "$1" cat /proc/net/raw /proc/net/icmp 2>/dev/null |
    awk '$1 ~ /^[0-9]+:$/ { s += $NF } END { print s + 0 }'
}

# false_events LOG: the down and loss events the program listed (every host answers).
false_events() {
  grep -cE "point is down|lost rate is more than switch" "$1" || true
}

# reply_errors NS: echo replies the hosts' namespaces of prober namespace NS could not
# send (IcmpOutErrors there, since the start), 0 without --veth.
reply_errors() {
  local k sum=0 e
  ((veth)) || { echo 0; return; }
  for ((k = 0; k < host_namespaces; k++)); do
    e=$(ip netns exec "$1-h$k" cat /proc/net/snmp | awk '
      $1 == "Icmp:" && !n { for (i = 2; i <= NF; i++) if ($i == "OutErrors") c = i; n = 1; next }
      $1 == "Icmp:" { print $c; exit }')
    sum=$((sum + e))
  done
  echo "$sum"
}

# Kernel receive-backlog drops on every core (softnet_stat's second column).
backlog_drops() {
  local s=0 _ dropped rest
  while read -r _ dropped rest; do s=$((s + 0x$dropped)); done </proc/net/softnet_stat
  echo "$s"
}

# start_hostwarden NS: the real program over the hosts, in fresh folders of its own;
# sets hw_pid and hw_log.
hw_runs=0
start_hostwarden() {
  local ns=$1 home
  hw_runs=$((hw_runs + 1))
  home="$work/hostwarden-$hw_runs"
  hw_log=$home/hostwarden.log
  mkdir -p "$home"/{config,run,data,cache,home}
  chmod 700 "$home/run"
  export XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data
  export XDG_CACHE_HOME=$home/cache HOME=$home/home
  unset DISPLAY WAYLAND_DISPLAY
  "$program" --add "$first_ip-$last_ip" --interval "$interval" >"$home/add.log" 2>&1 ||
    die "hostwarden --add failed: $(tail -n 3 "$home/add.log")"
  # Nothing but the window's own table reacts to a state change.
  "$program" --set sendMail=0 playSound=0 runProgram=0 popupMessageBox=0 logNotify=0 "${hw_settings[@]}" \
    >"$home/set.log" 2>&1 ||
    die "hostwarden --set failed: $(tail -n 3 "$home/set.log")"
  ip netns exec "$ns" "$program" --headless >"$home/hostwarden.log" 2>&1 </dev/null &
  hw_pid=$!
  procs+=("$hw_pid")
  local i
  for ((i = 0; i < 600; i++)); do
    alive "$hw_pid" || die "hostwarden ended at start: $(tail -n 5 "$home/hostwarden.log")"
    "$program" --status >/dev/null 2>&1 </dev/null && return 0
    sleep 0.1
  done
  die "hostwarden did not answer --status within 60 s"
}

# start_fping: fping over the hosts in processes of at most $fping_chunk hosts, each
# in its namespace of $fp_nss (a raw socket gets a copy of every ICMP reply in its
# namespace: side by side in one, each process would pay for all the others'
# replies); sets fping_pids.
start_fping() {
  local ns a b n=0
  fping_pids=()
  for ((a = first; a < first + hosts; a += fping_chunk)); do
    b=$((a + fping_chunk - 1))
    ((b > first + hosts - 1)) && b=$((first + hosts - 1))
    ns=${fp_nss[n]}
    # -Q far beyond the run: no line is written while it runs.
    ip netns exec "$ns" fping -l -Q 86400 -i 0 -p "$interval" -b 12 -g "$(ip4 "$a")" "$(ip4 "$b")" \
      >"$work/fping-$n.log" 2>&1 </dev/null &
    fping_pids+=($!)
    procs+=($!)
    n=$((n + 1))
  done
}

# fping's own process under `ip netns exec` is the same pid (exec), so /proc/PID is fping.
check_alive() {
  local what=$1 log=$2 p
  shift 2
  for p in "$@"; do
    alive "$p" || die "$what ended during the run: $(tail -n 3 $log 2>/dev/null | tr '\n' ' ')"
  done
}

stop() {
  local p
  for p in "$@"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "$@"; do wait "$p" 2>/dev/null || true; done
}

# measure: after the warm-up, the window's counters and CPU of each prober named in
# $run (hw, fping); sets hw_sent hw_recv hw_cpu hw_s fp_sent fp_recv fp_cpu fp_s
# (seconds between the prober's two counter reads) and drops. fping sends each
# period's requests in one burst (-i 0), so its count may hold one burst more or less
# than the window's length in periods (3 % in 30 s at 1000 ms).
measure() {
  local -a hw0 hw1 fp0 fp1
  local c_hw0 c_hw1 c_fp0 c_fp1 d0 d1 hw_t0 fp_t0
  sleep "$warmup"
  if [[ $run == *hw* ]]; then
    check_alive hostwarden "$hw_log" "$hw_pid"
    hw_t0=$EPOCHREALTIME
    read -ra hw0 <<<"$(icmp "$hw_ns")"
    c_hw0=$(cpu_ns "$hw_pid")
  fi
  if [[ $run == *fping* ]]; then
    check_alive fping "$work/fping-*.log" "${fping_pids[@]}"
    fp_t0=$EPOCHREALTIME
    read -ra fp0 <<<"$(icmp "${fp_nss[@]}")"
    c_fp0=$(cpu_ns "${fping_pids[@]}")
  fi
  d0=$(backlog_drops)
  sleep "$seconds"
  d1=$(backlog_drops)
  if [[ $run == *hw* ]]; then
    hw_drops=$(socket_drops "$hw_ns")
    hw_events=$(false_events "$hw_log")
    c_hw1=$(cpu_ns "$hw_pid") || die "hostwarden ended during the window: $(tail -n 5 "$hw_log")"
    read -ra hw1 <<<"$(icmp "$hw_ns")"
    hw_s=$(awk -v a="$hw_t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    hw_sent=$((hw1[0] - hw0[0])) hw_recv=$((hw1[1] - hw0[1])) hw_cpu=$((c_hw1 - c_hw0))
    ((hw_sent > 0)) || die "hostwarden sent no request in the window"
  fi
  if [[ $run == *fping* ]]; then
    c_fp1=$(cpu_ns "${fping_pids[@]}") || die "fping ended during the window: $(cat "$work"/fping-*.log | tail -n 3)"
    read -ra fp1 <<<"$(icmp "${fp_nss[@]}")"
    fp_s=$(awk -v a="$fp_t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    fp_sent=$((fp1[0] - fp0[0])) fp_recv=$((fp1[1] - fp0[1])) fp_cpu=$((c_fp1 - c_fp0))
    ((fp_sent > 0)) || die "fping sent no request in the window"
  fi
  drops=$((d1 - d0))
}

asked=$(awk -v h="$hosts" -v i="$interval" 'BEGIN { printf "%.0f", h * 1000 / i }')
# row NAME SENT RECEIVED CPU_NS SECONDS: one line of the table.
row() {
  awk -v n="$1" -v s="$2" -v r="$3" -v t="$4" -v w="$5" -v a="$asked" 'BEGIN {
    printf "  %-11s asked %7d/s  sent %9.0f/s  kept %5.1f %%  replies %5.1f %%  CPU %6.2f s  per 1000 probes %.2f ms\n",
      n, a, s / w, 100 * s / w / a, 100 * r / s, t / 1e9, t / 1e6 * 1000 / s }'
}
ratio() {
  awk -v a="$1" -v as="$2" -v b="$3" -v bs="$4" 'BEGIN {
    if (a == 0 || b == 0) { print "  ratio to fping (CPU per 1000 probes): not measurable, a CPU figure is 0"; exit }
    printf "  ratio to fping (CPU per 1000 probes): %.2f\n", (a / as) / (b / bs) }'
}

hw_ns="$tag-hw"
prober_namespace "$hw_ns" 1
fp_nss=()
for ((n = 0; n * fping_chunk < hosts; n++)); do
  fp_nss+=("$tag-fp$n")
  prober_namespace "$tag-fp$n" $((n + 2))
done

network=loopback
if ((veth)); then network="veth, $host_namespaces namespaces of hosts, receive processing on cores mask $rps"; fi
processes=$(((hosts + fping_chunk - 1) / fping_chunk))
echo "hosts $hosts ($first_ip to $last_ip) at $interval ms, $processes fping process(es); $network"
echo "window $seconds s after a $warmup s warm-up; cores $(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status);" \
  "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"

# hw_line: the program's line and its drops and false events.
hw_line() {
  row hostwarden "$hw_sent" "$hw_recv" "$hw_cpu" "$hw_s"
  echo "  hostwarden: socket drops $hw_drops, false events $hw_events (from the start)"
  ((veth)) && echo "  replies the hosts' namespaces failed to send (from the start): $(reply_errors "$hw_ns")"
}

if [[ $only == hostwarden ]]; then
  run=hw
  start_hostwarden "$hw_ns"
  measure
  stop "$hw_pid"
  hw_line
  ((veth)) && echo "  kernel backlog drops in the window: $drops"
  echo "load average at the end $(cut -d ' ' -f 1-3 /proc/loadavg)"
  exit 0
fi
if [[ $only != same ]]; then
  echo "one after the other:"
  run=hw
  start_hostwarden "$hw_ns"
  measure
  stop "$hw_pid"
  hw_line
  s_hw_sent=$hw_sent s_hw_cpu=$hw_cpu
  ((veth)) && echo "  kernel backlog drops in the window: $drops"
  run=fping
  start_fping
  measure
  stop "${fping_pids[@]}"
  row fping "$fp_sent" "$fp_recv" "$fp_cpu" "$fp_s"
  ((veth)) && echo "  kernel backlog drops in the window: $drops"
  ratio "$s_hw_cpu" "$s_hw_sent" "$fp_cpu" "$fp_sent"
fi
if [[ $only != sequential ]]; then
  echo "at the same time:"
  run=hw,fping
  start_hostwarden "$hw_ns"
  start_fping
  measure
  stop "$hw_pid" "${fping_pids[@]}"
  hw_line
  row fping "$fp_sent" "$fp_recv" "$fp_cpu" "$fp_s"
  ((veth)) && echo "  kernel backlog drops in the window: $drops"
  ratio "$hw_cpu" "$hw_sent" "$fp_cpu" "$fp_sent"
fi
echo "load average at the end $(cut -d ' ' -f 1-3 /proc/loadavg)"
