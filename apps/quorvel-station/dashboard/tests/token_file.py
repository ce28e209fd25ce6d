#!/usr/bin/python3
"""--http-token-file: without the token every resource but /healthz answers 401 and the page
asks for it; a wrong one is refused and asked again; with the right one the page works and
keeps it for the tab's session."""
import os

from browser import check, http, run, session, settings, wait_until

TOKEN = "s3cret-Token_42"


def test(folder, program):
    settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1")
    token_file = os.path.join(folder, "token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    args = ["--station", "1:1:M7", "--http-token-file", token_file, "--after", "30"]
    with session(folder, program, args) as (browser, host):
        # /status answers 503 until the host's first snapshot, which a loaded machine delays.
        wait_until("the first snapshot", lambda: http(host.url("status"), token=TOKEN)[0] == 200,
                   20)
        for path in ("status", "status?since=0", "metrics", "texts", "log/M7_Quorvel_1"):
            code, headers, _ = http(host.url(path))
            check(code == 401, "/%s without the token answered %d" % (path, code))
            check(headers.get("WWW-Authenticate", "").startswith("Bearer"),
                  "/%s's 401 names no Bearer scheme" % path)
            code, _, _ = http(host.url(path), token="wrong")
            check(code == 401, "/%s with a wrong token answered %d" % (path, code))
            code, _, _ = http(host.url(path), token=TOKEN)
            check(code == 200, "/%s with the token answered %d" % (path, code))
        code, _, _ = http(host.url("healthz"))
        check(code in (200, 503), "/healthz without the token answered %d" % code)
        browser.driver.get(host.url())
        form = wait_until("the page asks for the token", lambda: browser.js(
            "return !document.getElementById('tokenform').hidden"), 5)
        check(form and browser.rows() == [], "stations shown without the token")
        field = browser.driver.find_element("id", "token")
        field.send_keys("wrong")
        browser.driver.find_element("id", "tokenok").click()
        wait_until("the wrong token refused", lambda: "did not accept" in browser.js(
            "return document.getElementById('tokenform').hidden ? '' :"
            "document.getElementById('tokentext').textContent"), 5)
        field.send_keys(TOKEN)
        browser.driver.find_element("id", "tokenok").click()
        wait_until("the station with the token", lambda: len(browser.rows()) == 1, 5)
        # Kept for the tab's session: a reload asks nothing.
        browser.driver.refresh()
        wait_until("the station after a reload", lambda: len(browser.rows()) == 1, 5)
        check(browser.js("return document.getElementById('tokenform').hidden"),
              "the page asked again after a reload")
        check(host.stop() == 0, "quorvel-station did not end with status 0")


run(test)
