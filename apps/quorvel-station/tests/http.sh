#!/usr/bin/env bash
# The status endpoint of a headless run with two simulated stations, read with curl: the
# states before, during and after station 1's outage; /metrics parsed by prometheus_client
# with its counters only growing; read only; malformed and oversized requests change nothing;
# a request that stalls is dropped; /healthz 503 while the user-interface thread is held, 200
# again once it is free.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

settings TimerNewConnection=0 TimerTestConnection=1 TimerTimeOut=1
start_headless --station 1:1:M7 --station 2:1:M8 --http 127.0.0.1:0 \
  --fault 1:outage:4-7 --fault 1:stall:10-16.5 --after 60
port=$(http_port) || { problem "no endpoint port on standard error"; finish ""; }
# The faults count from the host's start, which follows the endpoint's line at once; the
# process's own start before it (which takes longer under load) does not count. The run
# lasts until the last read (SIGTERM then).
mark_start
url="http://127.0.0.1:$port"

# read NAME: /status and /metrics into $dir/NAME.json and $dir/NAME.prom, with curl.
read_both() {
  curl -sf -o "$dir/$1.json" "$url/status" || problem "curl /status ($1) failed"
  curl -sf -o "$dir/$1.prom" "$url/metrics" || problem "curl /metrics ($1) failed"
}
# check NAME N KEY VALUE: stations[N][KEY] of $dir/NAME.json.
check() {
  local v
  v=$(endpoint field "$dir/$1.json" "$2" "$3" 2>&1) || true
  [ "$v" = "$4" ] || problem "$1: station $2's $3 is '$v', not '$4'"
}

# A port that is taken: a clear message and exit status 1 (a failure at start, not a bad
# command line), before any station starts.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$station" --dir "$dir/second" --http "127.0.0.1:$port" \
  --after 1 >"$dir/second.out" 2>"$dir/second.err" || status=$?
[ "$status" = 1 ] || problem "a second run on port $port ended with status $status, not 1"
expect "$dir/second.err" "^quorvel-station: --http 127.0.0.1:$port: cannot listen on " \
  "the second run's message about the port"
# A request that never ends is dropped after 5 s of silence.
endpoint slow "$port" >"$dir/slow.txt" &
slow=$!
at 3500
read_both before
at 5500
read_both during
# The step machine goes on in the outage: data step, test step, data step again.
for i in 1 2 3 4 5 6; do
  at $((5600 + i * 220))
  curl -sf -o "$dir/step$i.json" "$url/status" || problem "curl /status (step $i) failed"
  endpoint field "$dir/step$i.json" 0 step >>"$dir/steps.txt"
done
at 9000
read_both after
# Read only: a POST is refused and an unknown path is not found.
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST --data x "$url/status" || true)
[ "$code" = 405 ] || problem "POST /status answered $code, not 405"
code=$(curl -s -o /dev/null -w '%{http_code}' "$url/nothing" || true)
[ "$code" = 404 ] || problem "GET /nothing answered $code, not 404"
# Bad requests: an answer or a closed connection, and the process goes on unchanged.
for kind in malformed oversized post; do
  echo "$kind request: $(endpoint raw "$port" "$kind")"
done
code=$(curl -s -o /dev/null -w '%{http_code}' "$url/healthz" || true)
[ "$code" = 200 ] || problem "/healthz answered $code before the stall, not 200"
# The thread is held from 10 s to 16.5 s; without a tick for 5 s /healthz answers 503, from 15 s
# on: asked in the middle of that.
at 15600
code=$(curl -s -m 3 -o /dev/null -w '%{http_code}' "$url/healthz" || true)
[ "$code" = 503 ] || problem "/healthz answered $code while the thread was held, not 503"
# /status still answers from the last snapshot while the thread is held.
code=$(curl -s -m 3 -o /dev/null -w '%{http_code}' "$url/status" || true)
[ "$code" = 200 ] || problem "/status answered $code while the thread was held, not 200"
at 18000
code=$(curl -s -o /dev/null -w '%{http_code}' "$url/healthz" || true)
[ "$code" = 200 ] || problem "/healthz answered $code after the stall, not 200"
read_both end
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "quorvel-station ended with status $?"
wait "$slow" || problem "the slow client failed"
grep -qE '^closed after [4-6]\.[0-9] s$' "$dir/slow.txt" ||
  problem "the half request: $(cat "$dir/slow.txt"), not closed after about 5 s"

for n in before during after; do
  check "$n" 0 instance M7_Quorvel_1
  check "$n" 0 designation M7
  check "$n" 0 number 1
  check "$n" 1 instance M8_Quorvel_2
  check "$n" 1 step 30
  check "$n" 1 state 1
  check "$n" 1 lamp green
done
# Station 1: connected, then in the test step with a bad connection, then connected again.
check before 0 step 30
check before 0 state 1
check before 0 lamp green
check before 0 error_line_time None
check during 0 state 3
check during 0 status 4
check during 0 lamp dark-red
grep -qx 40 "$dir/steps.txt" || problem "station 1 was never seen in the test step (40)"
grep -qx 30 "$dir/steps.txt" || problem "station 1 was never seen in the data step (30)"
check after 0 step 30
check after 0 state 1
check after 0 lamp green
# The error line's time with its date, in UTC as last_tick.
endpoint field "$dir/after.json" 0 error_line_time |
  grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$' ||
  problem "after the outage station 1 shows no date and time of its error line"
endpoint field "$dir/during.json" 0 error_line | grep -q 'Server status could not be read' ||
  problem "during the outage station 1's error line does not name the status"
[ "$(endpoint value "$dir/during.prom" quorvel_station_state M7_Quorvel_1)" = 3.0 ] ||
  problem "/metrics during the outage: station 1's state is not 3"
[ "$(endpoint value "$dir/after.prom" quorvel_station_state M7_Quorvel_1)" = 1.0 ] ||
  problem "/metrics after the outage: station 1's state is not 1"
# The records moved, and the counters of each scrape are at least those of the one before.
[ "$(endpoint field "$dir/after.json" 1 records_to_controller)" -ge 1 ] ||
  problem "station 2 handed no record to its controller"
for pair in "before during" "during after" "after end"; do
  set -- $pair
  endpoint metrics "$dir/$1.prom" "$dir/$2.prom" || problem "/metrics $1 -> $2"
done
grep -q '^host: user-interface thread held' "$out" || problem "the stall did not happen"
finish "endpoint test passed" "$dir/steps.txt" "$dir/before.json" "$dir/during.json" "$dir/after.json"
