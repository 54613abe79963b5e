#!/usr/bin/env bash
# The first paint of the status page with 65535 hosts in a real browser: Debian's
# Chromium, headless through Selenium, loads / from bench/status_page_load's server (a
# full host table, in a network namespace of the script's own) ROUNDS times, each
# after more than a second, so that every load waits for a fresh snapshot of the
# hosts. Prints per load the first contentful paint and the page's last byte as the
# browser's own timing reports them, and ends with status 2 when a paint took 1 s or
# more. Usage: bench/status_page_paint.sh build/bench/status_page_load [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/../tests/support/script_support.sh"
load="$1"
rounds="${2:-5}"
[ "$(id -u)" -eq 0 ] || skip_test "needs root for a network namespace"
require_tools chromium chromedriver unshare ip /usr/bin/python3
own_network_namespace "$@"
private_session paint TERM

mkfifo "$work/hold"
"$load" serve 9380 >"$work/server.log" 2>&1 <"$work/hold" &
pids+=($!)
# The server serves until its input closes: a writer that only waits holds it open.
sleep 100000 >"$work/hold" &
pids+=($!)
wait_until 60 grep -q serving "$work/server.log" || fail "the server did not start"

/usr/bin/python3 - "$work" "$rounds" <<'PY'
import os, sys, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

work, rounds = sys.argv[1], int(sys.argv[2])
options = webdriver.ChromeOptions()
for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,900",
          "--user-data-dir=" + os.path.join(work, "profile")):
    options.add_argument(a)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
worst = 0
try:
    for i in range(rounds):
        time.sleep(1.2)
        driver.get("about:blank")
        driver.get("http://127.0.0.1:9380/")
        # The paint is reported once the frame is shown: waited for, up to 10 s.
        timing = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const report = () => {
              const paint = performance.getEntriesByName('first-contentful-paint')[0];
              if (!paint && performance.now() < 10000) return setTimeout(report, 20);
              const nav = performance.getEntriesByType('navigation')[0];
              done([paint ? paint.startTime : -1, nav.responseStart, nav.responseEnd,
                    document.querySelectorAll('#rows tr').length, document.getElementById('heading').textContent]);
            };
            report();""")
        paint, first, last, rows, heading = timing
        worst = max(worst, paint if paint >= 0 else 1e9)
        print("load %d: first contentful paint %.0f ms, first byte %.0f ms, last byte %.0f ms, %d rows shown; %s"
              % (i + 1, paint, first, last, rows, heading))
finally:
    driver.quit()
print("worst first paint %.0f ms" % worst)
sys.exit(0 if worst < 1000 else 2)
PY
