#!/usr/bin/env bash
# Out of memory at start: 100 000 stations under a limit of 400 MB of virtual memory, less
# than they need. The run ends with exit status 1 and a message that says what failed and how
# many stations were made, and the stations made are torn down; no abort, no core.
# An ASan build reserves terabytes of address space and cannot run under such a limit:
# there the test is skipped (exit status 77).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

if ldd "$station" 2>/dev/null | grep -q libasan; then
  echo "an ASan build cannot run under a limit of virtual memory: skipped"
  exit 77
fi
awk 'BEGIN { for (d = 1; d <= 100; d++) for (k = 1; k <= 1000; k++) print k ":1:O" d }' \
  >"$dir/stations"
settings TimerNewConnection=0
rc=0
(
  ulimit -v 400000
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE LC_ALL=C.UTF-8 \
    "$station" --dir "$dir" --viewer true --stations "$dir/stations" --after 2 >"$out" 2>"$err"
) || rc=$?
[ "$rc" -eq 1 ] || problem "exit status $rc, expected 1"
expect "$err" '^quorvel-station: out of memory at start, with [0-9]+ of 100000 stations made: terminating those$' \
  'the message naming what failed'
refuse "$err" 'terminate called|bad_alloc' 'an abort on the uncaught failure'
expect "$err" '^quorvel-station: deepest event-pump nesting ' 'the teardown'
: >"$out"
finish "out of memory at start: a message and the teardown"
