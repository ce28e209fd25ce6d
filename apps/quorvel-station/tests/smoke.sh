#!/usr/bin/env bash
# Runs quorvel-station headless on the simulation for a few seconds with short waits and
# checks that order records travel both ways: server -> controller and controller -> server,
# in the program's output and in the station's log.
set -euo pipefail
station=${1:?usage: smoke.sh PATH/TO/quorvel-station}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

printf '[General]\r\nTimerNewConnection=0\r\nTimerTestConnection=2\r\nTimerTimeOut=1\r\nLogfileLevel=3\r\n' \
  >"$dir/OX_Quorvel.ini"

# No display: the program must pick the offscreen platform by itself.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$station" --dir "$dir" --viewer true --after 11 >"$dir/out.txt" 2>"$dir/err.txt" || {
  echo "quorvel-station failed:"; cat "$dir/out.txt" "$dir/err.txt"; exit 1; }

fail=0
expect() {  # expect FILE PATTERN WHAT
  if ! grep -qE -- "$2" "$1"; then
    echo "missing: $3 (pattern '$2' in $(basename "$1"))"
    fail=1
  fi
}
out="$dir/out.txt"
log="$dir/Quorvel-M7_1.log"
expect "$out" 'offscreen platform' 'the headless notice'
expect "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green ' 'station 1 connected (green lamp)'
expect "$out" '^[0-9:]{8} M7_Quorvel_2 lamp=' 'a status line of station 2'
expect "$out" 'controller of M7 took over order 1[0-9]{3}' 'a record server -> controller'
expect "$out" 'server received result of order [12][0-9]{3} on M7_Quorvel_1' 'a record controller -> server'
if [ -f "$log" ]; then
  expect "$log" 'DataKMXtoPLC' 'the server -> controller transfer in the log'
  expect "$log" 'DataPLCtoKMX Data' 'the controller -> server transfer in the log'
else
  echo "missing: the log $log"; fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- output"; cat "$out"; echo "--- errors"; cat "$dir/err.txt"
  [ -f "$log" ] && { echo "--- log"; cat "$log"; }
  exit 1
fi
echo "smoke test passed: records moved both ways"
