#!/usr/bin/env bash
# An order system that publishes faster than a real PLC takes records over: 20 records at
# 200/s, then 5 at 4/s, on a real mosquitto, to a pymodbus PLC scanned every 20 ms whose
# program takes a record over once it has stood 240 ms (at 4/s just before the next comes, so
# that the scanned counter is often a take-over behind) and is then busy for 600 ms. Every
# record published is either taken over by the PLC (its own log) or reported superseded by
# the station (its log, standard error, /status), never both and never neither.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
mosquitto=${2:?usage: $0 STATION MOSQUITTO MOSQUITTO_PUB}
pub=${3:?}
broker=
plc=
trap '[ -n "$broker" ] && kill -9 "$broker" 2>/dev/null; [ -n "$plc" ] && kill -9 "$plc" 2>/dev/null; rm -rf "$dir"' EXIT

start_mosquitto "$mosquitto" "allow_anonymous true" "set_tcp_nodelay true" || true
[ -n "$broker" ] || { echo "no mosquitto could be started"; exit 1; }

/usr/bin/python3 "$(dirname "$0")/order_plc.py" --log "$dir/taken.txt" --settle-ms 240 \
  --busy-ms 600 >"$dir/plc.txt" 2>&1 &
plc=$!
plc_port=$(named_port "$dir/plc.txt" "$plc")
[ -n "$plc_port" ] || { echo "the PLC did not come up"; cat "$dir/plc.txt"; exit 1; }
: >"$dir/taken.txt"

p=qs
item="M7_Quorvel_1\\Data_ToPlc"
zeros() { local n=$1 out=""; for _ in $(seq "$n"); do out="$out,0"; done; echo "$out"; }
"$pub" -p "$port" -q 1 -r -t "$p/status/M7_Quorvel_1" -m 1
"$pub" -p "$port" -q 1 -r -t "$p/item/M7_Quorvel_1\\Data_FromPlc" -m "{\"type\":\"i32\",\"values\":[0$(zeros 39)]}"
"$pub" -p "$port" -q 1 -r -t "$p/item/$item" -m "{\"type\":\"i32\",\"values\":[0,1000$(zeros 38)]}"
# A second station beside it, on the same broker and PLC, whose order system keeps to the
# hand-shake: nothing of the first one's reports may be put down to it.
"$pub" -p "$port" -q 1 -r -t "$p/status/M8_Quorvel_1" -m 1
"$pub" -p "$port" -q 1 -r -t "$p/item/M8_Quorvel_1\\Data_FromPlc" -m "{\"type\":\"i32\",\"values\":[0$(zeros 39)]}"
"$pub" -p "$port" -q 1 -r -t "$p/item/M8_Quorvel_1\\Data_ToPlc" -m "{\"type\":\"i32\",\"values\":[0$(zeros 39)]}"

"$station" --station 1:1:M7 --station 1:1:M8 --print-symbols >"$dir/symbols.ini"
settings TimerNewConnection=0 TimerTestConnection=1 TimerTimeOut=1 LogfileLevel=0
start_headless --station 1:1:M7 --station 1:1:M8 --server "mqtt://127.0.0.1:$port" --mqtt-prefix "$p" \
  --plc "modbus://127.0.0.1:$plc_port" --symbols "$dir/symbols.ini" --plc-scan 20 \
  --http 127.0.0.1:0 --after 120
http=$(http_port) || { problem "missing: the status endpoint's port"; finish ""; }
log="$dir/log.txt"  # the station's log without its CRs, made by lines()
lines() { tr -d '\r' <"$dir/Quorvel-M7_1.log" >"$log" 2>/dev/null || : >"$log"; }
# The first record taken over: the station is in its data step and the PLC's program runs.
for _ in $(seq 300); do grep -q '^taken 0,1000$' "$dir/taken.txt" && break; sleep 0.1; done
grep -q '^taken 0,1000$' "$dir/taken.txt" || { problem "the first record was never taken over"; finish "" "$dir/taken.txt"; }
sleep 0.7  # the PLC's program is busy after a take-over

# publish FIRST COUNT PER_SECOND: records with counters FIRST... (values 0 and 1: 0, counter),
# paced by one process, through one mosquitto_pub.
publish() {
  /usr/bin/python3 - "$@" <<'EOF' | "$pub" -p "$port" -q 1 -r -l -t "$p/item/$item"
import sys, time
first, count, rate = (int(a) for a in sys.argv[1:])
start = time.monotonic()
for i in range(count):
    time.sleep(max(0.0, start + i / rate - time.monotonic()))
    print('{"type":"i32","values":[0,%d,7%s]}' % (first + i, ",0" * 37), flush=True)
EOF
}

