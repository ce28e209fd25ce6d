#!/usr/bin/env bash
# Runs quorvel-station headless with the libmodbus test PLC as the stations' controller: the
# symbol file comes from --print-symbols, and the PLC's registers, read by pymodbus, show the
# status code and the records the simulated server offered.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
plc_program=${2:?usage: $0 PATH/TO/quorvel-station PATH/TO/quorvel_test_plc}

"$plc_program" >"$dir/plc.txt" &
plc_pid=$!
disown "$plc_pid"
trap 'kill -9 $plc_pid 2>/dev/null || true; rm -rf "$dir"' EXIT
port=$(named_port "$dir/plc.txt" "$plc_pid")
[ -n "$port" ] || { echo "the test PLC did not come up"; exit 1; }

# registers ADDRESS COUNT: the PLC's holding registers, blank-separated.
registers() {
  /usr/bin/python3 - "$port" "$1" "$2" <<'PY'
import sys
from pymodbus.client import ModbusTcpClient
client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]))
client.connect()
print(*client.read_holding_registers(int(sys.argv[2]), int(sys.argv[3]), slave=1).registers)
client.close()
PY
}

"$station" --print-symbols --symbols-base 1000 >"$dir/symbols.ini"
expect "$dir/symbols.ini" '^\[Ch1\.M7_T_qvl<\.mM7_qvl_zustand>\]$' 'the status variable in the symbol file'
expect "$dir/symbols.ini" '^address = 1010$' 'the record array at 1010'
# A designation on a PLC of its own: its sections name it, its blocks start at the base there.
"$station" --station 1:1:M7 --station 1:1:M8 --station 1:1:M9 --print-symbols --symbols-base 10 \
  --symbols-plc "M8=modbus://127.0.0.1:$port" >"$dir/plcs.ini"
[ "$(grep -c "^plc = modbus://127.0.0.1:$port\$" "$dir/plcs.ini")" = 5 ] ||
  problem "not the five sections of M8 on its PLC: $(cat "$dir/plcs.ini")"
grep -A3 -F '[Ch1.M8_T_qvl<.mM8_qvl_zustand>]' "$dir/plcs.ini" | grep -q '^address = 10$' ||
  problem "M8's block does not start at register 10 of its PLC"
grep -A2 -F '[Ch1.M9_T_qvl<.mM9_qvl_zustand>]' "$dir/plcs.ini" | grep -q '^address = 210$' ||
  problem "M9's block is not the second of the default PLC"
status=0
"$station" --station 1:1:M7 --print-symbols --symbols-plc "M8=modbus://h" >"$out" 2>"$err" || status=$?
[ "$status" = 2 ] || problem "--symbols-plc for a designation no station has: exit $status, not 2"
expect "$err" 'no station has designation M8' 'the designation without a station named'

# Mistakes end the run before any station starts.
for bad in "modbus://127.0.0.1:$port --symbols $dir/none.ini" "tcp://127.0.0.1 --symbols $dir/symbols.ini"; do
  # shellcheck disable=SC2086
  if "$station" --dir "$dir" --plc $bad >"$out" 2>"$err"; then
    problem "quorvel-station ran with --plc $bad"
  fi
done
expect "$err" 'PLC address "tcp://127.0.0.1": it does not start with modbus://' 'the refused address'

settings TimerNewConnection=0 TimerTestConnection=2 TimerTimeOut=1 LogfileLevel=3
# The run lasts until both stations are connected and the PLC holds the running status and a
# record (under load that takes longer than on an idle machine), then SIGTERM ends it.
start_headless --after 120 --plc "modbus://127.0.0.1:$port" --symbols "$dir/symbols.ini" \
  --plc-timeout 500
wait_for "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green ' 60 || true
wait_for "$out" '^[0-9:]{8} M7_Quorvel_2 lamp=green ' 60 || true
# record_counter: the counter of the record in registers 1010-1013 (elements 0 and 1, each an
# int32 of two registers, high word first).
record_counter() {
  echo $(( (${record[0]:-0} * 65536 + ${record[1]:-0}) * 65536 + ${record[2]:-0} * 65536 + ${record[3]:-0} ))
}
for _ in $(seq 60); do
  read -r -a status <<<"$(registers 1000 1)"
  read -r -a record <<<"$(registers 1010 4)"
  counter=$(record_counter)
  [ "${status[0]:-}" = 3 ] && [ "$counter" -gt 1000 ] && [ "$counter" -lt 3000 ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || { echo "quorvel-station failed:"; cat "$out" "$err"; exit 1; }

expect "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green ' 'station 1 connected (green lamp)'
expect "$out" '^[0-9:]{8} M7_Quorvel_2 lamp=green ' 'station 2 connected (green lamp)'
refuse "$err" 'quorvel-modbus' 'a failure of the Modbus access'
[ "${status[0]:-}" = 3 ] || problem "status register 1000 held ${status[*]} while running, not 3"
# A record of station 1 or 2: counter N*1000+k.
if [ "$counter" -le 1000 ] || [ "$counter" -ge 3000 ]; then
  problem "registers 1010-1013 hold ${record[*]}, no record of station 1 or 2"
fi
read -r -a ende <<<"$(registers 1000 1)"
[ "${ende[0]:-}" = 0 ] || problem "status register 1000 holds ${ende[*]} after the teardown, not 0"
finish "plc test passed: status $status, record $counter in the PLC" "$dir/Quorvel-M7_1.log"
