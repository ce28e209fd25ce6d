#!/usr/bin/python3
"""A tab put behind another one asks the host nothing while it is hidden, and catches up at once
when it is in front again: station 1's lamp, which turned dark red meanwhile, is shown so.

The page's own document.visibilityState is recorded at each change; the requests are counted
from the browser's network log, which sees every tab's requests."""
import time

from browser import check, run, session, settings, wait_until

FAULT_FROM = 6.0  # station 1's server outage begins this long after the stations' start
HIDDEN_AT_LEAST = 2.0  # the polling (four times a second) would ask many times in this span

RECORD_VISIBILITY = """
  window.quorvelVisibility = [];
  document.addEventListener('visibilitychange', () => {
    const lamp = document.querySelector('#spacer .row[data-index="0"] .lamp');
    window.quorvelVisibility.push({ state: document.visibilityState, time: Date.now() / 1000,
                                    lamp: lamp ? lamp.title : null });
  });"""


def lamp_of_station_1(browser):
    rows = [r for r in browser.rows() if r["index"] == 0]
    return rows[0]["lamp"] if rows else None


def test(folder, program):
    settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1")
    args = ["--station", "1:1:M7", "--station", "2:1:M7",
            "--fault", "1:outage:%g-40" % FAULT_FROM, "--after", "40"]
    with session(folder, program, args, network_log=True) as (browser, host):
        driver = browser.driver
        driver.get(host.url())
        wait_until("station 1 green on the page", lambda: lamp_of_station_1(browser) == "green",
                   FAULT_FROM - 1)
        browser.js(RECORD_VISIBILITY)
        check(browser.js("return document.visibilityState") == "visible",
              "the page in front is not visible")
        shown = time.time()
        wait_until("the page polling while in front",
                   lambda: len([t for t in browser.requested("/status?since=") if t > shown]) >= 2,
                   3)
        check(host.status()[0]["lamp"] == "green", "station 1 is no longer green before the tab "
              "is hidden (a loaded machine?): %r" % host.status()[0])

        page = driver.current_window_handle
        driver.switch_to.new_window("tab")
        hidden_since = time.time()
        # The change happens while the tab is hidden: station 1's lamp on the host's side.
        wait_until("station 1 dark red on the host", lambda: host.status()[0]["lamp"] == "dark-red",
                   FAULT_FROM + 4.0 - (time.monotonic() - host.started))
        time.sleep(max(0.0, hidden_since + HIDDEN_AT_LEAST + 0.3 - time.time()))
        driver.close()
        driver.switch_to.window(page)
        wait_until("station 1 dark red on the page after its return",
                   lambda: lamp_of_station_1(browser) == "dark-red", 2)

        changes = browser.js("return window.quorvelVisibility")
        check([c["state"] for c in changes] == ["hidden", "visible"],
              "the page's visibility changes: %r" % changes)
        hidden, visible = changes[0]["time"], changes[1]["time"]
        check(visible - hidden >= HIDDEN_AT_LEAST, "hidden only %.2f s" % (visible - hidden))
        check(changes[0]["lamp"] == "green", "station 1 not green on the page as the tab went "
              "behind (the fault came early: a loaded machine?): %r" % changes)
        check(changes[1]["lamp"] == "green",
              "the page did not show station 1 as it was when hidden: %r" % changes)
        asked = browser.requested("/status?since=")
        # A request under way as the tab went behind may have been sent just before it.
        while_hidden = [round(t - hidden, 3) for t in asked if hidden + 0.05 < t < visible]
        check(not while_hidden, "the hidden page asked %d times, at %r s after it was hidden"
              % (len(while_hidden), while_hidden))
        after = [t for t in asked if t >= visible]
        check(after, "the page asked nothing after its return")
        # Polling goes on in front.
        back = after[0]
        wait_until("the page polling again", lambda: len(
            [t for t in browser.requested("/status?since=") if t > back]) >= 2, 3)


run(test)
