#!/usr/bin/env bash
# What a neighbour with a local account, or a low limit, can put in the host's way:
#  - a FIFO as the settings file and as a log, and a link planted by another user as a log:
#    nothing waits on them or is written through them, the host names each on standard
#    error and the stations run;
#  - the MQTT password in the environment: gone from the process's environment at once (so
#    the log viewer and whatever it starts never see it); a password file that its group or
#    others may read is refused with its mode;
#  - 600 idle connections to the status endpoint under `ulimit -n 256`: the log lines keep
#    coming and /healthz still answers from another address.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# ended SECONDS WHAT: waits up to SECONDS for the run to end; its exit status in $rc (124
# when it had to be killed).
ended() {
  local i
  for i in $(seq $(($1 * 10))); do kill -0 "$pid" 2>/dev/null && sleep 0.1; done
  rc=0
  if kill -0 "$pid" 2>/dev/null; then
    problem "$2: quorvel-station still runs after $1 s"
    kill -KILL "$pid"
    rc=124
  fi
  wait "$pid" || rc=$?
}

# ---- A FIFO as the settings file and as a log ---------------------------------------------
mkfifo "$dir/OX_Quorvel.ini" "$dir/Quorvel-M7_1.log"
start_headless --after 3
ended 20 'a FIFO as the settings file and the log'
[ "$rc" -eq 0 ] || problem "a FIFO as the settings file and the log: exit status $rc"
expect "$err" "^quorvel-station: the settings file $dir/OX_Quorvel.ini is a FIFO, not a regular file: it reads as missing\$" \
  'the settings file named'
expect "$err" "^quorvel-station: the log $dir/Quorvel-M7_1.log is a FIFO, not a regular file: no line is written to it\$" \
  'the log named'
