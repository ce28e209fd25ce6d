#!/usr/bin/env bash
# Under systemd (JOURNAL_STREAM names standard error): every line begins with its priority,
# warnings <4>, notices <5>, and a station's status line comes only when its lamp or error line
# changes. 1 000 stations for 10 seconds write fewer than 2 000 lines; with --log-format text the
# same run writes as on a terminal.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# A log folder that is missing: the host warns of it at start.
settings TimerNewConnection=0 TimerTestConnection=2 TimerTimeOut=1 "LogfilePath=$dir/missing"
for i in $(seq 1000); do echo "$i:1:M$(((i - 1) / 100))"; done >"$dir/stations"
journal="$dir/journal.txt"
: >"$journal"
stream=$(stat -c '%d:%i' "$journal")
# The run lasts 10 s at least and until station 1000 is connected (under load that takes
# longer), then SIGTERM ends it.
mark_start
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LC_ALL=C.UTF-8 JOURNAL_STREAM="$stream" \
  "$station" --dir "$dir" --viewer true --stations "$dir/stations" --after 120 \
  >>"$journal" 2>&1 &
pid=$!
wait_for "$journal" '^<6>[0-9:]{8} M9_Quorvel_1000 lamp=green ' 30 || true
at 10000
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || problem "the run under the journal ended with status $status"
lines=$(wc -l <"$journal")
[ "$lines" -lt 2000 ] || problem "1 000 stations wrote $lines lines in 10 seconds, not fewer than 2 000"
if grep -vqE '^<[0-7]>' "$journal"; then
  problem "a line without its priority: $(grep -vE '^<[0-7]>' "$journal" | head -1)"
fi
expect "$journal" "^<4>quorvel-station: .*$dir/missing" 'the missing log folder as a warning'
expect "$journal" "^<5>quorvel-station: component folder $dir\$" 'the component folder as a notice'
expect "$journal" '^<6>[0-9:]{8} M9_Quorvel_1000 lamp=green ' 'station 1000 connected'
refuse "$journal" '^<[0-7]>sim: ' 'a line of the simulation'
# Each station's line came when its lamp changed (from the black of the start to green), a few
# times in 10 s at most, not every second.
most=$(sed -n 's/^<[0-7]>[0-9:]\{8\} \([^ ]*\) .*/\1/p' "$journal" | sort | uniq -c | sort -rn |
  awk 'NR == 1 { print $1 }')
[ "${most:-0}" -le 4 ] || problem "a station's status line came $most times in 10 s"

# --log-format text and --status-lines every-second under the journal: as on a terminal, the
# same connected line again each second (the run lasts until two of them came).
: >"$journal"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LC_ALL=C.UTF-8 JOURNAL_STREAM="$stream" \
  "$station" --dir "$dir" --viewer true --station 1:1:M7 --after 60 --log-format text \
  --status-lines every-second >>"$journal" 2>&1 &
pid=$!
for _ in $(seq 300); do
  [ "$(grep -c 'M7_Quorvel_1 lamp=green' "$journal")" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "the run with --log-format text failed"
refuse "$journal" '^<[0-7]>' 'a priority with --log-format text'
[ "$(grep -c 'M7_Quorvel_1 lamp=green' "$journal")" -ge 2 ] ||
  problem "fewer than 2 connected status lines, not one every second"
# --log-format journal without systemd.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u JOURNAL_STREAM LC_ALL=C.UTF-8 \
  "$station" --dir "$dir" --viewer true --station 1:1:M7 --after 60 --log-format journal \
  >"$out" 2>"$err" &
pid=$!
wait_for "$out" '^<[46]>[0-9:]{8} M7_Quorvel_1 lamp=' || true
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || problem "the run with --log-format journal failed"
expect "$out" '^<[46]>[0-9:]{8} M7_Quorvel_1 lamp=' 'a status line with its priority'
expect "$err" '^<5>quorvel-station: component folder ' 'a notice with its priority'
cp "$journal" "$out"
finish "journal test passed: $lines lines from 1 000 stations in 10 s"
