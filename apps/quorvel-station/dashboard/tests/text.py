#!/usr/bin/python3
"""A designation and a language text holding markup: the page shows them as text, in the
panel, the detail and the log lines, and runs nothing; the language switch changes the
page's words and the captions, not the stations' texts."""
import os

from browser import check, run, session, settings, wait_until
from selenium.common.exceptions import NoAlertPresentException

MARKUP = "<img src=x onerror=alert(1)>"


def tables(folder):
    languages = os.path.join(folder, "languages")
    os.mkdir(languages)
    with open(os.path.join(languages, "en.ini"), "w", encoding="utf-8") as f:
        f.write("[Language]\nName = English\n[Texts]\n@Vantrel.System.1 = %s\n"
                "@Vantrel.System.2 = Last error:\n@Quorvel.M7.Part2.0 = <b>bold</b> %s\n"
                "@Dashboard.Title = %s stations\n" % (MARKUP, MARKUP, MARKUP))
    with open(os.path.join(languages, "de.ini"), "w", encoding="utf-8") as f:
        f.write("[Language]\nName = Deutsch\n[Texts]\n@Vantrel.System.1 = Kommunikation:\n"
                "@Vantrel.System.2 = Letzter Fehler:\n@Quorvel.M7.Part2.0 = Rechts\n"
                "@Dashboard.Title = Quorvel-Stationen\n")
    return languages


def nothing_ran(browser):
    """No element made from the texts, and no alert."""
    check(browser.js("return document.querySelectorAll('img, b').length") == 0,
          "the page holds elements made from a text")
    try:
        text = browser.driver.switch_to.alert.text
        raise AssertionError("an alert ran: %r" % text)
    except NoAlertPresentException:
        pass


def test(folder, program):
    settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1",
             "LogfileLevel=3")
    args = ["--languages", tables(folder), "--language", "en", "--station", "1:1:" + MARKUP,
            "--station", "2:1:M7", "--after", "30"]
    with session(folder, program, args) as (browser, host):
        browser.driver.get(host.url())
        # The first rows follow the host's first snapshot, which a loaded machine delays.
        rows = wait_until("two rows", lambda: len(browser.rows()) == 2 and browser.rows(), 20)
        first, second = rows
        check(first["instance"] == MARKUP + "_Quorvel_1", "the instance: %r" % first["instance"])
        check(first["heading"].startswith(MARKUP + "_Quorvel_1 - "),
              "the heading with the designation: %r" % first["heading"])
        check(second["heading"] == "M7_Quorvel_2 - <b>bold</b> " + MARKUP,
              "the heading from the table: %r" % second["heading"])
        check(first["caption1"] == MARKUP, "the caption from the table: %r" % first["caption1"])
        check(browser.js("return document.title") == MARKUP + " stations", "the page's title")
        nothing_ran(browser)
        # The search finds the designation as the text it is.
        search = browser.driver.find_element("id", "search")
        search.send_keys("alert(1)>_quorvel_1")
        wait_until("the search for the markup", lambda: [r["index"] for r in browser.rows()] == [0],
                   3)
        search.clear()
        search.send_keys(" ")
        # The detail: the station's fields and its log, whose lines name the designation.
        browser.js("document.querySelector('#spacer .row[data-index=\"0\"]').click()")
        wait_until("the log in the detail", lambda: "START" in browser.js(
            "return document.getElementById('detaillog').textContent"), 5)
        fields = browser.js("return [...document.querySelectorAll('#detailfields td')]"
                            ".map((td) => td.textContent)")
        check(MARKUP in fields, "the designation among the detail's fields: %r" % fields)
        log = browser.js("return document.getElementById('detaillog').textContent")
        check(MARKUP + "_Quorvel_1" in log, "the log lines name the instance as text")
        nothing_ran(browser)
        browser.js("document.getElementById('detailclose').click()")
        # German: the page's words and the captions change, the stations' texts stay.
        browser.js("const s = document.getElementById('language'); s.value = 'de';"
                   "s.dispatchEvent(new Event('change'));")
        wait_until("the German captions", lambda: browser.rows()[0]["caption1"] == "Kommunikation:",
                   3)
        check(browser.js("return document.title") == "Quorvel-Stationen", "the German title")
        check(browser.rows()[1]["heading"] == "M7_Quorvel_2 - <b>bold</b> " + MARKUP,
              "the station's heading changed with the page's language")
        nothing_ran(browser)
        check(host.stop() == 0, "quorvel-station did not end with status 0")


run(test)
