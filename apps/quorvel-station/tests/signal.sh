#!/usr/bin/env bash
# SIGTERM and SIGINT end a run cleanly at any time: exit status 0, and every control that
# exists is terminated, which the simulated controllers show as the status 0 the teardown
# writes.
#
# During start-up: the log of station 5 of 12 is a FIFO that no one reads yet, so the host is
# held inside the Init of station 5 when SIGTERM comes. Stations 1 to 5 are terminated, no
# station after the fifth is started.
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
stations=()
for k in $(seq 12); do stations+=(--station "$k:1:S$k"); done
fifo="$dir/Quorvel-S5_5.log"
mkfifo "$fifo"
start_headless "${stations[@]}"
for i in $(seq 200); do [ -f "$dir/Quorvel-S4_4.log" ] && break; sleep 0.1; done
[ -f "$dir/Quorvel-S4_4.log" ] || problem "missing: the log of station 4"
kill -TERM "$pid"
exec 3<>"$fifo"  # a reader: the Init of station 5 goes on
ended 'SIGTERM during start-up'
exec 3>&-
# The notice goes to standard error; standard output keeps the status and simulation lines.
expect "$err" '^quorvel-station: SIGTERM, terminating every station$' 'the notice of the signal'
refuse "$out" '^quorvel-station: SIGTERM' 'the notice among the status lines'
for k in $(seq 5); do
  expect "$out" "^sim: controller of S$k gets status 0\$" "station $k terminated after SIGTERM"
done
for k in $(seq 6 12); do
  [ ! -e "$dir/Quorvel-S${k}_$k.log" ] || problem "unexpected: station $k started after SIGTERM"
  refuse "$out" "controller of S$k " "a status of station $k"
done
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
