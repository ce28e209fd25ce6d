#!/usr/bin/env bash
# quorvel-station headless on a real mosquitto with a simulated controller: the order system
# (mosquitto_pub, mosquitto_sub) offers a record, the controller takes it over, and its result
# comes back on the broker; the station is live on the broker while it runs.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
mosquitto=${2:?usage: $0 STATION MOSQUITTO MOSQUITTO_PUB MOSQUITTO_SUB}
pub=${3:?}
sub=${4:?}
broker=
trap '[ -n "$broker" ] && kill -9 "$broker" 2>/dev/null; rm -rf "$dir"' EXIT

start_mosquitto "$mosquitto" "allow_anonymous true" "set_tcp_nodelay true" || true
[ -n "$broker" ] || { echo "no mosquitto could be started"; exit 1; }

p=qs
item="$p/item/M7_Quorvel_1\\"
zeros() { local n=$1 out=""; for _ in $(seq "$n"); do out="$out,0"; done; echo "$out"; }
"$pub" -p "$port" -q 1 -r -t "$p/status/M7_Quorvel_1" -m 1
"$pub" -p "$port" -q 1 -r -t "${item}Data_FromPlc" -m "{\"type\":\"i32\",\"values\":[0$(zeros 39)]}"
"$pub" -p "$port" -q 1 -r -t "${item}Data_ToPlc" -m "{\"type\":\"i32\",\"values\":[0,1001,7,101$(zeros 36)]}"

settings TimerNewConnection=0 TimerTestConnection=1 TimerTimeOut=1 LogfileLevel=2
start_headless --station 1:1:M7 --server "mqtt://127.0.0.1:$port" --mqtt-prefix "$p" --after 8

result=""
for _ in $(seq 70); do
  result=$("$sub" -p "$port" -C 1 -W 1 -t "${item}Data_FromPlc" 2>/dev/null || true)
  case "$result" in *'"values":[0,1001,'*) break ;; esac
  sleep 0.1
done
live=$("$sub" -p "$port" -C 1 -W 1 -t "$p/station/M7_Quorvel_1/online" 2>/dev/null || true)
wait "$pid" || problem "quorvel-station ended with a failure"
ended=$("$sub" -p "$port" -C 1 -W 1 -t "$p/station/M7_Quorvel_1/online" 2>/dev/null || true)

expect "$out" "^quorvel-station: server mqtt://127.0.0.1:$port, prefix $p\$" 'the start line naming the broker'
expect "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green ' 'the station connected (green lamp)'
expect "$out" 'controller of M7 took over order 1001$' 'the record server -> controller'
expect "$out" 'controller of M7 reports result of order 1001' 'the controller reporting its result'
refuse "$out" 'server offers order' 'the simulated server offering records'
case "$result" in
  '{"type":"i32","values":[0,1001,1,1,'*) ;;
  *) problem "missing: the result on the broker (got '$result')" ;;
esac
[ "$live" = 1 ] || problem "the station was not live on the broker while it ran (got '$live')"
[ "$ended" = 0 ] || problem "the station did not end its presence (got '$ended')"
finish "mqtt test passed: records moved both ways over mosquitto" "$dir/mosquitto.log"
