#!/usr/bin/env bash
# quorvel-station's PLC links as the operator and the monitor see them: a symbol file that
# lacks a station's variable ends the start; beside a silent PLC the start is quick and the
# link is shown down; a PLC that stops is seen down within 2 s on /metrics and /readyz; an
# exception answer is named in /status.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
plc_program=${2:?usage: $0 PATH/TO/quorvel-station PATH/TO/quorvel_test_plc}
plc_pids=()
trap 'for p in "${plc_pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT

# start_plc NAME ARG...: a test PLC, its port in $port.
start_plc() {
  local name=$1
  shift
  "$plc_program" "$@" >"$dir/$name.txt" &
  plc_pids+=($!)
  plc_pid=$!
  disown "$plc_pid"
  port=$(named_port "$dir/$name.txt" "$plc_pid")
  [ -n "$port" ] || { echo "the test PLC $name did not come up"; exit 1; }
}

"$station" --station 1:1:M7 --print-symbols --symbols-base 1000 >"$dir/symbols.ini"
status_var='Ch1.M7_T_qvl<.mM7_qvl_zustand>'
datavs='Ch1.M7_T_qvl<.mM7_qvl_datavs>'

# --- the symbol file checked before the first station starts -------------------------------
start_plc plain
sed '/^\[Ch1\.M7_T_qvl<\.mM7_qvl_datavs>\]$/,$d' "$dir/symbols.ini" >"$dir/lacking.ini"
: >"$dir/empty.ini"
printf '\177ELF\002\001\000\000[V]\naddress=1\ntype=int16\n' >"$dir/binary.ini"
for file in lacking empty binary; do
  rc=0
  "$station" --dir "$dir" --station 1:1:M7 --plc "modbus://127.0.0.1:$port" \
    --symbols "$dir/$file.ini" >"$out" 2>"$err" || rc=$?
  [ "$rc" = 2 ] || problem "a $file symbol file: exit status $rc, not 2"
done
"$station" --dir "$dir" --station 1:1:M7 --plc "modbus://127.0.0.1:$port" \
  --symbols "$dir/lacking.ini" >"$out" 2>"$err" || true
expect "$err" "symbol file $dir/lacking.ini lacks Ch1\.M7_T_qvl<\.mM7_qvl_datavs>" \
  'the missing variable named'

settings TimerNewConnection=0 TimerTestConnection=2 TimerTimeOut=1

# --- beside a silent PLC: READY=1 within 5 s, the link shown down -----------------------------
start_plc silent --silent
silent_port=$port
sock="$dir/notify.sock"
endpoint notify "$sock" 15 >"$dir/notify.txt" &
listener=$!
wait_socket "$sock" "$listener" || problem "the notification listener did not come up"
mark_start
NOTIFY_SOCKET=$sock start_headless --station 1:1:M7 --station 2:1:M7 --after 60 \
  --plc "modbus://127.0.0.1:$silent_port" --symbols "$dir/symbols.ini" --plc-timeout 1000
ready_ms=
for _ in $(seq 120); do
  if grep -q '^READY=1$' "$dir/notify.txt"; then ready_ms=$(( ($(date +%s%N) - start) / 1000000 )); break; fi
  sleep 0.05
done
# The run lasts until the link is shown down on both channels, then SIGTERM ends it.
wait_for "$out" 'M7_Quorvel_1 lamp=.* controller="down since ' || true
wait_for "$err" "^quorvel-station: PLC 127\.0\.0\.1:$silent_port is down: " || true
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "quorvel-station beside a silent PLC ended with status $?"
wait "$listener" || true
[ -n "$ready_ms" ] || problem "no READY=1 beside a silent PLC"
[ -n "$ready_ms" ] && [ "$ready_ms" -le 5000 ] || problem "READY=1 after $ready_ms ms, not within 5 s"
expect "$out" "M7_Quorvel_1 lamp=.* controller=\"down since [0-9:]{8}: PLC 127\.0\.0\.1:$silent_port: .*no answer within 1000 ms\"" \
  'the silent PLC down on the headless line'
expect "$err" "^quorvel-station: PLC 127\.0\.0\.1:$silent_port is down: .*no answer within 1000 ms$" \
  'the silent PLC down on standard error'

# --- a PLC that stops: down on /metrics and /readyz within 2 s --------------------------------
start_plc stopping
stopping_pid=$plc_pid
start_headless --station 1:1:M7 --after 60 --http 127.0.0.1:0 \
  --plc "modbus://127.0.0.1:$port" --symbols "$dir/symbols.ini" --plc-timeout 500 --plc-scan 50
