#!/usr/bin/python3
"""The status page in headless Chromium through Selenium: the rows and their states, the
filter, a live change without a reload, and a host's page with its graphs.
Usage: status_page_browser.py BASE_URL FOLDER LINK
FOLDER holds the browser's profile and the screenshots; LINK is the interface that the
test takes down to make the host "far" go down."""
import os
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

base, folder, link = sys.argv[1], sys.argv[2], sys.argv[3]
HOSTILE = '<b>bold</b> & "quoted"'


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def until(seconds, what, check):
    """Polls check() until it returns something true; fails naming what after seconds."""
    end = time.monotonic() + seconds
    last = None
    while time.monotonic() < end:
        try:
            last = check()
            if last:
                return last
        except Exception as error:  # the page may be between two updates
            last = error
        time.sleep(0.2)
    fail("%s (last seen: %r)" % (what, last))


def table(driver):
    """The table as the browser shows it: name -> state."""
    rows = {}
    for tr in driver.find_elements(By.CSS_SELECTOR, "#rows tr"):
        cells = tr.find_elements(By.TAG_NAME, "td")
        rows[cells[0].text] = cells[2].text
    return rows


options = webdriver.ChromeOptions()
for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,900",
                 "--user-data-dir=" + os.path.join(folder, "profile")):
    options.add_argument(argument)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.set_page_load_timeout(60)
    # The page without a script first: the server's own table, filtered by the query.
    driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
    driver.get(base + "/?filter=LOOP")
    names = sorted(table(driver))
    if names != ["loop-1", "loop-2", "loop-3", "loop-4"]:
        fail("without a script, ?filter=LOOP shows %r" % names)
    driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})

    driver.get(base + "/")
    expected = {"loop-1", "loop-2", "loop-3", "loop-4", HOSTILE, "far"}
    until(60, "every host up", lambda: set(table(driver)) == expected and
          all(state == "up" for state in table(driver).values()))
    print("rows: %s" % sorted(table(driver).items()))
    heading = driver.find_element(By.ID, "heading").text
    if ": probing 6 hosts: 6 up, 0 changing, 0 down" not in heading:
        fail("the heading says %r" % heading)
    # The hostile name is text: no <b> element was made of it.
    if driver.find_elements(By.CSS_SELECTOR, "#rows b"):
        fail("a host's name became markup")

    # The filter, typed: the rows follow without a reload, and the address keeps it.
    driver.execute_script("window.hwNoReload = 1")
    driver.find_element(By.ID, "filter").send_keys("far")
    until(20, "the filter leaving only far", lambda: list(table(driver)) == ["far"])
    if "filter=far" not in driver.current_url:
        fail("the address did not take the filter: " + driver.current_url)
    driver.find_element(By.ID, "filter").clear()
    driver.execute_script("document.getElementById('filter').dispatchEvent(new Event('input'))")
    until(20, "every row back after the filter was cleared", lambda: set(table(driver)) == expected)

    # A live change: far's link goes down; its row must say so without a reload.
    subprocess.run(["ip", "link", "set", link, "down"], check=True)
    until(60, "far shown down", lambda: table(driver).get("far") == "down")
    if driver.execute_script("return window.hwNoReload") != 1:
        fail("the page was loaded again")
    print("after the link went down: far is %s, heading %r" % (table(driver)["far"],
                                                               driver.find_element(By.ID, "heading").text))
    until(10, "the heading counting far down", lambda: "5 up, 0 changing, 1 down" in
          driver.find_element(By.ID, "heading").text)
    driver.save_screenshot(os.path.join(folder, "status-page.png"))

    # A host's page: its fields and four graphs drawn by the server.
    driver.find_element(By.LINK_TEXT, "loop-1").click()
    until(30, "loop-1's page", lambda: driver.find_element(By.TAG_NAME, "h2").text == "loop-1")
    graphs = driver.find_elements(By.CSS_SELECTOR, "section.graph svg")
    if len(graphs) != 4:
        fail("the host page holds %d graphs" % len(graphs))
    lines = driver.find_elements(By.CSS_SELECTOR, "section.graph svg polyline")
    if not lines or graphs[0].size["width"] < 300:
        fail("the graphs draw %d lines, %d pixels wide" % (len(lines), graphs[0].size["width"]))
    print("host page: %d graphs, %d line runs, the first %dx%d" % (len(graphs), len(lines), graphs[0].size["width"],
                                                                    graphs[0].size["height"]))
    driver.set_window_size(1100, 2350)
    driver.save_screenshot(os.path.join(folder, "host-page.png"))

    # Nothing the policy refused, no script error.
    problems = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    if problems:
        fail("the browser reported: %r" % problems)
    print("PASS")
finally:
    driver.quit()
