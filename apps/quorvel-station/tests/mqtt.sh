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
start_headless --station 1:1:M7 --server "mqtt://127.0.0.1:$port" --mqtt-prefix "$p" \
  --host-id rack-7 --http 127.0.0.1:0 --after 60
first=$pid

result=""
for _ in $(seq 70); do
  result=$("$sub" -p "$port" -C 1 -W 1 -t "${item}Data_FromPlc" 2>/dev/null || true)
  case "$result" in *'"values":[0,1001,'*) break ;; esac
  sleep 0.1
done
http=$(http_port) || problem "missing: the status endpoint's port"

# A second host with the same station finds it held by the live first one: it does not start
# it and says which host holds it; with no station left it ends with status 2.
mkdir -p "$dir/second"
cp "$dir/OX_Quorvel.ini" "$dir/second/"
# It runs until its other station has printed a line, then SIGTERM ends it.
env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  "$station" --dir "$dir/second" --viewer true --station 1:1:M7 --station 2:1:M7 \
  --server "mqtt://127.0.0.1:$port" --mqtt-prefix "$p" --host-id rack-8 --after 60 \
  >"$dir/second.out" 2>"$dir/second.err" &
pid=$!
wait_for "$dir/second.out" ' M7_Quorvel_2 lamp=' || true
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
pid=$first
second=$(cat "$dir/second.err")
[ "$status" = 0 ] || problem "the second host ended with status $status"
case "$second" in
  *"station M7_Quorvel_1 is held by host rack-7, which is live; it is not started here"*) ;;
  *) problem "the second host did not refuse the station held by rack-7: $second" ;;
esac
refuse "$dir/second.out" ' M7_Quorvel_1 lamp=' 'a status line of the refused station'
expect "$dir/second.out" ' M7_Quorvel_2 lamp=' 'the second host running its other station'
status=0
env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  "$station" --dir "$dir/second" --viewer true --station 1:1:M7 --server "mqtt://127.0.0.1:$port" \
  --mqtt-prefix "$p" --host-id rack-8 --after 2 >/dev/null 2>"$dir/third.err" || status=$?
[ "$status" = 2 ] || problem "a host whose every station is held ended with status $status, not 2"
expect "$dir/third.err" 'every station is held by another live host; none is started' \
  'the reason of the refused start'

# A malformed record: the error line names the transfer, /status the cause.
"$pub" -p "$port" -q 1 -r -t "${item}Data_ToPlc" -m '{"type":"i32","values":[0,'
failure=""
for _ in $(seq 50); do
  failure=$(curl -s "http://127.0.0.1:$http/status" | /usr/bin/python3 -c \
    'import json,sys; print(json.load(sys.stdin)["stations"][0]["last_failure"] or "")' || true)
  case "$failure" in *"no JSON"*) break ;; esac
  sleep 0.1
done
case "$failure" in
  *"Data_ToPlc on broker 127.0.0.1:$port: the payload is no JSON (syntax error at byte 27"*) ;;
  *) problem "missing: the malformed record's cause in /status (got '$failure')" ;;
esac
live=$("$sub" -p "$port" -C 1 -W 1 -t "$p/station/M7_Quorvel_1/online" 2>/dev/null || true)
claim=$("$sub" -p "$port" -C 1 -W 1 -t "$p/station/M7_Quorvel_1/host" 2>/dev/null || true)
host=$("$sub" -p "$port" -C 1 -W 1 -t "$p/host/rack-7/online" 2>/dev/null || true)
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "quorvel-station ended with a failure"
ended=$("$sub" -p "$port" -C 1 -W 1 -t "$p/station/M7_Quorvel_1/online" 2>/dev/null || true)

expect "$err" "^quorvel-station: server mqtt://127.0.0.1:$port, prefix $p, host id rack-7\$" \
  'the start line naming the broker, on standard error'
refuse "$out" '^quorvel-station: server' 'the start line among the status lines'
expect "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green ' 'the station connected (green lamp)'
expect "$out" 'controller of M7 took over order 1001$' 'the record server -> controller'
expect "$out" 'controller of M7 reports result of order 1001' 'the controller reporting its result'
refuse "$out" 'server offers order' 'the simulated server offering records'
case "$result" in
  '{"type":"i32","values":[0,1001,1,1,'*) ;;
  *) problem "missing: the result on the broker (got '$result')" ;;
esac
[ "$live" = "1 rack-7" ] || problem "the station was not live on the broker while it ran (got '$live')"
[ "$claim" = rack-7 ] || problem "the station did not claim its instance for rack-7 (got '$claim')"
[ "$host" = "1 rack-7" ] || problem "the host was not live under its host id (got '$host')"
[ "$ended" = "0 rack-7" ] || problem "the station did not end its presence (got '$ended')"
finish "mqtt test passed: records moved both ways over mosquitto" "$dir/mosquitto.log"
