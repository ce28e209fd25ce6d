#!/usr/bin/env bash
# The example acl_file of SECURITY.md on a real mosquitto: a station host logged in as
# `line1` does its work with exactly the topics the file gives it (its station connects, the
# record comes to its controller, the result goes back, its liveness shows), while the host
# `line2` can neither set line1's station status nor write its result, and the order system
# reads what line1 writes.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
mosquitto=${2:?usage: $0 STATION MOSQUITTO MOSQUITTO_PUB MOSQUITTO_SUB MOSQUITTO_PASSWD}
pub=${3:?} sub=${4:?} passwd=${5:?}
broker=
trap '[ -n "$broker" ] && kill -9 "$broker" 2>/dev/null; rm -rf "$dir"' EXIT

# The acl_file as SECURITY.md shows it: its first code block.
sed -n '/^```$/,/^```$/p' "$(dirname "$0")/../../../SECURITY.md" | sed '1d;$d' >"$dir/acl"
grep -q '^user line1$' "$dir/acl" || { echo "no acl_file example in SECURITY.md"; exit 1; }
for u in line1 line2 orders; do
  "$passwd" -b $([ -f "$dir/passwd" ] || echo -c) "$dir/passwd" "$u" "pw-$u"
done
start_mosquitto "$mosquitto" "allow_anonymous false" "password_file $dir/passwd" \
  "acl_file $dir/acl" || true
[ -n "$broker" ] || { echo "no mosquitto could be started"; exit 1; }

as() { local u=$1; shift; "$@" -p "$port" -u "$u" -P "pw-$u"; }
item='quorvel/item/M7_Quorvel_1\'
zeros() { local n=$1 out=""; for _ in $(seq "$n"); do out="$out,0"; done; echo "$out"; }
# The other host tries first: a bad status and a forged result, both retained.
as line2 "$pub" -q 1 -r -t quorvel/status/M7_Quorvel_1 -m 2
as line2 "$pub" -q 1 -r -t "${item}Data_FromPlc" -m '{"type":"i32","values":[0,666]}'
as orders "$pub" -q 1 -r -t quorvel/status/M7_Quorvel_1 -m 1
as orders "$pub" -q 1 -r -t "${item}Data_FromPlc" -m "{\"type\":\"i32\",\"values\":[0$(zeros 39)]}"
as orders "$pub" -q 1 -r -t "${item}Data_ToPlc" -m "{\"type\":\"i32\",\"values\":[0,1001,7,101$(zeros 36)]}"
# The forged ones again, now that the real ones stand.
as line2 "$pub" -q 1 -r -t quorvel/status/M7_Quorvel_1 -m 2
as line2 "$pub" -q 1 -r -t "${item}Data_FromPlc" -m '{"type":"i32","values":[0,666]}'

printf 'pw-line1\n' >"$dir/password"
chmod 600 "$dir/password"
settings TimerNewConnection=0 TimerTestConnection=1 TimerTimeOut=1
start_headless --station 1:1:M7 --host-id line1 --server "mqtt://line1@127.0.0.1:$port" \
  --mqtt-password-file "$dir/password" --after 8
result=""
for _ in $(seq 70); do
  result=$(as orders "$sub" -C 1 -W 1 -t "${item}Data_FromPlc" 2>/dev/null || true)
  case "$result" in *'"values":[0,1001,'*) break ;; esac
  sleep 0.1
done
live=$(as orders "$sub" -C 1 -W 1 -t quorvel/station/M7_Quorvel_1/online 2>/dev/null || true)
wait "$pid" || problem "quorvel-station ended with a failure"
status=$(as orders "$sub" -C 1 -W 1 -t quorvel/item/# -t quorvel/station/# 2>/dev/null | head -1 || true)

expect "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green ' 'the station connected with its status 1 (green lamp)'
expect "$out" 'controller of M7 took over order 1001$' 'the record server -> controller'
case "$result" in
  '{"type":"i32","values":[0,1001,1,1,'*) ;;
  *) problem "missing: line1's result on the broker (got '$result')" ;;
esac
[ "$live" = "1 line1" ] || problem "the station was not live on the broker (got '$live')"
refuse "$out" 'lamp=(red|dark-red|yellow)' 'the status 2 of line2 taken'
[ -n "$status" ] || problem 'the order system reads nothing under quorvel/item/# and quorvel/station/#'
finish "acl test passed: the example acl_file gives a host its topics and no other host's" \
  "$dir/mosquitto.log"
