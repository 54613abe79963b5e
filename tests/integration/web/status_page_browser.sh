#!/usr/bin/env bash
# The status page in a real browser: Debian's Chromium, headless and driven through
# Selenium, loads the page of a running headless Hostwarden, all inside a network
# namespace of the test's own. Five hosts answer on the namespace's loopback and one
# ("far") behind a veth pair whose other end sits in a second namespace of the test's
# own; taking that link down must show "far" down without a reload.
# loop-1 has two days of minutes and 400 days of hours, written by HISTORY_WRITER as
# the history writer would, so that its page has graphs to draw. With SHOTS_FOLDER the
# browser's screenshots of both pages are left there.
# Usage: status_page_browser.sh HOSTWARDEN_BINARY HISTORY_WRITER [SHOTS_FOLDER]
set -euo pipefail
source "$(dirname "$0")/../../support/script_support.sh"
binary="$1"
writer="$2"
shots="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
[ "$(id -u)" -eq 0 ] || skip_test "needs root for network namespaces"
require_tools chromium chromedriver unshare nsenter ip /usr/bin/python3
/usr/bin/python3 -c "import selenium" 2>/dev/null || skip_test "python3-selenium is not installed (scripts/install-deps installs it)"
own_network_namespace "$@"
private_session web TERM

# The far host: 10.78.0.2 in a namespace of its own, behind hwweb0.
unshare --net -- sleep 600 &
pids+=($!)
peer=$!
ip link add hwweb0 type veth peer name hwweb1
wait_until 20 ip link set hwweb1 netns "$peer" || fail "the far namespace did not come up"
ip addr add 10.78.0.1/24 dev hwweb0
ip link set hwweb0 up
nsenter -t "$peer" -n ip addr add 10.78.0.2/24 dev hwweb1
nsenter -t "$peer" -n ip link set hwweb1 up
nsenter -t "$peer" -n ip link set lo up

hw() { "$binary" "$@" >>"$work/commands.log" 2>&1 || fail "hostwarden $* failed"; }
for i in 1 2 3 4; do hw --add "127.0.0.$i" --name "loop-$i" --interval 500 --timeout 400; done
hw --add 127.0.0.5 --name '<b>bold</b> & "quoted"' --interval 500 --timeout 400
hw --add 10.78.0.2 --name far --interval 500 --timeout 400
hw --set metricsListen=127.0.0.1:9375 sendMail=0 playSound=0 lostRateOn=0
"$writer" "$work/home/.local/state/hostwarden/history" 127.0.0.1 >>"$work/commands.log" 2>&1 ||
  fail "the history could not be written"

"$binary" --headless >"$work/hostwarden.log" 2>&1 &
pids+=($!)

mkdir -p "$work/browser"
/usr/bin/python3 "$here/status_page_browser.py" http://127.0.0.1:9375 "$work/browser" hwweb0 >"$work/browser.log" 2>&1 ||
  fail "the browser test failed: $(tail -n 5 "$work/browser.log")"
cat "$work/browser.log"
if [ -n "$shots" ]; then cp "$work"/browser/*.png "$shots"/; fi
