#!/usr/bin/env bash
# SIGHUP with the libmodbus test PLC as the stations' controller: a station of a designation
# the run started with joins; one of a new designation (whose variables the PLC's links do not
# scan) or one the symbol file lacks is refused with the station list's line, and the stations
# run on.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
plc_program=${2:?usage: $0 PATH/TO/quorvel-station PATH/TO/quorvel_test_plc}

pid=
"$plc_program" >"$dir/plc.txt" &
plc_pid=$!
disown "$plc_pid"
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  kill -9 "$plc_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
port=$(named_port "$dir/plc.txt" "$plc_pid")
[ -n "$port" ] || { echo "the test PLC did not come up"; exit 1; }

# The symbol file places M7's and M8's variables, not M9's.
"$station" --print-symbols --station 1:1:M7 --station 1:1:M8 >"$dir/symbols.ini"
list="$dir/stations"
echo 1:1:M7 >"$list"
settings TimerNewConnection=0 TimerTestConnection=2 TimerTimeOut=1
start_headless --stations "$list" --plc "modbus://127.0.0.1:$port" --symbols "$dir/symbols.ini" \
  --after 50
wait_for "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green ' || problem "M7 not connected before SIGHUP"

refused() {  # refused WHY: SIGHUP with the list as it stands is refused for WHY
  local before
  before=$(grep -c 'reload refused' "$err" || true)
  kill -HUP "$pid" 2>/dev/null || problem "the run ended before SIGHUP"
  wait_for "$err" "reload refused, the stations run on as they were: $1" ||
    problem "missing: the refusal '$1'"
  [ "$(grep -c 'reload refused' "$err")" = $((before + 1)) ] || problem "not one refusal for '$1'"
}
printf '1:1:M7\n1:1:M8\n' >"$list"
refused "--stations $list line 2: the PLC's links scan only the variables of the designations started with; designation M8 needs a restart"
printf '1:1:M7\n2:1:M9\n' >"$list"
refused "symbol file $dir/symbols.ini lacks "
refuse "$err" 'reload: .* added' 'a refused reload that changed the stations'

printf '1:1:M7\n2:1:M7\n' >"$list"
kill -HUP "$pid" 2>/dev/null || problem "the run ended before SIGHUP"
wait_for "$err" '^quorvel-station: reload: 1 station added \(M7_Quorvel_2\), 0 removed, 1 unchanged$' ||
  problem "missing: the reload adding M7's second station"
wait_for "$out" '^[0-9:]{8} M7_Quorvel_2 lamp=green .* controller=up' ||
  problem "the station added on the PLC did not connect"
refuse "$out" 'M[89]_Quorvel' 'a station of a refused list'

kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || problem "the run ended with status $status after SIGTERM"
finish "reload test on a PLC passed: its designations' stations join, others are refused"
