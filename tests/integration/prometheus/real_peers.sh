#!/usr/bin/env bash
# The real thing: Debian's Prometheus scrapes a running headless Hostwarden and
# Debian's Alertmanager takes its alerts, all inside a network namespace of the test's
# own. 100 hosts answer (the namespace's loopback) and 10 stay silent (behind a link
# that carries requests nowhere): Prometheus must count 100 up and 10 down, and
# Alertmanager must hold 10 HostDown alerts. promtool lints the exposition as well.
# Usage: real_peers.sh HOSTWARDEN_BINARY
set -euo pipefail
source "$(dirname "$0")/../../support/script_support.sh"
binary="$1"
[ "$(id -u)" -eq 0 ] || skip_test "needs root for a network namespace"
require_tools prometheus prometheus-alertmanager promtool unshare ip /usr/bin/python3
own_network_namespace "$@"
private_session prometheus TERM

# The silent hosts lie behind a veth pair whose far end has no address: their requests
# go nowhere and nothing answers.
ip link add hwsilent0 type veth peer name hwsilent1
ip addr add 10.77.0.1/24 dev hwsilent0
ip link set hwsilent0 up
ip link set hwsilent1 up

hw() { "$binary" "$@" >>"$work/commands.log" 2>&1 || fail "hostwarden $* failed"; }
hw --add 127.0.0.1-127.0.0.100 --interval 500 --timeout 400
hw --add 10.77.0.2-10.77.0.11 --interval 500 --timeout 400
hw --set metricsListen=127.0.0.1:9374 alertmanagerUrl=http://127.0.0.1:9093 sendMail=0 playSound=0 \
  logStateChanged=0 lostRateOn=0

cat >"$work/alertmanager.yml" <<'YML'
route:
  receiver: nobody
receivers:
  - name: nobody
YML
cat >"$work/prometheus.yml" <<'YML'
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: hostwarden
    static_configs:
      - targets: ["127.0.0.1:9374"]
YML

prometheus-alertmanager --config.file="$work/alertmanager.yml" --storage.path="$work/am" \
  --web.listen-address=127.0.0.1:9093 --cluster.listen-address= >"$work/alertmanager.log" 2>&1 &
pids+=($!)
"$binary" --headless >"$work/hostwarden.log" 2>&1 &
pids+=($!)
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/prom" \
  --web.listen-address=127.0.0.1:9090 >"$work/prometheus.log" 2>&1 &
pids+=($!)

# get URL: the body, or nothing when the peer does not answer (yet).
get() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, urllib.request
try:
    print(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())
except Exception:
    pass
PY
}
# query PROMQL: the single value Prometheus gives, or nothing.
query() {
  get "http://127.0.0.1:9090/api/v1/query?query=$1" | /usr/bin/python3 -c '
import json, sys
try:
    r = json.load(sys.stdin)["data"]["result"]
    print(r[0]["value"][1] if r else "")
except Exception:
    pass'
}
counts_are() { [ "$(query 'count(hostwarden_host_up==1)')" = 100 ] && [ "$(query 'count(hostwarden_host_up==0)')" = 10 ]; }
wait_until 90 counts_are || fail "Prometheus counted $(query 'count(hostwarden_host_up==1)') up and $(query 'count(hostwarden_host_up==0)') down"
echo "Prometheus: count(hostwarden_host_up==1) = $(query 'count(hostwarden_host_up==1)'), count(hostwarden_host_up==0) = $(query 'count(hostwarden_host_up==0)')"
[ "$(query 'up{job="hostwarden"}')" = 1 ] || fail "the scrape target is not up"
# Never more replies than requests, in what Prometheus stored.
[ "$(query 'count(hostwarden_replies_received_total>hostwarden_requests_sent_total)')" = "" ] ||
  fail "a host has more replies than requests"

down_alerts() {
  get "http://127.0.0.1:9093/api/v2/alerts?active=true&filter=alertname%3D%22HostDown%22" | /usr/bin/python3 -c '
import json, sys
try:
    alerts = json.load(sys.stdin)
    print(len([a for a in alerts if a["labels"].get("address", "").startswith("10.77.0.")]))
except Exception:
    print(0)'
}
alerts_are_ten() { [ "$(down_alerts)" = 10 ]; }
wait_until 60 alerts_are_ten || fail "Alertmanager holds $(down_alerts) HostDown alerts"
echo "Alertmanager: $(down_alerts) active HostDown alerts"
get "http://127.0.0.1:9093/api/v2/alerts?active=true" | /usr/bin/python3 -c '
import json, sys
for a in sorted(json.load(sys.stdin), key=lambda a: a["labels"]["address"]):
    l = a["labels"]
    print("  ", l["alertname"], l["address"], l["host"], l["instance"], a["annotations"]["summary"])'

# The exposition as Prometheus' own linter reads it.
get http://127.0.0.1:9374/metrics >"$work/metrics.txt"
[ -s "$work/metrics.txt" ] || fail "no /metrics answer"
promtool check metrics <"$work/metrics.txt" >"$work/promtool.log" 2>&1 || fail "promtool check metrics: $(cat "$work/promtool.log")"
echo "promtool check metrics: no complaints"
