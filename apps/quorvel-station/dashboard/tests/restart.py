#!/usr/bin/python3
"""The host stopped and started again on the same port: the page says in plain words that
the host does not answer, and shows the new run's stations without being reloaded."""
from browser import check, run, session, settings, wait_until, free_port


def banner(browser):
    return browser.js("const b = document.getElementById('banner');"
                      "return b.hidden ? '' : b.textContent")


def test(folder, program):
    settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1")
    args = ["--station", "1:1:M7", "--station", "2:1:M7", "--after", "60"]
    with session(folder, program, args, port=free_port()) as (browser, host):
        browser.driver.get(host.url())
        # The first rows follow the host's first snapshot, which a loaded machine delays.
        wait_until("two stations", lambda: len(browser.rows()) == 2, 20)
        # A mark that a reload would lose.
        browser.js("window.quorvelMark = 42;")
        check(host.stop() == 0, "quorvel-station did not end with status 0")
        text = wait_until("the message that the host is gone", lambda: banner(browser), 3)
        check("does not answer" in text, "the message: %r" % text)
        check(len(browser.rows()) == 2, "the last picture of the stations stays")
        host.args = ["--station", "1:1:M7", "--station", "2:1:M7", "--station", "3:1:M9",
                     "--after", "60"]
        host.start()
        wait_until("the new run's three stations", lambda: len(browser.rows()) == 3, 20)
        wait_until("the message gone", lambda: banner(browser) == "", 2)
        check(browser.js("return window.quorvelMark") == 42, "the page was reloaded")


run(test)