http=$(http_port) || { problem "no endpoint"; finish ""; }
base="http://127.0.0.1:$http"
ready=
for _ in $(seq 300); do
  [ "$(endpoint get "$base/readyz" "$dir/readyz.txt")" = 200 ] && { ready=1; break; }
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || problem "/readyz never 200 with the PLC up: $(cat "$dir/readyz.txt")"
endpoint get "$base/metrics" "$dir/metrics.txt" >/dev/null
[ "$(endpoint value "$dir/metrics.txt" quorvel_controller_up M7_Quorvel_1)" = 1.0 ] ||
  problem "quorvel_controller_up is not 1 with the PLC up"
expect "$dir/metrics.txt" "^quorvel_controller_scan_seconds_count\{plc=\"127\.0\.0\.1:$port\"\} [1-9]" \
  'the scans counted per PLC'
kill -9 "$stopping_pid"
mark_start
down=
while [ "$(( ($(date +%s%N) - start) / 1000000 ))" -le 2000 ]; do
  endpoint get "$base/metrics" "$dir/metrics.txt" >/dev/null
  if [ "$(endpoint value "$dir/metrics.txt" quorvel_controller_up M7_Quorvel_1)" = 0.0 ]; then
    down=1
    break
  fi
  sleep 0.1
done
[ -n "$down" ] || problem "quorvel_controller_up not 0 within 2 s of the PLC's end"
[ "$(endpoint get "$base/readyz" "$dir/readyz.txt")" = 503 ] || problem "/readyz not 503 with the PLC down: $(cat "$dir/readyz.txt")"
expect "$dir/readyz.txt" 'M7_Quorvel_1: its controller 127\.0\.0\.1:[0-9]+ is down' 'why /readyz is 503'
code=$(endpoint get "$base/status" "$dir/status.json")
[ "$code" = 200 ] ||
  problem "/status answered '$code' with the PLC down: $(head -c 300 "$dir/status.json")"
expect_field() {  # KEY PATTERN WHAT (a body that is no /status of a station fails the check)
  endpoint field "$dir/status.json" 0 "$1" >"$dir/field.txt" 2>&1 || true
  expect "$dir/field.txt" "$2" "$3"
}
expect_field controller "'up': False" 'the controller down in /status'
expect_field controller "'since': '20[0-9-]+T[0-9:.]+Z'" 'since when, in /status'
wait_for "$err" "^quorvel-station: PLC 127\.0\.0\.1:$port is down: " || true
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "quorvel-station ended with status $?"
expect "$err" "^quorvel-station: PLC 127\.0\.0\.1:$port is down: PLC 127\.0\.0\.1:$port: " \
  'the stopped PLC down on standard error'
[ "$(grep -c "PLC 127\.0\.0\.1:$port is down" "$err")" = 1 ] || problem 'the outage told more than once'

# --- an exception answer named in /status -----------------------------------------------------
start_plc short --registers 2000
sed "/^\[Ch1\.M7_T_qvl<\.mM7_qvl_zustand>\]$/,/^address/s/^address = 1000$/address = 5000/" \
  "$dir/symbols.ini" >"$dir/outside.ini"
start_headless --station 1:1:M7 --after 300 --http 127.0.0.1:0 \
  --plc "modbus://127.0.0.1:$port" --symbols "$dir/outside.ini" --plc-timeout 500
http=$(http_port) || { problem "no endpoint"; finish ""; }
# /status is read until the failure is named there (or 60 s passed, counted by the clock: under
# load each read takes its time), then SIGTERM ends the run. The answers are kept, so that a
# failure shows what /status said.
mark_start
named=
: >"$dir/answers.txt"
while [ "$(( ($(date +%s%N) - start) / 1000000 ))" -le 60000 ] && kill -0 "$pid" 2>/dev/null; do
  code=$(endpoint get "http://127.0.0.1:$http/status" "$dir/status.json") || true
  printf '%s %s\n' "$(date +%T.%N)" "$code" >>"$dir/answers.txt"
  if endpoint field "$dir/status.json" 0 controller 2>/dev/null | grep -q 'exception 2'; then
    named=1
    break
  fi
  sleep 0.1
done
if [ -z "$named" ]; then
  problem "http://127.0.0.1:$http/status did not name the exception within 60 s; $(wc -l <"$dir/answers.txt") answers, the last ones: $(tail -n 3 "$dir/answers.txt" | tr '\n' ' '); the last body: $(head -c 800 "$dir/status.json")"
fi
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "quorvel-station ended with status $?"
expect_field last_failure \
  "^PLC 127\.0\.0\.1:$port: (reading|writing) Ch1\.M7_T_qvl<\.mM7_qvl_zustand> \(unit 1, register 5000\): Illegal data address \(exception 2\)$" \
  'the exception in the last failure'
expect_field controller "Illegal data address \(exception 2\)" "the exception as the link's last error"
finish "plc link test passed: READY=1 after $ready_ms ms beside a silent PLC"
