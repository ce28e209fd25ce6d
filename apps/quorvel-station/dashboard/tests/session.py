#!/usr/bin/python3
"""The stations' server session as the host knows it, live in /status and on the page: a host
on a broker that is not there yet (not connected, with the cause of its failed attempt), the
broker started (connected), stopped (not connected again, from a later time) and started again
(connected). /metrics, /readyz and the headless status lines follow it alike. The broker is
Debian's mosquitto on a free loopback port, stopped by its process id; argv[2] names it."""
import datetime
import os
import re
import signal
import socket
import subprocess
import sys
import time

from browser import check, free_port, http, run, session, settings, wait_until


class Broker:
    """mosquitto on 127.0.0.1:PORT with a configuration of its own in `folder`."""

    def __init__(self, program, folder, port):
        self.program, self.folder, self.port = program, folder, port
        self.process = None
        self.runs = 0

    def start(self):
        self.runs += 1
        conf = os.path.join(self.folder, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("persistence false\nlistener %d 127.0.0.1\nallow_anonymous true\n"
                    "log_dest file %s\n" % (self.port, os.path.join(self.folder,
                                                                     "mosquitto%d.txt" % self.runs)))
            if os.geteuid() == 0:
                f.write("user root\n")
        self.process = subprocess.Popen([self.program, "-c", conf], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            check(self.process.poll() is None, "mosquitto ended at once (port %d taken?)"
                  % self.port)
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_until("mosquitto listening on port %d" % self.port, listening, 5)

    def stop(self):
        if self.process is None:
            return
        p, self.process = self.process, None
        if p.poll() is None:
            os.kill(p.pid, signal.SIGKILL)
        p.wait()


def since(entry):
    return datetime.datetime.strptime(entry["since"], "%Y-%m-%dT%H:%M:%S.%f%z").timestamp()


def server_of(host):
    return host.status()[0]["server"]


def server_line(browser):
    """What the page's row says of the station's server, after the word for it."""
    rows = browser.rows()
    if not rows:
        return None
    facts = rows[0]["facts"]
    return facts[facts.index("Server "):] if "Server " in facts else facts


def clock(entry):
    return time.strftime("%H:%M:%S", time.localtime(since(entry)))


def metric(host):
    """The station's quorvel_server_connected in /metrics."""
    code, _, body = http(host.url("metrics"))
    check(code == 200, "/metrics answered %d" % code)
    found = re.search(r'^quorvel_server_connected\{station="M7_Quorvel_1"\} (\S+)$',
                      body.decode(), re.M)
    check(found, "no quorvel_server_connected for the station in /metrics")
    return found.group(1)


def readyz(host):
    code, _, body = http(host.url("readyz"))
    return code, body.decode()


def status_line(host):
    """The station's last status line on standard output."""
    with open(host.out_path, encoding="utf-8", errors="replace") as f:
        lines = [line.rstrip("\n") for line in f if " M7_Quorvel_1 lamp=" in line]
    return lines[-1] if lines else ""


def follow(host, connected, entry, address, seconds=15):
    """Waits until /metrics, /readyz and the status lines tell the session as `entry` (from
    /status) does."""
    if connected:
        wait_until("/metrics: the session connected", lambda: metric(host) == "1", seconds)
        # No peer plays the server's status item here, so the station itself is not ready:
        # /readyz names it, no longer the session.
        wait_until("/readyz past the session", lambda: "server session" not in readyz(host)[1]
                   and readyz(host)[1].startswith(("ready", "M7_Quorvel_1 is not connected")),
                   seconds)
        wait_until("the status line: connected",
                   lambda: status_line(host).endswith(" server=connected"), seconds)
        return
    wait_until("/metrics: the session not connected", lambda: metric(host) == "0", seconds)
    wait_until("/readyz names the session", lambda: readyz(host) == (
        503, "M7_Quorvel_1: its server session with %s is down\n" % address), seconds)
    wait_until("the status line: not connected", lambda: re.search(
        r' server="not connected since %s(: [^"]+)?"$' % clock(entry), status_line(host)),
        seconds)


def session_state(host, connected, after, seconds):
    """Waits until /status says the session is (or is not) connected since a moment after
    `after`; the server entry."""
    def state():
        s = server_of(host)
        return s if s["connected"] == connected and s["since"] and since(s) > after else None
    return wait_until("the session %s in /status" % ("connected" if connected else
                                                     "not connected"), state, seconds)


def test(folder, program):
    settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1")
    port = free_port()
    broker = Broker(sys.argv[2], folder, port)
    address = "127.0.0.1:%d" % port
    args = ["--station", "1:1:M7", "--server", "mqtt://" + address, "--mqtt-prefix", "qs",
            "--after", "80"]
    try:
        with session(folder, program, args) as (browser, host):
            browser.driver.get(host.url())
            # No broker yet: not connected, with why the attempt failed.
            s = session_state(host, False, 0, 10)
            check(s["broker"] == address, "the broker named: %r" % s)
            check(s["last_error"] and address in s["last_error"],
                  "the cause of the failed attempt: %r" % s)
            line = wait_until("the page's session not connected",
                              lambda: (server_line(browser) or "").startswith(
                                  "Server %s not connected since " % address) and
                              server_line(browser), 5)
            check(s["last_error"] in line, "the page's line without the cause: %r" % line)
            follow(host, False, s, address)

            broker.start()
            started = time.time()
            up = session_state(host, True, started - 1, 15)
            follow(host, True, up, address)
            wait_until("the page's session connected", lambda: server_line(browser) ==
                       "Server %s connected since %s" % (
                           address, time.strftime("%H:%M:%S", time.localtime(since(up)))), 5)

            broker.stop()
            stopped = time.time()
            down = session_state(host, False, since(up), 10)
            follow(host, False, down, address)
            check(since(down) >= stopped - 0.5, "down since before the broker ended: %r" % down)
            check(down["last_error"] is None,
                  "an earlier attempt's cause kept after the session went: %r" % down)
            wait_until("the page's session not connected again", lambda: server_line(browser) ==
                       "Server %s not connected since %s" % (
                           address, time.strftime("%H:%M:%S", time.localtime(since(down)))), 5)

            broker.start()
            again = session_state(host, True, since(down), 30)
            check(since(again) > since(down), "connected again: %r" % again)
            follow(host, True, again, address)
            wait_until("the page's session connected again", lambda: server_line(browser) ==
                       "Server %s connected since %s" % (
                           address, time.strftime("%H:%M:%S", time.localtime(since(again)))), 5)
            check(host.stop() == 0, "quorvel-station did not end with status 0")
    finally:
        broker.stop()


run(test)
