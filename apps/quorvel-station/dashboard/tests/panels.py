#!/usr/bin/python3
"""Three stations, station 1 with a server outage from second 2 to 8: the page shows three
panels whose lamps and lines are those of /status, station 1's lamp turns dark red within two
seconds of the fault and green again after it, while the other two stay green."""
import time

from browser import check, run, session, settings, wait_until


def same_as_status(browser, host):
    """The page's rows against /status, read between two looks at the page that agree (the
    stations move on while the test reads)."""
    before = browser.rows()
    status = host.status()
    after = browser.rows()
    if before != after or len(after) != len(status):
        return None
    for row, s in zip(after, status):
        for key in ("instance", "lamp", "communication_line", "error_line"):
            if row[key] != s[key]:
                return None
        # The whole line stays in the title, whatever the panel shows of it.
        check(row["communication_title"] == s["communication_line"], "title of %r" % row)
    return after


def test(folder, program):
    settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1")
    args = ["--station", "1:1:M7", "--station", "2:1:M7", "--station", "3:1:M8",
            "--fault", "1:outage:2-8", "--after", "30"]
    with session(folder, program, args) as (browser, host):
        browser.driver.get(host.url())
        rows = wait_until("three panels equal to /status",
                          lambda: same_as_status(browser, host), 3)
        check([r["instance"] for r in rows] == ["M7_Quorvel_1", "M7_Quorvel_2", "M8_Quorvel_3"],
              "the rows' order: %r" % rows)
        check(rows[0]["heading"] == "M7_Quorvel_1 - Left inspection station",
              "station 1's heading: %r" % rows[0]["heading"])
        check(rows[0]["caption1"] == "Communication:" and rows[0]["caption2"] == "Last error:",
              "the captions: %r" % rows[0])
        check(rows[0]["level"] in ("0", "1", "2", "3"), "the level digit: %r" % rows[0]["level"])
        check(all(r["facts"].endswith("Controller simulated · Server simulated") for r in rows),
              "the simulated controller and server: %r" % [r["facts"] for r in rows])
        # The fault begins 2 s after the stations' start, which follows the port's naming.
        fault = host.started + 2.0
        wait_until("station 1's lamp dark red within 2 s of the fault", lambda: (
            browser.rows()[0]["lamp"] == "dark-red"), fault + 2.0 - time.monotonic())
        rows = wait_until("the panels equal to /status in the outage",
                          lambda: same_as_status(browser, host), 3)
        check(rows[0]["lamp_css"] == "rgb(192, 0, 0)", "dark red looks %s" % rows[0]["lamp_css"])
        check("Server status could not be read" in rows[0]["error_line"] or
              "Connection to the server failed" in rows[0]["error_line"],
              "station 1's error line in the outage: %r" % rows[0]["error_line"])
        check([r["lamp"] for r in rows[1:]] == ["green", "green"],
              "stations 2 and 3 in station 1's outage: %r" % rows)
        wait_until("station 1 green again after the outage",
                   lambda: browser.rows()[0]["lamp"] == "green",
                   host.started + 11.0 - time.monotonic())
        rows = wait_until("the panels equal to /status after the outage",
                          lambda: same_as_status(browser, host), 3)
        check(rows[0]["lamp_css"] == "rgb(0, 128, 0)", "green looks %s" % rows[0]["lamp_css"])
        check(rows[0]["error_line"] != "", "station 1 keeps its last error line")
        check(host.stop() == 0, "quorvel-station did not end with status 0")


run(test)
