#!/usr/bin/env bash
# CPU per 1000 probes: fping and the whole engine (probe_engine_load) over the same
# loopback hosts at the same interval, one after the other in this run, each in a
# network namespace of its own. Needs root and fping.
#
#   bench/fping_compare.sh BUILD_DIR [HOSTS] [SECONDS] [-- probe_engine_load options]
#
# Pin it as the programs should be measured, for example `taskset -c 0,1 bench/...`.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [HOSTS] [SECONDS] [-- probe_engine_load options]" >&2
  exit 1
fi
build=$1
hosts=${2:-5000}
seconds=${3:-30}
shift $(($# < 3 ? $# : 3))
[[ ${1:-} == -- ]] && shift

load="$build/bench/probe_engine_load"
[[ -x $load ]] || { echo "no $load: build the benchmarks first" >&2; exit 1; }
command -v fping >/dev/null || { echo "fping is not installed" >&2; exit 1; }
((hosts >= 1 && hosts <= 65535)) || { echo "HOSTS must be 1..65535" >&2; exit 1; }

ns="hwfping$$"
ip netns add "$ns"
trap 'ip netns delete "$ns" 2>/dev/null || true' EXIT
ip -n "$ns" link set lo up

# 127.0.0.1 upwards, as the load run numbers its hosts.
last=$((0x7F000001 + hosts - 1))
last_ip="$((last >> 24 & 255)).$((last >> 16 & 255)).$((last >> 8 & 255)).$((last & 255))"

times=$(mktemp)
trap 'rm -f "$times"; ip netns delete "$ns" 2>/dev/null || true' EXIT
# fping ends with 1 when a host missed a reply; its figures are still wanted.
ip netns exec "$ns" /usr/bin/time -o "$times" -f "%U %S" \
  fping -q -i 0 -p 1000 -c "$seconds" -b 12 -g 127.0.0.1 "$last_ip" 2>/dev/null || true
read -r user sys <"$times"
fping_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
fping_per=$(awk -v c="$fping_cpu" -v n="$((hosts * seconds))" 'BEGIN { printf "%.4f", c * 1000 / n }')

out=$("$load" --hosts "$hosts" --seconds "$seconds" "$@")
echo "$out"
ours_per=$(awk '/^CPU seconds per 1000/ { print $5 }' <<<"$out")
echo "fping CPU seconds per 1000 $fping_per ($fping_cpu s for $((hosts * seconds)) probes)"
awk -v a="$ours_per" -v b="$fping_per" 'BEGIN { printf "ratio to fping             %.2f\n", a / b }'
