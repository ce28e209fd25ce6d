#!/usr/bin/python3
"""Client side of the status endpoint tests of quorvel-station.

  endpoint.py get URL FILE               body to FILE, prints the status code (0: no answer)
  endpoint.py field FILE N KEY           prints stations[N][KEY] of a /status body (JSON)
  endpoint.py metrics OLD NEW            parses two /metrics bodies; fails unless both parse
                                         and no counter of OLD is smaller in NEW
  endpoint.py value FILE NAME STATION    prints the sample NAME{station=STATION} of a body
  endpoint.py raw PORT KIND              sends a malformed or oversized request; prints the
                                         answer's status line or "closed"
  endpoint.py slow PORT                  sends half a request and waits; prints how long the
                                         server kept the connection
  endpoint.py load URL SECONDS CLIENTS   that many clients poll URL; prints the requests
                                         answered 200 and those that were not
  endpoint.py notify SOCKET SECONDS      binds a datagram socket and prints what arrives,
                                         until STOPPING=1 or for at most SECONDS
"""
import json
import socket
import sys
import threading
import time
import urllib.error
import urllib.request


def get(url, timeout=5):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except (OSError, urllib.error.URLError):
        return 0, b""


def families(path):
    from prometheus_client.parser import text_string_to_metric_families
    with open(path, encoding="utf-8") as f:
        return list(text_string_to_metric_families(f.read()))


def samples(path, typ=None):
    found = {}
    for fam in families(path):
        if typ and fam.type != typ:
            continue
        for s in fam.samples:
            found[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return found


def main(args):
    cmd = args[0]
    if cmd == "get":
        code, body = get(args[1])
        with open(args[2], "wb") as f:
            f.write(body)
        print(code)
    elif cmd == "field":
        with open(args[1], encoding="utf-8") as f:
            print(json.load(f)["stations"][int(args[2])][args[3]])
    elif cmd == "metrics":
        old, new = samples(args[1], "counter"), samples(args[2], "counter")
        if not old:
            print("no counters in " + args[1])
            return 1
        shrunk = [k for k, v in old.items() if k not in new or new[k] < v]
        for k in shrunk:
            print("counter went back or vanished: %s %s -> %s" % (k, old[k], new.get(k)))
        print("%d families, %d counter samples" % (len(families(args[2])), len(new)))
        return 1 if shrunk else 0
    elif cmd == "value":
        for (name, labels), v in samples(args[1]).items():
            if name == args[2] and dict(labels).get("station") == args[3]:
                print(v)
    elif cmd == "raw":
        port, kind = int(args[1]), args[2]
        if kind == "malformed":
            data = b"\x00\xffGARBAGE / HTTP/9.9\r\nno colon here\r\n\r\n"
        elif kind == "oversized":
            data = b"GET /status HTTP/1.1\r\nHost: x\r\nX-Fill: " + b"a" * 12000 + b"\r\n\r\n"
        else:
            data = b"POST /status HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
        s = socket.create_connection(("127.0.0.1", port), timeout=8)
        try:
            s.sendall(data)
            answer = s.recv(4096)
        except OSError:
            answer = b""
        s.close()
        print(answer.split(b"\r\n")[0].decode("latin-1") if answer else "closed")
    elif cmd == "slow":
        # Half a request header, then nothing: the server is to drop it after 5 s.
        s = socket.create_connection(("127.0.0.1", int(args[1])), timeout=12)
        s.sendall(b"GET /status HTTP/1.1\r\nHost: x\r\n")
        begin = time.monotonic()
        try:
            answer = s.recv(4096)
        except OSError:
            answer = b"timeout"
        s.close()
        print("%s after %.1f s" % ("closed" if not answer else "answered", time.monotonic() - begin))
    elif cmd == "load":
        url, seconds, clients = args[1], float(args[2]), int(args[3])
        ok, bad = [0] * clients, [0] * clients
        end = time.monotonic() + seconds

        def poll(i):
            while time.monotonic() < end:
                code, _ = get(url, timeout=10)
                if code == 200:
                    ok[i] += 1
                else:
                    bad[i] += 1

        threads = [threading.Thread(target=poll, args=(i,)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(sum(ok), sum(bad))
    elif cmd == "notify":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(args[1])
        s.settimeout(0.2)
        end = time.monotonic() + float(args[2])
        while time.monotonic() < end:
            try:
                text = s.recv(4096).decode("utf-8", "replace")
            except socket.timeout:
                continue
            print(text.replace("\n", " "), flush=True)
            if text == "STOPPING=1":
                break
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
