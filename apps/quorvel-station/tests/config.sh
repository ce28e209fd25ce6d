#!/usr/bin/env bash
# --config FILE: a run from a configuration file is the run of the same options on the command
# line; the command line's options replace the file's; a bad line names the file and the line
# with exit status 2. The exit statuses: 2 for a bad command line or file, 1 for a failure at
# start. --version names the revision.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

settings TimerNewConnection=0 TimerTestConnection=2 TimerTimeOut=1
conf="$dir/quorvel-station.conf"
cat >"$conf" <<'CONF'
# two stations of two machines, headless, every status line
station = 1:1:M7
  station=3:2:M9
headless = yes
status-lines = every-second
after = 60
CONF

# Each station's line once it is connected, without its time: the same stations with the same
# settings, started alike. The lines before it count down the start and depend on how far a
# station got before the first print, so each run lasts until both stations are connected,
# then SIGTERM ends it.
lines() { sed -n 's/^[0-9:]\{8\} //p' "$1" | awk '$2 == "lamp=green" && !seen[$1]++' | sort; }
names() { sed -n 's/^[0-9:]\{8\} \([^ ]*\) lamp=.*/\1/p' "$1" | sort -u; }
settled_run() {  # settled_run WHAT FILE ARG...: a run until M7's and M9's stations are connected
  local what=$1 file=$2 name status=0
  shift 2
  start_headless "$@"
  for name in M7_Quorvel_1 M9_Quorvel_3; do
    wait_for "$out" "^[0-9:]{8} $name lamp=green " || problem "$name not connected in the run $what"
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  [ "$status" = 0 ] || problem "the run $what ended with status $status"
  cp "$out" "$file"
}

settled_run "from $conf" "$dir/file.out" --config "$conf"
settled_run "from the command line" "$dir/line.out" --station 1:1:M7 --station 3:2:M9 --headless \
  --status-lines every-second --after 60
expect "$dir/file.out" '^[0-9:]{8} M9_Quorvel_3 lamp=' 'a status line of station 3 of M9 from the file'
expect "$dir/line.out" '^[0-9:]{8} M9_Quorvel_3 lamp=' 'a status line of station 3 of M9 from the command line'
if ! diff <(names "$dir/file.out") <(names "$dir/line.out") >"$dir/diff"; then
  problem "the run from the file has other stations than the one from the command line: $(cat "$dir/diff")"
fi
if ! diff <(lines "$dir/file.out") <(lines "$dir/line.out") >"$dir/diff"; then
  problem "the run from the file differs from the one from the command line: $(cat "$dir/diff")"
fi

# The command line wins: its --station replaces both of the file's (the run lasts until the
# station has printed a line), and its --after the file's (the run ends by itself).
start_headless --config="$conf" --station 5:1:M5
wait_for "$out" '^[0-9:]{8} M5_Quorvel_5 lamp=' || problem "missing: the command line's station"
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "the override ended with status $?"
refuse "$out" 'M7_Quorvel_1|M9_Quorvel_3' 'a station of the file beside the command line'"'"'s'
headless --config="$conf" --station 5:1:M5 --after 0.5 ||
  problem "the override of --after ended with status $?"
# The file's own `after` ends the run by itself (no signal): a run of 3 seconds that has not
# ended after 30 is killed and fails.
sed 's/^after = 60$/after = 3/' "$conf" >"$dir/after.conf"
grep -q '^after = 3$' "$dir/after.conf" || problem "the file's after line was not rewritten"
status=0
timeout -s KILL 30 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE LC_ALL=C.UTF-8 \
  "$station" --dir "$dir" --viewer true --config "$dir/after.conf" >"$out" 2>"$err" || status=$?
[ "$status" = 0 ] || problem "the run with after = 3 in the file ended with status $status, not 0"
expect "$out" '^[0-9:]{8} M9_Quorvel_3 lamp=' 'a status line of the run that the file ends'
expect "$out" '^sim: controller of M9 gets status 0$' 'the teardown at the end the file set'
refuse "$err" 'SIGTERM|SIGINT' 'a signal ending the run that the file ends'

# A bad line: the file and its line, exit status 2, no station started.
printf 'station = 1:1:M7\n\nsrever = mqtt://127.0.0.1\n' >"$dir/bad.conf"
status=0
headless --config "$dir/bad.conf" || status=$?
[ "$status" = 2 ] || problem "a bad configuration line ended with status $status, not 2"
expect "$err" "^quorvel-station: $dir/bad.conf:3: unknown key srever " 'the file and line of the bad key'
refuse "$out" 'lamp=' 'a station started on a bad configuration'
status=0
headless --config "$dir/none.conf" || status=$?
[ "$status" = 2 ] || problem "a missing configuration file ended with status $status, not 2"
expect "$err" "^quorvel-station: $dir/none.conf: cannot be read" 'the missing file named'

# Exit statuses: a bad command line 2, a failure at start 1.
status=0
headless --after 1 --no-such-option || status=$?
[ "$status" = 2 ] || problem "a bad option ended with status $status, not 2"
touch "$dir/a-file"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$station" --dir "$dir/a-file/sub" --after 1 >"$out" 2>"$err" ||
  status=$?
[ "$status" = 1 ] || problem "a component folder that cannot be created ended with status $status, not 1"
expect "$err" "^quorvel-station: cannot create the component folder $dir/a-file/sub: " \
  'the folder that cannot be created'
