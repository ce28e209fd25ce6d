#!/usr/bin/python3
"""The dashboard under load: quorvel-station --headless --http with 10 000 stations on the demo's
simulation, the page in Debian's headless chromium (both started here on free loopback ports and
stopped by their process ids). Prints a JSON array of {name, value, unit, floor, goal} rows, as
bench/station_load.cc does, for scripts/bench:

- first paint: from the page's navigation until its first rows and counts stand, beside a bare
  fetch and parse of the same first answer (/status?since=0) in the same browser;
- a station's change to the page, median and p99: 20 probe stations' communication lines as a
  client polling every 20 ms sees them change, to the moment the page shows them; beside a bare
  client that polls /status?since=N as often as the page does (every 250 ms);
- the host's CPU (its threads' run times in /proc) with five dashboards open against none, the
  mean of the figures before the pages open and after they have gone;
- bytes per second to one dashboard (the answers' bodies, from the browser's resource timing),
  beside the changed stations per second times the size of one station's JSON;
- the page's JavaScript heap after some minutes (the browser's own Performance.getMetrics).

  dashboard_load.py --station PATH/TO/quorvel-station [--stations N] [--heap-minutes M]
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps",
                                "quorvel-station", "dashboard", "tests"))
from browser import Browser, Host, http, wait_until  # noqa: E402

PROBES = 20


def cpu_seconds(pid):
    """User and system time of the process's threads so far, from /proc (clock ticks)."""
    with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_over(pid, seconds):
    start, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start) / (time.monotonic() - t0)


class Poller(threading.Thread):
    """A client of /status?since=N every `interval`: when it first saw each probe's line."""

    def __init__(self, host, interval, probes):
        super().__init__(daemon=True)
        self.host, self.interval, self.probes = host, interval, probes
        self.seen = {}  # (instance, line) -> Unix time
        self.stations = {}  # index -> its fields
        self.changed = 0  # station entries in the deltas (after the first)
        self.stop = threading.Event()

    def run(self):
        since, origin = 0, ""
        while not self.stop.is_set():
            code, _, body = http(self.host.url("status?since=%d&host=%s" % (since, origin)))
            now = time.time()
            if code == 200:
                answer = json.loads(body)
                if since:
                    self.changed += len(answer["stations"])
                since, origin = answer["sequence"], answer["host"]
                for s in answer["stations"]:
                    # A station that changed once comes with the fields it changed.
                    station = self.stations.setdefault(s["index"], {})
                    station.update(s)
                    if station.get("instance") in self.probes:
                        self.seen.setdefault((station["instance"], station["communication_line"]),
                                             now)
            self.stop.wait(self.interval)


# Installed in the page: when each row's communication line took its text (Unix ms).
OBSERVER = """
  window.quorvelSeen = {};
  const note = () => {
    const now = performance.timeOrigin + performance.now();
    for (const r of document.querySelectorAll('#spacer .row')) {
      const key = r.dataset.instance + '\\u0000' + r.querySelector('.komm').textContent;
      if (!(key in window.quorvelSeen)) window.quorvelSeen[key] = now;
    }
  };
  new MutationObserver(note).observe(document.getElementById('spacer'),
    {subtree: true, childList: true, characterData: true});
  note();
"""


