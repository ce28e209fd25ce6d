#!/usr/bin/python3
"""The dashboard's resources over plain HTTP (no browser): the page's headers, one connection
for many requests, /status with its entity tag and 304, the delta of /status?since=N, a station's last log lines and what
the log resource refuses, read only, and the warning of an open bind without a token."""
from http.client import HTTPConnection
import json
import os
import subprocess

from browser import Host, check, http, run, settings, wait_until

SECURITY = {"Content-Security-Policy": "default-src 'self'", "X-Content-Type-Options": "nosniff",
            "Referrer-Policy": "no-referrer"}


def test(folder, program):
    settings(folder, "TimerNewConnection=0", "TimerTestConnection=1", "TimerTimeOut=1",
             "LogfileLevel=3")
    host = Host(program, folder, ["--station", "1:1:M7", "--station", "2:1:M8", "--after", "30"])
    try:
        host.start()
        # /status answers 503 until the host's first snapshot, which a loaded machine delays.
        wait_until("the stations' first snapshot", lambda: http(host.url("status"))[0] == 200, 20)
        for path, kind in (("", "text/html"), ("dashboard.js", "text/javascript"),
                           ("dashboard.css", "text/css"), ("favicon.svg", "image/svg+xml"),
                           ("texts", "application/json"), ("status", "application/json"),
                           ("nothing", "text/plain")):
            code, headers, body = http(host.url(path))
            check(code == (404 if path == "nothing" else 200), "/%s answered %d" % (path, code))
            check(headers.get("Content-Type", "").startswith(kind),
                  "/%s is %s" % (path, headers.get("Content-Type")))
            for name, value in SECURITY.items():
                check(headers.get(name) == value, "/%s: %s is %r" % (path, name, headers.get(name)))
        # One connection carries a page's requests one after the other (the pages ask four
        # times a second); a request with a body is answered and its connection ends.
        connection = HTTPConnection("127.0.0.1", host.port, timeout=10)
        try:
            sockets = []
            for path in ("/status?since=0", "/status?since=1", "/texts", "/metrics", "/"):
                connection.request("GET", path)
                answer = connection.getresponse()
                answer.read()
                check(answer.status == 200, "%s on a kept connection: %d" % (path, answer.status))
                check(connection.sock is not None, "the connection ended after %s" % path)
                sockets.append(connection.sock)
            check(all(s is sockets[0] for s in sockets), "a new connection for a request")
            connection.request("POST", "/status", body=b"hello")
            answer = connection.getresponse()
            answer.read()
            check(answer.status == 405 and connection.sock is None,
                  "a request with a body: %d, connection %r" % (answer.status, connection.sock))
        finally:
            connection.close()
        texts = json.loads(http(host.url("texts"))[2])
        check(texts["current"] == "en" and
              [l["code"] for l in texts["languages"]] == ["de", "en"], "/texts: %r" % texts)
        check(texts["languages"][0]["texts"]["@Vantrel.System.1"] == "Kommunikation:",
              "/texts holds the German table")
        # The entity tag of /status: the same snapshot answers 304 without a body, a later one
        # the new text.
        code, headers, _ = http(host.url("status"))
        etag = headers.get("ETag")
        check(code == 200 and etag and etag.startswith('"'), "/status's ETag: %r" % etag)
        code, headers, body = http(host.url("status"), headers={"If-None-Match": etag})
        if code == 200:  # a snapshot came between the two requests; once more at once
            etag = headers.get("ETag")
            code, headers, body = http(host.url("status"), headers={"If-None-Match": etag})
        check(code == 304 and body == b"" and headers.get("ETag") == etag,
              "If-None-Match with the current tag answered %d" % code)
        # The stations tick about once a second, each tick a new snapshot (under load later).
        code, headers, body = wait_until(
            "a new snapshot", lambda: (a := http(host.url("status"), headers={
                "If-None-Match": etag}))[0] != 304 and a, 20, 0.2)
        check(code == 200 and headers.get("ETag") != etag and json.loads(body)["stations"],
              "If-None-Match with an old tag answered %d" % code)
        # The delta: everything first, then only what changed, with a number that grows.
        code, _, body = http(host.url("status?since=0"))
        full = json.loads(body)
        check(code == 200 and full["full"] and full["total"] == 2 and
              [s["index"] for s in full["stations"]] == [0, 1], "the first delta: %r" % full)
        # The simulation's server: no broker, always connected.
        check(host.status()[0]["server"] == {"broker": None, "connected": True},
              "the simulated server in /status: %r" % host.status()[0]["server"])
        check(full["stations"][0]["server_broker"] is None and
              full["stations"][0]["server_connected"] is True,
              "the simulated server in the delta: %r" % full["stations"][0])
        check(full["stations"][0]["heading"] == "M7_Quorvel_1 - Left inspection station",
              "the heading in the delta")
        delta = json.loads(http(host.url("status?since=%d&host=%s" % (
            full["sequence"], full["host"])))[2])
        check(not delta["full"] and delta["sequence"] >= full["sequence"] and
              all(s["index"] in (0, 1) for s in delta["stations"]), "a delta: %r" % delta)
        other = json.loads(http(host.url("status?since=%d&host=another" % full["sequence"]))[2])
        check(other["full"] and len(other["stations"]) == 2, "another run's number: not all")
        for bad in ("since=x", "since=-1", "since="):
            code = http(host.url("status?" + bad))[0]
            check(code == 400, "/status?%s answered %d" % (bad, code))
        # The log: its last lines, as many as asked, up to 1000.
        code, headers, body = http(host.url("log/M7_Quorvel_1?lines=3"))
        lines = body.decode("utf-8").split("\r\n")
        check(code == 200 and len(lines) == 4 and lines[3] == "", "3 log lines: %r" % body)
        code, _, body = http(host.url("log/M8_Quorvel_2"))
        check(code == 200 and b"M8_Quorvel_2" in body, "the log of station 2 by default")
        check(b"M7_Quorvel_1" not in body, "station 2's log holds station 1's lines")
        for path, want in (("log/M7_Quorvel_1?lines=0", 400), ("log/M7_Quorvel_1?lines=1001", 400),
                           ("log/M7_Quorvel_1?lines=1000", 200), ("log/M7_Quorvel_1?lines=2x", 400),
                           ("log/M7_Quorvel_9", 404), ("log/..%2F..%2Fetc%2Fpasswd", 404),
                           ("log/../../etc/passwd", 404), ("log/", 404),
                           ("log/%2Fetc%2Fpasswd", 404)):
            code, _, body = http(host.url(path))
            check(code == want, "/%s answered %d, not %d" % (path, code, want))
            check(b"root:" not in body, "/%s gave a file of the system" % path)
        # Read only, also for the new resources.
        for path in ("", "log/M7_Quorvel_1", "texts", "status?since=0"):
            code, headers, _ = http(host.url(path), method="POST")
            check(code == 405 and headers.get("Allow") == "GET, HEAD", "POST /%s: %d" % (path, code))
            code, _, body = http(host.url(path), method="HEAD")
            check(code == 200 and body == b"", "HEAD /%s: %d" % (path, code))
        check(host.stop() == 0, "quorvel-station did not end with status 0")
    finally:
        host.stop()

    # A bind for the network without a token is warned of; with one, or on loopback, not.
    token = os.path.join(folder, "token")
    with open(token, "w") as f:
        f.write("abc\n")
    warning = "can be read from the network by anyone"
    for address, extra, warned in (("0.0.0.0", [], True), ("127.0.0.1", [], False),
                                   ("0.0.0.0", ["--http-token-file", token], False)):
        r = subprocess.run([program, "--headless", "--dir", folder, "--http", address + ":0",
                            "--after", "0.5"] + extra, capture_output=True, text=True,
                           timeout=20, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        check(r.returncode == 0, "%s %s ended with %d: %s" % (address, extra, r.returncode, r.stderr))
        check((warning in r.stderr) == warned, "%s %s: warned %s" % (address, extra, not warned))
    for extra, message in ((["--http-token-file", token], "--http-token-file belongs to --http"),
                           (["--http", "127.0.0.1:0", "--http-token-file",
                             os.path.join(folder, "missing")], "cannot be read")):
        r = subprocess.run([program, "--headless", "--dir", folder, "--after", "0.5"] + extra,
                           capture_output=True, text=True, timeout=20,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        check(r.returncode == 2 and message in r.stderr,
              "%s: status %d, %r" % (extra, r.returncode, r.stderr))


run(test)
