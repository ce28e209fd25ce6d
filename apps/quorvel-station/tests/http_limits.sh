#!/usr/bin/env bash
# The status endpoint's limits: a request header up to 8 KiB is answered, a longer one gets
# 431, never silence; one client address holds at most half of the connections.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

settings TimerNewConnection=0
start_headless --station 1:1:M7 --http 127.0.0.1:0 --after 30
port=$(http_port) || { problem "no endpoint port on standard error"; finish ""; }
url="http://127.0.0.1:$port"
first_snapshot "$url" || problem "/status never answered 200"

# Request headers around the limit of 8 KiB: an answer always, 431 beyond it.
for size in 4000 $(seq 7700 16 8200) 8300 12000 16500 40000; do
  pad=$(head -c "$size" /dev/zero | tr '\0' a)
  code=$(curl -s --max-time 3 -o /dev/null -w '%{http_code}' -H "X-Pad: $pad" "$url/status" || true)
  case "$size:$code" in
    4000:200 | 7???:200 | 80??:200 | 81??:200 | 7???:431 | 80??:431 | 81??:431) ;;
    8300:431 | 12000:431 | 16500:431 | 40000:431) ;;
    *) problem "a request header with $size bytes of padding was answered '$code'" ;;
  esac
done
# One address holds at most half of the 512 connections: of 300 it opens, each with half a
# request, the endpoint keeps no more than 256, and a client from another address is answered.
/usr/bin/python3 - "$port" >"$dir/held.txt" <<'PY' &
import socket, sys, time
held = []
for _ in range(300):
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
        s.sendall(b"GET /status HTTP/1.1\r\nHost: x\r\n")
        held.append(s)
    except OSError:
        break
time.sleep(1)
still = 0
for s in held:
    s.setblocking(False)
    try:
        still += s.recv(1) != b""
    except BlockingIOError:
        still += 1
    except OSError:
        pass
print(len(held), still)
sys.stdout.flush()
time.sleep(2)
PY
hog=$!
# The other client comes while the 300 are held: the holder writes its count, then holds them 2 s.
for _ in $(seq 300); do [ -s "$dir/held.txt" ] && break; kill -0 "$hog" 2>/dev/null || break; sleep 0.1; done
code=$(curl -s --max-time 2 -o /dev/null -w '%{http_code}' --interface 127.0.0.2 "$url/status" ||
  true)
[ "$code" = 200 ] || problem "a client beside one holding 300 connections got '$code', not 200"
wait "$hog" || true
read -r opened kept <"$dir/held.txt" || true
[ "${opened:-0}" -ge 257 ] || problem "the test opened only ${opened:-0} connections"
[ "${kept:-999}" -le 256 ] || problem "one address kept ${kept:-?} connections, more than 256"
code=$(curl -s --max-time 2 -o /dev/null -w '%{http_code}' "$url/healthz" || true)
[ "$code" = 200 ] || problem "/healthz answered '$code' after the limits, not 200"
kill -TERM "$pid"
wait "$pid" || problem "quorvel-station ended with status $?"
finish "endpoint limits test passed"
