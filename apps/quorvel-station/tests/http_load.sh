#!/usr/bin/env bash
# 200 clients poll /status for 10 seconds: every request is answered and the stations' ticks
# stay on time (no two ticks of a station more than 1.5 s apart, as the host measures them).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

settings TimerNewConnection=0 TimerTestConnection=1 TimerTimeOut=1
# The run lasts until /metrics has been read after the load (SIGTERM then). The load begins
# 2 s after the host has published its first snapshot (before that /status answers 503),
# however slowly it starts.
start_headless --station 1:1:M7 --station 2:1:M8 --http 127.0.0.1:0 --after 120
port=$(http_port) || { problem "no endpoint port on standard error"; finish ""; }
url="http://127.0.0.1:$port"
first_snapshot "$url" || problem "/status never answered 200"
mark_start
at 2000
read -r ok bad < <(endpoint load "$url/status" 10 200)
echo "requests answered 200: $ok, otherwise: $bad"
[ "$bad" -eq 0 ] || problem "$bad requests were not answered with 200"
[ "$ok" -ge 1000 ] || problem "only $ok requests answered in 10 s"
curl -sf -o "$dir/end.prom" "$url/metrics" || problem "curl /metrics failed"
for s in M7_Quorvel_1 M8_Quorvel_2; do
  late=$(endpoint value "$dir/end.prom" quorvel_tick_interval_max_seconds "$s")
  ticks=$(endpoint value "$dir/end.prom" quorvel_ticks_total "$s")
  echo "$s: $ticks ticks, longest interval ${late} s"
  /usr/bin/python3 -c "import sys; sys.exit(0 if 0 < float('$late') <= 1.5 else 1)" ||
    problem "$s: a tick came ${late} s after the one before"
  /usr/bin/python3 -c "import sys; sys.exit(0 if float('$ticks') >= 10 else 1)" ||
    problem "$s: only $ticks ticks"
done
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "quorvel-station ended with status $?"
finish "load test passed"
