#!/usr/bin/python3
"""Takes the README's picture of the dashboard: 40 stations of the demo's simulation, two of
them with faults, in headless chromium; the picture is saved as PNG.

  screenshot.py PATH/TO/quorvel-station OUTPUT.png
"""
import sys
import time

from browser import Browser, Host, check, settings, wait_until
import tempfile
import shutil


def main():
    program, output = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="quorvel-screenshot-")
    browser = Browser(folder)
    host = Host(program, folder, [])
    try:
        settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1")
        args = []
        for i in range(1, 41):
            args += ["--station", "%d:1:M%d" % (i, 7 + (i - 1) // 4)]
        host.args = args + ["--fault", "3:outage:0", "--fault", "6:status52:0", "--after", "60"]
        host.start()
        browser.driver.set_window_size(1180, 760)
        browser.driver.get(host.url())
        wait_until("38 green stations", lambda: "38 green" in browser.js(
            "return document.getElementById('counts').textContent"), 20, 0.2)
        browser.js("const s = document.getElementById('sort'); s.value = 'worst';"
                   "s.dispatchEvent(new Event('change'));")
        time.sleep(2.5)  # a few records move
        check(browser.driver.save_screenshot(output), "no screenshot")
        print("saved", output)
    finally:
        host.stop()
        browser.close()
        shutil.rmtree(folder, ignore_errors=True)


main()