expect "$out" ' M7_Quorvel_1 lamp=' 'status lines of station 1'
grep -q 'START' "$dir/Quorvel-M7_2.log" || problem 'missing: the start block of station 2'
[ -p "$dir/OX_Quorvel.ini" ] && [ -p "$dir/Quorvel-M7_1.log" ] || problem 'a FIFO was replaced'
rm -f "$dir/OX_Quorvel.ini" "$dir"/*.log
finish ''

# ---- A link planted by another user in a shared log folder ----------------------------------
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 1777 "$dir/shared"
  printf 'precious\n' >"$dir/root-only"
  chmod 600 "$dir/root-only"
  ln -s "$dir/root-only" "$dir/shared/Quorvel-M7_1.log"
  chown -h nobody "$dir/shared/Quorvel-M7_1.log"
  settings TimerNewConnection=0 "LogfilePath=$dir/shared"
  start_headless --after 2
  ended 20 'a planted link as the log'
  [ "$rc" -eq 0 ] || problem "a planted link as the log: exit status $rc"
  [ "$(cat "$dir/root-only")" = precious ] || problem 'the file the planted link names was written'
  [ -L "$dir/shared/Quorvel-M7_1.log" ] || problem 'the planted link was replaced'
  expect "$err" "^quorvel-station: the log $dir/shared/Quorvel-M7_1.log is a symbolic link in a folder that others than this user and root may write, and is not followed: no line is written to it\$" \
    'the planted link named'
  grep -q 'START' "$dir/shared/Quorvel-M7_2.log" || problem 'missing: the start block of station 2'
  finish ''
else
  echo "not root: no link of another user can be made, that part is skipped"
fi

# ---- The MQTT password --------------------------------------------------------------------
settings TimerNewConnection=0
export QUORVEL_MQTT_PASSWORD=S3cret-from-env
# The run lasts until its environment has been read (SIGTERM then), however slowly it starts.
start_headless --after 60
unset QUORVEL_MQTT_PASSWORD
wait_for "$out" ' M7_Quorvel_2 lamp=' || problem 'missing: a status line of the run with the password'
if ! environment=$(tr '\0' '\n' <"/proc/$pid/environ"); then
  problem 'the environment of the running host could not be read'
elif grep -q 'S3cret-from-env' <<<"$environment"; then
  problem 'the password stands in the environment of the running host'
fi
kill -TERM "$pid" 2>/dev/null || true
ended 20 'the password in the environment'
[ "$rc" -eq 0 ] || problem "the password in the environment: exit status $rc"
# (grep reads the whole help, so that no pipe breaks under pipefail)
if "$station" --help | grep -- '--mqtt-password-file' >/dev/null; then
  printf 'S3cret-in-file\n' >"$dir/password"
  chmod 644 "$dir/password"
  rc=0
  headless --after 2 --server mqtt://station@127.0.0.1:1 --mqtt-password-file "$dir/password" || rc=$?
  [ "$rc" -eq 2 ] || problem "a password file of mode 0644: exit status $rc, expected 2"
  expect "$err" "^quorvel-station: the password file $dir/password has mode 0644: it must be readable by its owner only \\(chmod 600 $dir/password\\)\$" \
    'the refusal naming the mode'
  chmod 600 "$dir/password"
  rc=0
  headless --after 2 --server mqtt://station@127.0.0.1:1 --mqtt-password-file "$dir/password" || rc=$?
  [ "$rc" -eq 0 ] || problem "a password file of mode 0600: exit status $rc, expected 0"
  expect "$err" '^quorvel-station: server mqtt://station@127.0.0.1:1, prefix quorvel, with a password$' \
    'the server with its password'
  refuse "$out" 'S3cret' 'the password on standard output'
  refuse "$err" 'S3cret' 'the password on standard error'
fi
finish ''

# ---- Descriptors: the soft limit raised, the endpoint held below what is left --------------
start_soft_limit() {  # start_soft_limit SOFT HARD ARG...: a run under that limit of open files
  local soft=$1 hard=$2
  shift 2
  (
    ulimit -S -n "$soft"
    ulimit -H -n "$hard"
    exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE LC_ALL=C.UTF-8 \
      "$station" --dir "$dir" --viewer true "$@" >"$out" 2>"$err"
  ) &
  pid=$!
}
# The run lasts until its limits have been read (SIGTERM then), however slowly it starts.
start_soft_limit 256 4096 --after 60
wait_for "$out" ' M7_Quorvel_1 lamp=' || problem 'missing: a status line of the run under the limit'
soft=$(awk '/^Max open files/ { print $4 }' "/proc/$pid/limits" || true)
[ "$soft" = 4096 ] || problem "the soft limit of open files is $soft, expected the hard one, 4096"
kill -TERM "$pid" 2>/dev/null || true
ended 20 'the raised limit'
"$station" --help | tr -s '\n ' '  ' | grep 'soft limit of open files is raised to the hard one' >/dev/null ||
  problem 'missing: the raise of the limit in --help'

rm -f "$dir"/*.log
settings TimerNewConnection=0 LogfileLevel=3
# The run lasts until the log has been measured while the connections were held (SIGTERM
# then), however slowly it starts.
start_soft_limit 256 256 --http 127.0.0.1:0 --after 120
port=$(http_port) || problem 'missing: the endpoint named on standard error'
wait_for "$out" ' M7_Quorvel_2 lamp=green' || problem 'missing: station 2 connected under the limit'
# 600 idle connections from another loopback address, held for 9 s.
/usr/bin/python3 - "$port" >"$dir/clients.txt" 2>&1 <<'EOF' &
import socket, sys, time
port = int(sys.argv[1])
held = []
for _ in range(600):
    s = socket.socket()
    s.bind(("127.0.0.2", 0))
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    held.append(s)
print("connections opened:", len(held), flush=True)
time.sleep(9)
EOF
clients=$!
sleep 2
size_before=$(stat -c %s "$dir/Quorvel-M7_1.log")
healthz=$(curl -s -o /dev/null -w '%{http_code}' --max-time 3 "http://127.0.0.1:$port/healthz" || true)
sleep 5
size_after=$(stat -c %s "$dir/Quorvel-M7_1.log")
wait "$clients" || true
kill -TERM "$pid" 2>/dev/null || true
[ "$healthz" = 200 ] || problem "/healthz gave '$healthz' while 600 connections were held, expected 200"
[ "$size_after" -gt "$size_before" ] ||
  problem "no log line in 5 s while 600 connections were held ($size_before bytes before and after)"
ended 30 'the held connections'
[ "$rc" -eq 0 ] || problem "the held connections: exit status $rc"
refuse "$err" 'Too many open files' 'descriptors run out'
finish 'hostile neighbours test passed: FIFOs, a planted link, the password, the descriptors' \
  "$dir/clients.txt"
