#!/usr/bin/env bash
# Runs quorvel-station headless on the simulation for a few seconds with short waits and
# checks that order records travel both ways: server -> controller and controller -> server,
# in the program's output and in the station's log.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

settings TimerNewConnection=0 TimerTestConnection=2 TimerTimeOut=1 LogfileLevel=3
headless --after 11 || { echo "quorvel-station failed:"; cat "$out" "$err"; exit 1; }

log="$dir/Quorvel-M7_1.log"
# Standard output is the run's record; the notices are on standard error.
expect "$err" '^quorvel-station: no display, running on the offscreen platform' 'the headless notice'
expect "$err" "^quorvel-station: component folder $dir\$" 'the component folder'
refuse "$out" '^quorvel-station: ' 'a notice on standard output'
if grep -vqE '^([0-9:]{8} M7_Quorvel_[12] lamp=|sim: )' "$out"; then
  problem "unexpected: a line on standard output that is neither a status line nor the simulation's"
fi
expect "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green ' 'station 1 connected (green lamp)'
expect "$out" '^[0-9:]{8} M7_Quorvel_2 lamp=' 'a status line of station 2'
expect "$out" 'controller of M7 took over order 1[0-9]{3}' 'a record server -> controller'
expect "$out" 'server received result of order [12][0-9]{3} on M7_Quorvel_1' 'a record controller -> server'
if [ -f "$log" ]; then
  expect "$log" 'DataKMXtoPLC' 'the server -> controller transfer in the log'
  expect "$log" 'DataPLCtoKMX Data' 'the controller -> server transfer in the log'
else
  problem "missing: the log $log"
fi
finish "smoke test passed: records moved both ways" "$log"
