# Shared by the shell tests of quorvel-station (sourced, with the program as $1): a fresh
# component folder, its settings file, a headless run and checks of what it printed.
station=${1:?usage: $0 PATH/TO/quorvel-station}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out="$dir/out.txt"
err="$dir/err.txt"
. "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/checks.sh"

# settings ENTRY...: the settings file of the component folder, section [General], CR LF.
settings() {
  { printf '[General]\r\n'; printf '%s\r\n' "$@"; } >"$dir/OX_Quorvel.ini"
}

# start_headless ARG...: starts quorvel-station without a display (it must pick the
# offscreen platform by itself) on the component folder, output in $out and $err; its process
# id in $pid. The locale is C, so that it starts in English. The files are emptied here, before
# the run starts: the run's own redirection empties them only once its process is under way,
# and under load a check that follows at once would read what an earlier run left there (its
# endpoint's port, its status lines).
start_headless() {
  fresh_output
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE LC_ALL=C.UTF-8 \
    "$station" --dir "$dir" --viewer true "$@" >>"$out" 2>>"$err" &
  pid=$!
}

# fresh_output: empties $out and $err, for a run started in the background that writes there.
fresh_output() { : >"$out"; : >"$err"; }

# headless ARG...: the same run to its end; its exit status is the function's.
headless() {
  start_headless "$@"
  wait "$pid"
}


# in_order FILE WHAT PATTERN...: lines matching the patterns stand in FILE in this order;
# $last is then the number of the line that matched the last pattern.
in_order() {
  local file=$1 what=$2 pattern n
  shift 2
  last=0
  for pattern in "$@"; do
    n=$(grep -nE -- "$pattern" "$file" | awk -F: -v nach="$last" '$1 > nach { print $1; exit }') ||
      true
    if [ -z "$n" ]; then
      problem "missing: $what (no line '$pattern' after line $last of $(basename "$file"))"
      return
    fi
    last=$n
  done
}

# finish MESSAGE [FILE...]: on a failed check shows the output and the files named and ends
# the test, else prints MESSAGE (if not empty).
finish() {
  local message=$1 f
  shift
  if [ "$fail" -ne 0 ]; then
    echo "--- output"; cat "$out"; echo "--- errors"; cat "$err"
    for f in "$@"; do [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }; done
    exit 1
  fi
  if [ -n "$message" ]; then echo "$message"; fi
}

# The status endpoint's tests: endpoint.py is their client (Debian's python3 with
# python3-prometheus-client, whatever python3 comes first in PATH).
endpoint() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/endpoint.py" "$@"; }

# wait_for FILE PATTERN [SECONDS]: waits (up to SECONDS, 30 unless told) until a line of FILE
# matches PATTERN while the run $pid lives; fails if it never does. Under load a run may take
# seconds to start: a test waits for what it needs, never for a fixed time.
wait_for() {
  local file=$1 pattern=$2 i
  for i in $(seq $((${3:-30} * 10))); do
    if grep -qE -- "$pattern" "$file" 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qE -- "$pattern" "$file" 2>/dev/null
}

# named_port FILE PID: waits (up to 30 s, while PID lives) until FILE has the line "port N" with
# which the test PLC names its port, then prints N; prints nothing if it never does. A loaded
# machine may take seconds to start Python and pymodbus.
named_port() {
  local file=$1 owner=$2 i
  for i in $(seq 600); do
    grep -q '^port ' "$file" && break
    kill -0 "$owner" 2>/dev/null || break
    sleep 0.05
  done
  sed -n 's/^port //p' "$file"
}

# wait_socket PATH OWNER: waits (up to 30 s, while the process OWNER lives) until the socket
# PATH exists; fails if it never does. A loaded machine may take seconds to start Python.
wait_socket() {
  local i
  for i in $(seq 300); do
    [ -S "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  [ -S "$1" ]
}

# http_port: waits (up to 30 s, while the run $pid lives) until the run has named its
# endpoint's port, then prints it.
http_port() {
  local i p
  for i in $(seq 300); do
    p=$(sed -n 's|^quorvel-station: status endpoint http://127.0.0.1:\([0-9]*\)/status$|\1|p' "$err")
    if [ -n "$p" ]; then echo "$p"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# first_snapshot URL: waits (up to 30 s, while the run $pid lives) until URL/status answers
# 200: until the host has published its first snapshot, once every station's Init has run, it
# answers 503, and under load the start may take seconds.
first_snapshot() {
  local i code
  for i in $(seq 300); do
    code=$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' "$1/status" || true)
    [ "$code" = 200 ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# at MS: sleeps until MS milliseconds after $start (mark_start sets it).
mark_start() { start=$(date +%s%N); }
at() {
  local rest=$(( $1 - ($(date +%s%N) - start) / 1000000 ))
  if [ "$rest" -gt 0 ]; then sleep "$(printf '%d.%03d' $((rest / 1000)) $((rest % 1000)))"; fi
}

# start_mosquitto MOSQUITTO CONF_LINE...: a broker of its own on a free loopback port (a taken
# port makes it end at once), with the configuration lines given besides its listener; its
# port in $port, its process id in $broker (empty when none could be started). The caller's
# EXIT trap kills $broker. The broker counts as up once its log says it runs (it says so only
# after its listener is open) and the port accepts: a connection alone might reach another
# process's listener on the same port while ours is still failing to bind it. The ports lie
# below the ephemeral range (32768 and up), so no client's connection elsewhere holds one.
start_mosquitto() {
  local mosquitto=$1 try
  shift
  for try in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 12000))
    { echo "user $(id -un)"; echo "persistence false"; echo "listener $port 127.0.0.1"
      printf '%s\n' "$@"; echo "log_type error"; echo "log_type warning"; echo "log_type notice"
      echo "log_type information"; echo "log_dest file $dir/mosquitto.log"; } >"$dir/mosquitto.conf"
    : >"$dir/mosquitto.log"
    "$mosquitto" -c "$dir/mosquitto.conf" 2>/dev/null &
    broker=$!
    for _ in $(seq 600); do
      if grep -q 'mosquitto version .* running' "$dir/mosquitto.log" 2>/dev/null &&
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        return 0
      fi
      kill -0 "$broker" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$broker" 2>/dev/null || true
    wait "$broker" 2>/dev/null || true
    broker=
  done
  return 1
}
