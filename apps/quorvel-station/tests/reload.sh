#!/usr/bin/env bash
# SIGHUP reads the configuration file's station list again, on a real mosquitto: the station
# added connects, the one removed is torn down as at exit (status 0 to its controller, its
# presence ended), the ones that stay keep their session and their logs byte for byte. A file
# that does not read, or a list that is refused, leaves every station running, with a warning
# that names the file and the line; a changed option that cannot change is named and kept.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
mosquitto=${2:?usage: $0 STATION MOSQUITTO MOSQUITTO_PUB MOSQUITTO_SUB}
pub=${3:?}
sub=${4:?}
broker=
pid=
listener=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; fi
  if [ -n "$broker" ]; then kill -9 "$broker" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

start_mosquitto "$mosquitto" "allow_anonymous true" "set_tcp_nodelay true" "log_type all" || true
[ -n "$broker" ] || { echo "no mosquitto could be started"; exit 1; }

p=qr
zeros() { local n=$1 out=""; for _ in $(seq "$n"); do out="$out,0"; done; echo "$out"; }
for mb in M1 M2 M3 M4; do
  instance="${mb}_Quorvel_1"
  "$pub" -p "$port" -q 1 -r -t "$p/status/$instance" -m 1
  for item in Data_FromPlc Data_ToPlc; do
    "$pub" -p "$port" -q 1 -r -t "$p/item/$instance\\$item" -m "{\"type\":\"i32\",\"values\":[0$(zeros 39)]}"
  done
done

settings TimerNewConnection=0 TimerTestConnection=1 TimerTimeOut=1 LogfileLevel=2
conf="$dir/quorvel-station.conf"
# write_conf STATION...: the configuration with these stations, one line each.
write_conf() {
  { echo "# the stations of the reload test"
    echo "server = mqtt://127.0.0.1:$port"
    echo "mqtt-prefix = $p"
    echo "host-id = rack-9"
    echo "http = 127.0.0.1:0"
    echo "headless = yes"
    echo "status-lines = every-second"
    echo "after = 55"
    printf 'station = %s\n' "$@"; } >"$conf"
}
write_conf 1:1:M1 1:1:M2 1:1:M3

sock="$dir/notify.sock"
endpoint notify "$sock" 58 >"$dir/notify.txt" &
listener=$!
wait_socket "$sock" "$listener" || problem "the notification listener did not come up"
NOTIFY_SOCKET=$sock start_headless --config "$conf"
for mb in M1 M2 M3; do
  wait_for "$out" "^[0-9:]{8} ${mb}_Quorvel_1 lamp=green " || problem "$mb not connected before SIGHUP"
done
http=$(http_port) || problem "missing: the status endpoint's port"
# The stations as /status shows them: "INSTANCE ATTEMPTS" a line.
stations() {
  curl -s "http://127.0.0.1:$http/status" | /usr/bin/python3 -c 'import json, sys
for s in json.load(sys.stdin)["stations"]:
    print(s["instance"], s["connection_attempts"])' 2>/dev/null || echo "no answer from /status"
}
# The broker's connections from this process: one session for all its stations.
sessions() { grep -c 'New client connected from .* as quorvel-rack-9-' "$dir/mosquitto.log" || true; }
presence() { "$sub" -p "$port" -C 1 -W 1 -t "$p/station/$1/online" 2>/dev/null || true; }
# wait_until WHAT COMMAND...: until the command succeeds (at most 100 tries, 10 s and more);
# else WHAT is the problem.
wait_until() {
  local what=$1 i
  shift
  for i in $(seq 100); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  problem "$what"
}
log_of() { echo "$dir/Quorvel-$1_1.log"; }

# live_on_broker INSTANCE STATE: its presence is STATE (1 or 0) for this host.
live_on_broker() { [ "$(presence "$1")" = "$2 rack-9" ]; }
wait_until "M2 not live on the broker before SIGHUP" live_on_broker M2_Quorvel_1 1
before=$(stations)
sessions_before=$(sessions)
[ "$sessions_before" = 1 ] || problem "$sessions_before broker sessions before SIGHUP, not 1"
cp "$(log_of M1)" "$dir/M1.before" || problem "no log of M1"
cp "$(log_of M3)" "$dir/M3.before" || problem "no log of M3"

# M2 leaves, M4 joins.
write_conf 1:1:M1 1:1:M3 1:1:M4
lines_before=$(wc -l <"$out")
kill -HUP "$pid" 2>/dev/null || problem "the run ended before SIGHUP"
wait_for "$err" '^quorvel-station: reload: 1 station added \(M4_Quorvel_1\), 1 removed \(M2_Quorvel_1\), 2 unchanged$' ||
  problem "missing: the reload's notice"