def delays(poller_seen, page_seen):
    out = []
    for key, t in poller_seen.items():
        page = page_seen.get(key)
        if page is not None:
            out.append(max(0.0, page - t))
    return out


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--station", required=True)
    parser.add_argument("--stations", type=int, default=10000)
    parser.add_argument("--heap-minutes", type=float, default=10)
    parser.add_argument("--window", type=float, default=15, help="seconds of each measurement")
    a = parser.parse_args()
    n = a.stations
    folder = tempfile.mkdtemp(prefix="quorvel-dashboard-load-")
    with open(os.path.join(folder, "stations"), "w") as f:
        for i in range(1, n + 1):
            # The probes carry a designation of their own, so that one search shows them all.
            f.write("%d:1:%s\n" % (i, "PROBE" if i % (n // PROBES) == 0 else "M%d" % (i % 50)))
    probes = {"PROBE_Quorvel_%d" % i for i in range(1, n + 1) if i % (n // PROBES) == 0}
    host = Host(a.station, folder, ["--stations", os.path.join(folder, "stations")])
    browsers = []
    rows = []
    try:
        host.start()
        wait_until("the first snapshot", lambda: http(host.url("status"))[0] == 200, 60, 0.2)
        time.sleep(4)  # warm-up: every station connected
        browser = Browser(folder)
        browsers.append(browser)
        d = browser.driver
        d.set_window_size(1280, 2200)

        # First paint, and its floor: the same first answer fetched and parsed alone.
        d.get(host.url("dashboard.css"))
        floor = d.execute_async_script("""
          const done = arguments[arguments.length - 1];
          const t0 = performance.now();
          fetch('status?since=0').then((r) => r.json())
            .then((j) => done((performance.now() - t0) / 1000));""")
        d.get(host.url())
        paint = wait_until("the first paint", lambda: browser.js("""
          const shown = document.getElementById('shown').textContent;
          return document.querySelectorAll('#spacer .row').length > 0 &&
                 shown.replace(/\\D/g, '').endsWith(String(arguments[0])) ?
                 performance.now() / 1000 : 0;""", n), 60, 0.01)
        rows.append({"name": "dashboard first paint, %d stations" % n, "value": paint,
                     "unit": "s", "floor": floor, "goal": "<= 1.5"})

        # A station's change to the page: the probes in view, against a fast poller.
        browser.js("const s = document.getElementById('search'); s.value = 'PROBE_Quorvel';"
                   "s.dispatchEvent(new Event('input'));")
        wait_until("the probes in view", lambda: len(browser.rows()) == len(probes), 10)
        browser.js(OBSERVER)
        fast = Poller(host, 0.02, probes)
        bare = Poller(host, 0.25, probes)
        fast.start()
        bare.start()
        start = time.time()
        entries_before = browser.js("return performance.getEntriesByType('resource').length")
        time.sleep(a.window)
        fast.stop.set()
        bare.stop.set()
        fast.join()
        bare.join()
        elapsed = time.time() - start
        page_seen = {tuple(k.split("\x00", 1)): v / 1000
                     for k, v in browser.js("return window.quorvelSeen").items()}
        first_seen = {k: v for k, v in fast.seen.items() if v > start + 0.5}
        page = delays(first_seen, page_seen)
        floor_delays = delays(first_seen, bare.seen)
        if len(page) < 10 or len(floor_delays) < 10:
            sys.exit("dashboard_load: too few changes seen (%d, %d)" % (len(page),
                                                                         len(floor_delays)))
        for name, p in (("median", 50), ("p99", 99)):
            rows.append({"name": "dashboard: a station's change to the page, %s" % name,
                         "value": percentile(page, p), "unit": "s",
                         "floor": percentile(floor_delays, p), "goal": "<= 1"})

        # Bytes to one dashboard, beside the changed stations times one station's JSON.
        bodies = browser.js("""
          return performance.getEntriesByType('resource').slice(arguments[0])
            .filter((e) => e.name.includes('status?since='))
            .reduce((n, e) => n + e.encodedBodySize, 0);""", entries_before)
        full = json.loads(http(host.url("status?since=0"))[2])
        one = statistics.mean(len(json.dumps(s, separators=(",", ":")).encode())
                              for s in full["stations"])
        rows.append({"name": "bytes per second to one dashboard, %d stations" % n,
                     "value": bodies / elapsed, "unit": "B/s",
                     "floor": fast.changed / elapsed * one, "goal": "<= 2x floor"})

        # The host's CPU with five dashboards open against none.
        browser.js("const s = document.getElementById('search'); s.value = '';"
                   "s.dispatchEvent(new Event('input'));")
        browser.close()
        browsers.remove(browser)
        time.sleep(1)
        none = cpu_over(host.process.pid, a.window)
        for _ in range(5):
            b = Browser(folder)
            browsers.append(b)
            b.driver.get(host.url())
        for b in browsers:
            wait_until("a dashboard's rows", lambda b=b: len(b.rows()) > 0, 60, 0.2)
        five = cpu_over(host.process.pid, a.window)
        # None again once the pages are gone: the figure with five is set against both, the
        # host's CPU drifting on a shared machine.
        for b in browsers:
            b.close()
        browsers.clear()
        time.sleep(2)
        none_after = cpu_over(host.process.pid, a.window)
        print("dashboard_load: host CPU, cores: none %.4f, five dashboards %.4f, none %.4f" % (
              none, five, none_after), file=sys.stderr)
        rows.append({"name": "host CPU with five dashboards open against none, %d stations" % n,
                     "value": 2 * five / (none + none_after), "unit": "x", "floor": None,
                     "goal": "<= 1.1x"})

        # The heap of one page after some minutes.
        b = Browser(folder)
        browsers.append(b)
        b.driver.get(host.url())
        wait_until("a dashboard's rows", lambda: len(b.rows()) > 0, 60, 0.2)
        time.sleep(a.heap_minutes * 60)
        b.driver.execute_cdp_cmd("Performance.enable", {})
        metrics = {m["name"]: m["value"] for m in
                   b.driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
        rows.append({"name": "dashboard JavaScript heap after %g minutes, %d stations" % (
                     a.heap_minutes, n), "value": metrics["JSHeapUsedSize"] / 1e6, "unit": "MB",
                     "floor": None, "goal": "<= 100"})
    finally:
        for b in browsers:
            b.close()
        host.stop()
    json.dump(rows, sys.stdout, indent=1)
    print()


main()
