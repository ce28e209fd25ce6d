#!/usr/bin/python3
"""2 000 stations, station 1 234 without its server from the start: the search and the "not
good" filter each find that one station, "worst first" puts it on top, the header counts
the colours, and only the rows in view are in the document."""
import os

from browser import check, run, session, settings, wait_until

N = 2000
FAULTED = 1234


def test(folder, program):
    settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1")
    with open(os.path.join(folder, "stations"), "w") as f:
        for i in range(1, N + 1):
            f.write("%d:1:M%d\n" % (i, i % 7))
    args = ["--stations", os.path.join(folder, "stations"), "--fault", "%d:outage:0" % FAULTED,
            "--after", "60"]
    faulted = "M%d_Quorvel_%d" % (FAULTED % 7, FAULTED)
    with session(folder, program, args) as (browser, host):
        browser.driver.get(host.url())
        counts = lambda: browser.js("return document.getElementById('counts').textContent")
        wait_until("every station green but one", lambda: counts() in (
            "1\u00a0999 green, 1 dark-red", "1\u00a0999 green, 1 red"), 20, 0.2)
        in_document = browser.js("return document.querySelectorAll('#spacer .row').length")
        check(0 < in_document < 40, "%d rows in the document for %d stations" % (in_document, N))
        search = browser.driver.find_element("id", "search")
        search.send_keys(faulted)
        rows = wait_until("the search for %s" % faulted, lambda: (
            r := browser.rows()) and len(r) == 1 and r, 3)
        check(rows[0]["instance"] == faulted, "the search found %r" % rows)
        # Text on the error line finds it too.
        search.clear()
        search.send_keys("server status could not be read")
        rows = wait_until("the search for the error line's text", lambda: (
            r := browser.rows()) and len(r) == 1 and r, 3)
        check(rows[0]["instance"] == faulted, "the search by error text found %r" % rows)
        search.clear()
        search.send_keys(" ")
        wait_until("all rows again", lambda: len(browser.rows()) > 1, 3)
        browser.js("const f = document.getElementById('filter'); f.value = 'not-good';"
                   "f.dispatchEvent(new Event('change'));")
        rows = wait_until("the \"not good\" filter", lambda: (
            r := browser.rows()) and len(r) == 1 and r, 3)
        check(rows[0]["instance"] == faulted and rows[0]["lamp"] != "green",
              "\"not good\" found %r" % rows)
        shown = browser.js("return document.getElementById('shown').textContent")
        check(shown == "1 of 2\u00a0000 stations shown", "the count shown: %r" % shown)
        browser.js("const f = document.getElementById('filter'); f.value = 'all';"
                   "f.dispatchEvent(new Event('change'));"
                   "const s = document.getElementById('sort'); s.value = 'worst';"
                   "s.dispatchEvent(new Event('change'));")
        rows = wait_until("worst first", lambda: (r := browser.rows()) and len(r) > 1 and r, 3)
        check(rows[0]["instance"] == faulted, "worst first begins with %r" % rows[0])
        # Scrolled to the end, the last station is in view and still few rows are there.
        browser.js("const l = document.getElementById('list'); l.scrollTop = l.scrollHeight;")
        wait_until("the end of the list", lambda: browser.rows()[-1]["index"] != rows[-1]["index"],
                   3)
        in_document = browser.js("return document.querySelectorAll('#spacer .row').length")
        check(0 < in_document < 40, "%d rows in the document at the end" % in_document)
        check(host.stop() == 0, "quorvel-station did not end with status 0")


run(test)