wait_for "$out" '^[0-9:]{8} M4_Quorvel_1 lamp=green ' || problem "the added station M4 did not connect"
tail -n +"$((lines_before + 1))" "$out" >"$dir/after.out"
expect "$dir/after.out" '^sim: controller of M2 gets status 0$' 'the removed station'"'"'s teardown'
refuse "$dir/after.out" '^sim: controller of M[134] gets status 0$' 'a teardown of a station that stays'
wait_until "the removed station's presence did not end" live_on_broker M2_Quorvel_1 0
wait_until "the added station M4 is not live on the broker" live_on_broker M4_Quorvel_1 1
kill -0 "$pid" 2>/dev/null || problem "the run ended on SIGHUP"
after=$(stations)
expected=$(printf '%s\n' "$before" | grep -v '^M2_Quorvel_1 ')
[ "$(printf '%s\n' "$after" | grep -v '^M4_Quorvel_1 ')" = "$expected" ] ||
  problem "the stations that stay changed in /status (their connection attempts): before '$before', after '$after'"
printf '%s\n' "$after" | grep -q '^M4_Quorvel_1 ' || problem "/status does not show the added station: $after"
[ "$(sessions)" = "$sessions_before" ] || problem "the broker saw a new session on SIGHUP: $(sessions)"
for mb in M1 M3; do
  cmp -s "$dir/$mb.before" "$(log_of $mb)" ||
    problem "the log of $mb, which stays, changed on SIGHUP: $(diff "$dir/$mb.before" "$(log_of $mb)" | head -5)"
done
grep -qs 'START' "$(log_of M4)" || problem "the added station M4 has no log of its start"

# A file that no longer reads: nothing changes, the warning names the file and the line.
cp "$conf" "$dir/good.conf"
write_conf 1:1:M1 1:1:M3
echo "srever = mqtt://127.0.0.1" >>"$conf"
bad_line=$(wc -l <"$conf")
kill -HUP "$pid" 2>/dev/null || problem "the run ended before SIGHUP"
wait_for "$err" "reload refused, the stations run on as they were: $conf:$bad_line: unknown key srever" ||
  problem "missing: the warning naming the broken file's line"
# A list that is refused: one station twice, both lines named.
write_conf 1:1:M1 1:1:M3 1:1:M3
kill -HUP "$pid" 2>/dev/null || problem "the run ended before SIGHUP"
wait_for "$err" "reload refused, the stations run on as they were: $conf:$((bad_line - 1)) and $conf:$bad_line are both station M3_Quorvel_1" ||
  problem "missing: the warning naming the lines of the station given twice"
# A bad designation in a station line.
write_conf 1:1:M1 '1:1:'
kill -HUP "$pid" 2>/dev/null || problem "the run ended before SIGHUP"
wait_for "$err" "reload refused, the stations run on as they were: $conf:$((bad_line - 1)): --station 1:1:: the designation is empty" ||
  problem "missing: the warning naming the line of the bad designation"
# An option that cannot change at run time: named, kept; the stations as they were.
cp "$dir/good.conf" "$conf"
sed -i 's/^http = .*/http = 127.0.0.1:9/; s/^mqtt-prefix = .*/mqtt-prefix = other/' "$conf"
kill -HUP "$pid" 2>/dev/null || problem "the run ended before SIGHUP"
wait_for "$err" '^quorvel-station: reload: 0 stations added, 0 removed, 3 unchanged$' ||
  problem "missing: the notice of the reload without a change"
expect "$err" '^quorvel-station: warning: reload: mqtt-prefix, http cannot change while the program runs; they keep their values until the next start$' \
  'the warning naming the options kept'
kill -0 "$pid" 2>/dev/null || problem "the run ended on a refused reload"
[ "$(stations)" = "$after" ] || problem "a refused reload changed the stations: $(stations)"
for mb in M1 M3; do
  cmp -s "$dir/$mb.before" "$(log_of $mb)" || problem "the log of $mb changed on a refused reload"
done
[ "$(grep -c 'reload: .* added' "$err")" = 2 ] || problem "a refused reload changed the stations"
[ "$(sessions)" = "$sessions_before" ] || problem "the broker saw a new session on a reload"

kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || problem "the run ended with status $status after SIGTERM"
wait "$listener" || true
listener=
# systemd's reload: RELOADING=1, then READY=1 once the list is read, for each SIGHUP.
in_order "$dir/notify.txt" 'RELOADING=1 and READY=1 around the reload' '^READY=1$' \
  '^RELOADING=1$' '^READY=1$' '^RELOADING=1$' '^READY=1$'
[ "$(grep -c '^RELOADING=1$' "$dir/notify.txt")" = 5 ] || problem "not one RELOADING=1 per SIGHUP"
finish "reload test passed: one station added, one removed, two untouched" "$dir/mosquitto.log" \
  "$dir/notify.txt"
