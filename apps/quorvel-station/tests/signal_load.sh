#!/usr/bin/env bash
# SIGTERM under overload: more work each second than a second holds. 600 stations whose logs
# are cut at nearly every line (a 1 KiB limit at level 3, every record traced; each cut puts
# the new log on disk with two fsyncs) overload the user-interface thread as 100 000 idle
# stations do, at a cost the suite can afford. SIGTERM comes once every station runs; it is
# taken within 2 s (the notice on standard error), and the run then ends with the
# teardown's own time; both times are printed. Before the ticks were stopped at a signal, the
# round of ticks under way and the turns it gave kept the event loop for over a minute; before
# a round of the simulated server's notifications ended there too, it ran every waiting
# station's handler first (each with its cuts of the log), up to 3 s under load. The clock
# starts when the signal is sent.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }

n=600
seq "$n" | awk '{ print $1 ":1:L1" }' >"$dir/stations"
settings LogfileLevel=3 LogfileSize=1
start_headless --stations "$dir/stations"
# in_tail BYTES PATTERN: a line of the output's last BYTES matches (grep reads all of it, so
# that no pipe breaks under pipefail).
in_tail() { grep -qE -- "$2" <(tail -c "$1" "$out"); }
for i in $(seq 1200); do
  in_tail 400000 " L1_Quorvel_${n} lamp=" && break
  sleep 0.1
done
in_tail 400000 " L1_Quorvel_${n} lamp=" ||
  problem "missing: a status line of the last of $n stations within 120 s"
sleep 4
sent=$(now)
kill -TERM "$pid"
seen=
for i in $(seq 600); do
  if grep -q '^quorvel-station: SIGTERM, ' "$err"; then seen=$(now); break; fi
  sleep 0.05
done
for i in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
rc=0
if kill -0 "$pid" 2>/dev/null; then
  problem "quorvel-station still runs 60 s after SIGTERM"
  kill -KILL "$pid"
fi
wait "$pid" || rc=$?
gone=$(now)
[ "$rc" -eq 0 ] || problem "exit status $rc, expected 0"
if [ -z "$seen" ]; then
  problem "SIGTERM was not taken within 30 s"
else
  echo "$n stations: SIGTERM taken after $(ms "$sent" "$seen") ms, teardown $(ms "$seen" "$gone") ms"
  [ "$(ms "$sent" "$seen")" -le 2000 ] ||
    problem "SIGTERM taken after $(ms "$sent" "$seen") ms, more than 2 s"
fi
# Keep the failure output short: the status lines are not shown.
: >"$out"
finish "SIGTERM under overload taken in time"