status=0
headless --server mqtts://127.0.0.1:1 --mqtt-ca "$dir/no-ca.pem" --after 1 || status=$?
[ "$status" = 1 ] || problem "a broker CA that cannot be read ended with status $status, not 1"
expect "$err" "^quorvel-station: cannot read $dir/no-ca.pem: " 'the CA that cannot be read'

# The service's credential mqtt-password is the broker's password when no file is named.
unset QUORVEL_MQTT_PASSWORD
mkdir -p "$dir/credentials"
echo secret >"$dir/credentials/mqtt-password"
# As systemd hands a credential over: readable by the service's user alone (a password file
# its group or others may read is refused).
chmod 400 "$dir/credentials/mqtt-password"
CREDENTIALS_DIRECTORY="$dir/credentials" headless --server mqtt://station@127.0.0.1:1 --after 0.5 ||
  problem "the run with a credential ended with status $?"
expect "$err" '^quorvel-station: server mqtt://station@127.0.0.1:1, prefix quorvel, with a password$' \
  'the password from the credential'
refuse "$out" 'secret' 'the password shown'
refuse "$err" 'secret' 'the password shown'
headless --server mqtt://station@127.0.0.1:1 --after 0.5 || problem "the run without a credential failed"
refuse "$err" 'with a password' 'a password without a credential'

# /metrics as a monitor scrapes it: the build and the process's standard figures beside the
# stations', parsed by Prometheus's client.
# The run lasts until both scrapes are done (SIGTERM then), however slowly it starts.
start_headless --station 1:1:M7 --http 127.0.0.1:0 --after 60
port=$(http_port) || problem "no status endpoint named"
wait_for "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=' || problem "no status line of the run with the endpoint"
endpoint get "http://127.0.0.1:$port/metrics" "$dir/m1.txt" >/dev/null
sleep 1
endpoint get "http://127.0.0.1:$port/metrics" "$dir/m2.txt" >/dev/null
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || problem "the run with the endpoint ended with status $status"
endpoint metrics "$dir/m1.txt" "$dir/m2.txt" || problem "/metrics does not parse, or a counter fell"
expect "$dir/m2.txt" '^quorvel_build_info\{version="[0-9.]+",revision="[A-Za-z0-9._+~-]+"\} 1$' \
  'quorvel_build_info'
for name in process_cpu_seconds_total process_resident_memory_bytes process_virtual_memory_bytes \
  process_open_fds process_max_fds process_start_time_seconds; do
  expect "$dir/m2.txt" "^$name [0-9.e+]+\$" "$name"
done

# SIGHUP reads the --stations file again and the run goes on: the station added starts, the
# one that stays is not torn down (the reload on a broker, with the configuration file, is
# quorvel_station_reload's); SIGTERM then ends it with every station terminated and exit
# status 0. The signals come once the station runs (its first status line), not after a fixed
# time.
echo 1:1:M7 >"$dir/stations"
start_headless --stations "$dir/stations" --after 60
wait_for "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=' || problem "no status line before SIGHUP"
printf '1:1:M7\n4:1:M8\n' >"$dir/stations"
kill -HUP "$pid"
wait_for "$err" '^quorvel-station: reload: 1 station added \(M8_Quorvel_4\), 0 removed, 1 unchanged$' ||
  problem "missing: the reload's notice after SIGHUP"
wait_for "$out" '^[0-9:]{8} M8_Quorvel_4 lamp=' || problem "the station added to the list did not start"
refuse "$out" '^sim: controller of M7 gets status 0$' 'a teardown on SIGHUP'
kill -0 "$pid" 2>/dev/null || problem "the run ended on SIGHUP"
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || problem "the run ended with status $status after SIGTERM, not 0"
# The notice on standard error, the teardown among the status lines.
expect "$err" '^quorvel-station: SIGTERM, terminating every station$' 'the notice of SIGTERM'
expect "$out" '^sim: controller of M7 gets status 0$' 'the teardown after SIGTERM'
expect "$out" '^sim: controller of M8 gets status 0$' 'the added station'"'"'s teardown after SIGTERM'

# For the journal a refused reload is a warning (<4>) that names the station list's line, the
# reload itself a notice (<5>); a SIGHUP during the start waits for its end.
echo 1:1:M7 >"$dir/stations"
start_headless --stations "$dir/stations" --log-format journal --status-lines off --after 60
wait_for "$err" '^<5>quorvel-station: component folder ' || problem "no start notice in the journal's form"
printf '1:1:M7\n2:1:M7:x\n' >"$dir/stations"
kill -HUP "$pid"
wait_for "$err" "^<4>quorvel-station: warning: reload refused, the stations run on as they were: --stations $dir/stations line 2: station wants NUMMER:MASCHINE:MB" ||
  problem "missing: the refused reload as a warning of the journal, naming the line"
expect "$err" '^<5>quorvel-station: SIGHUP, reading the station list again$' 'the reload as a notice of the journal'
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || problem "the run with the refused reload ended with status $status, not 0"

# --version: the version, then the source revision.
"$station" --version >"$out"
expect "$out" '^quorvel-station [0-9]+\.[0-9]+\.[0-9]+$' 'the version on the first line'
expect "$out" '^revision [A-Za-z0-9._+~-]+$' 'the revision on the second line'
finish "configuration file test passed: file and command line give the same run"
