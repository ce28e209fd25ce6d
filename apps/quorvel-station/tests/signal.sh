#!/usr/bin/env bash
# SIGTERM and SIGINT end a run cleanly at any time: exit status 0, and every control that
# exists is terminated, which the simulated controllers show as the status 0 the teardown
# writes.
#
# During start-up: 20 000 stations (1000 of each of 20 designations, one controller per
# designation); SIGTERM comes once the log of the 100th exists, while the others are still
# being started. Every station started (its log exists) is terminated, none is started after
# the signal.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# ended WHAT: waits up to 20 s for the run to end; its exit status in $rc.
ended() {
  local i
  for i in $(seq 200); do kill -0 "$pid" 2>/dev/null && sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    problem "$1: quorvel-station still runs 20 s after the signal"
    kill -KILL "$pid"
  fi
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || problem "$1: exit status $rc, expected 0"
}

settings TimerNewConnection=0
n=20000
awk 'BEGIN { for (d = 1; d <= 20; d++) for (k = 1; k <= 1000; k++) print k ":1:S" d }' \
  >"$dir/stations"
start_headless --stations "$dir/stations"
for i in $(seq 200); do [ -f "$dir/Quorvel-S1_100.log" ] && break; sleep 0.05; done
[ -f "$dir/Quorvel-S1_100.log" ] || problem "missing: the log of station 100"
kill -TERM "$pid"
ended 'SIGTERM during start-up'
started=$(find "$dir" -name 'Quorvel-S*.log' | wc -l)
# The notice goes to standard error; standard output keeps the status and simulation lines.
expect "$err" '^quorvel-station: SIGTERM, terminating every station$' 'the notice of the signal'
refuse "$out" '^quorvel-station: SIGTERM' 'the notice among the status lines'
terminated=$(grep -cE '^sim: controller of S[0-9]+ gets status 0$' "$out" || true)
[ "$started" -lt "$n" ] || problem "all $n stations were started, SIGTERM did not stop the start"
[ "$terminated" -eq "$started" ] ||
  problem "$terminated stations terminated after SIGTERM, $started started"
[ ! -e "$dir/Quorvel-S20_1000.log" ] || problem "unexpected: the last station started after SIGTERM"
finish ""

# While running: SIGINT once the stations are connected; the two default stations share
# the controller of M7.
rm -f "$dir"/*.log
start_headless
for i in $(seq 200); do grep -q ' M7_Quorvel_2 lamp=green' "$out" && break; sleep 0.1; done
expect "$out" ' M7_Quorvel_2 lamp=green' 'station 2 connected'
kill -INT "$pid"
ended 'SIGINT while running'
expect "$err" '^quorvel-station: SIGINT, terminating every station$' 'the notice of the signal'
in_order "$out" 'both stations terminated after SIGINT' \
  '^sim: controller of M7 gets status 0$' '^sim: controller of M7 gets status 0$'
finish "signal test passed: SIGTERM during start-up and SIGINT while running end cleanly"
