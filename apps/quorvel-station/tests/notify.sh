#!/usr/bin/env bash
# systemd's notifications: READY=1 once the stations are up, then WATCHDOG=1 as the ticks end,
# on the datagram socket named by NOTIFY_SOCKET.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

settings TimerNewConnection=0
sock="$dir/notify.sock"
endpoint notify "$sock" 40 >"$dir/notify.txt" &
listener=$!
wait_socket "$sock" "$listener" || problem "the notification listener did not come up"
NOTIFY_SOCKET=$sock headless --station 1:1:M7 --station 2:1:M8 --after 4 ||
  problem "quorvel-station ended with status $?"
wait "$listener" || problem "the listener failed"
in_order "$dir/notify.txt" 'ready, then the watchdog' '^READY=1$' '^WATCHDOG=1$' '^WATCHDOG=1$'
[ "$(grep -c '^READY=1$' "$dir/notify.txt")" -eq 1 ] || problem "READY=1 not exactly once"
watchdogs=$(grep -c '^WATCHDOG=1$' "$dir/notify.txt" || true)
# At most one a second (rate-limited), and they keep coming while the ticks run.
[ "$watchdogs" -ge 2 ] && [ "$watchdogs" -le 5 ] || problem "$watchdogs WATCHDOG=1 in 4 s"
grep -q '^STOPPING=1$' "$dir/notify.txt" || problem "no STOPPING=1 at the end"
# STATUS= tells how many stations are connected, when that changes.
in_order "$dir/notify.txt" 'the stations connected in STATUS=' '^READY=1$' \
  '^STATUS=0 of 2 stations connected$' '^STATUS=2 of 2 stations connected$'
[ "$(grep -c '^STATUS=2 of 2 stations connected$' "$dir/notify.txt")" -eq 1 ] ||
  problem "STATUS= repeated without a change"
finish "notify test passed: READY=1 and $watchdogs WATCHDOG=1" "$dir/notify.txt"
