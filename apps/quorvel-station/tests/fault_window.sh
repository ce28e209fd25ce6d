#!/usr/bin/env bash
# A fault with an end, without a display: station 1's server outage from second 4 to second
# 7 sends it into the test step; once the outage has ended the station connects again and
# stays out of the test step. Station 2 (its own designation and controller) has no fault
# and never tests its connection.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

settings TimerNewConnection=0 TimerTestConnection=1 TimerTimeOut=1
headless --station 1:1:M7 --station 2:1:M8 --fault 1:outage:4-7 --after 12 ||
  problem "quorvel-station ended with status $?"

eins='^[0-9:]{8} M7_Quorvel_1 '
in_order "$out" 'station 1 fails in its outage and recovers after it' \
  '^sim: server outage on for M7_Quorvel_1$' \
  "${eins}lamp=dark-red komm=\"Testing the connection" \
  '^sim: server outage healed for M7_Quorvel_1$' \
  "${eins}lamp=green "
if [ "$fail" -eq 0 ]; then
  tail -n "+$((last + 1))" "$out" >"$dir/after.txt"
  expect "$dir/after.txt" "${eins}lamp=green " 'station 1 still green a second later'
  refuse "$dir/after.txt" "${eins}.*Testing the connection" 'station 1 back in the test step'
fi
expect "$out" '^[0-9:]{8} M8_Quorvel_2 lamp=green ' 'station 2 connected'
refuse "$out" '^[0-9:]{8} M8_Quorvel_2 .*Testing the connection' 'station 2 in the test step'
finish "fault window test passed: the station left the test step after its outage"