# status FIELD [N]: FIELD of the first station (or the N-th, from 0) in /status.
status() {
  curl -s "http://127.0.0.1:$http/status" | /usr/bin/python3 -c \
    'import json,sys; v=json.load(sys.stdin)["stations"][int(sys.argv[2])][sys.argv[1]]; print("" if v is None else v)' "$1" "${2:-0}"
}

# account WHAT FIRST COUNT: waits until each record FIRST... is taken over or reported, then
# checks that each is one of them and not both, that both happened, and what shows them.
account() {
  local what=$1 first=$2 count=$3 c taken superseded n_taken n_superseded i
  for i in $(seq 150); do
    lines
    n_taken=$(awk -v a="$first" -v b=$((first + count - 1)) -F'[ ,]' '$1 == "taken" && $3 >= a && $3 <= b' "$dir/taken.txt" | wc -l)
    n_superseded=$(grep -cE "the record with counter 0,($(seq -s'|' "$first" $((first + count - 1)))) on M7_Quorvel_1.Data_ToPlc was replaced" "$log" || true)
    [ $((n_taken + n_superseded)) -ge "$count" ] && [ "$n_taken" -ge 1 ] && grep -q "^taken 0,$((first + count - 1))$" "$dir/taken.txt" && break
    sleep 0.1
  done
  sleep 0.3  # a late report would be a false one: give it the time to come
  lines
  n_superseded=0
  for c in $(seq "$first" $((first + count - 1))); do
    taken=$(grep -c "^taken 0,$c$" "$dir/taken.txt" || true)
    superseded=$(grep -c "the record with counter 0,$c on M7_Quorvel_1.Data_ToPlc was replaced before the controller took it over" "$log" || true)
    [ "$taken" -le 1 ] || problem "$what: record $c taken over $taken times"
    [ "$superseded" -le 1 ] || problem "$what: record $c reported $superseded times in the log"
    if [ "$taken" = 1 ] && [ "$superseded" = 1 ]; then problem "$what: record $c taken over and reported superseded"; fi
    if [ "$taken" = 0 ] && [ "$superseded" = 0 ]; then problem "$what: record $c neither taken over nor reported"; fi
    if [ "$superseded" = 1 ]; then
      n_superseded=$((n_superseded + 1))
      grep -q "^E; .*; the record with counter 0,$c on M7_Quorvel_1.Data_ToPlc was replaced before the controller took it over; it gets the record with counter 0,[0-9]*$" "$log" ||
        problem "$what: record $c not as an E line of the log"
      expect "$err" "^report 1: the record with counter 0,$c on M7_Quorvel_1.Data_ToPlc was replaced before the controller took it over; it gets the record with counter 0,[0-9]+ \[quorvel-mqtt\] ###U:.*###quorvel-station\.superseded M7_Quorvel_1.Data_ToPlc$" \
        "$what: the failure report of record $c on standard error"
    fi
  done
  [ "$n_superseded" -ge 1 ] || problem "$what: no record superseded, nothing was tried"
  superseded_total=$((superseded_total + n_superseded))
  last=$(grep -o 'the record with counter 0,[0-9]* on M7_Quorvel_1.Data_ToPlc was replaced.*' "$log" | tail -n 1)
  # The endpoint's snapshot follows within a moment.
  for i in $(seq 30); do
    shown=$(status records_superseded)
    failure=$(status last_failure)
    [ "$shown" = "$superseded_total" ] && [ "$failure" = "$last" ] && break
    sleep 0.1
  done
  [ "$shown" = "$superseded_total" ] || problem "$what: /status shows $shown records superseded, not $superseded_total"
  [ "$failure" = "$last" ] || problem "$what: /status names '$failure' as the last failure, not '$last'"
  refuse "$log" "may have been replaced" "$what: a record whose fate was not told"
}

superseded_total=0
publish 2001 20 200
account "20 at 200/s" 2001 20
sleep 0.7
publish 3001 5 4
account "5 at 4/s" 3001 5
# The component's own error line stays its own: no fault of the station came.
[ -z "$(status error_line)" ] || problem "the error line shows '$(status error_line)'"
expect "$out" 'M7_Quorvel_1 lamp=green' 'the station green throughout'
# The station beside it: no report, no count, no line of the other's.
[ "$(status instance 1)" = M8_Quorvel_1 ] || problem "the second station is not the second in /status"
[ "$(status records_superseded 1)" = 0 ] || problem "the second station counts $(status records_superseded 1) records superseded"
[ -z "$(status last_failure 1)" ] || problem "the second station's last failure: $(status last_failure 1)"
refuse "$dir/Quorvel-M8_1.log" '^E; ' "an error line in the second station's log"
expect "$out" 'M8_Quorvel_1 lamp=green' 'the second station green'

kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "quorvel-station ended with status $?"
finish "every record taken over or reported superseded, at both speeds" "$dir/taken.txt" "$log"
