#!/usr/bin/env bash
# Runs quorvel-station headless with a few hundred stations on a 256 KiB stack: the ticks of
# the stations must not run inside each other's turns, so the run ends normally and the
# deepest nesting of event-pump turns it reports stays at 2 or less.
set -uo pipefail
station=${1:?usage: nesting.sh PATH/TO/quorvel-station}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

args=()
for i in $(seq 1 400); do args+=(--station "$i:1:M7"); done

(
  ulimit -s 256
  exec env QT_QPA_PLATFORM=offscreen "$station" --dir "$dir" --headless --after 3 "${args[@]}"
) >"$dir/out.txt" 2>"$dir/err.txt"
status=$?
if [ "$status" -ne 0 ]; then
  echo "quorvel-station ended with status $status"; tail -5 "$dir/err.txt"; exit 1
fi
line=$(grep '^quorvel-station: deepest event-pump nesting ' "$dir/err.txt")
if [ -z "$line" ]; then
  echo "missing: the nesting line on standard error"; cat "$dir/err.txt"; exit 1
fi
depth=${line##* }
if [ "$depth" -gt 2 ]; then
  echo "turns nested $depth deep"; exit 1
fi
echo "nesting test passed: $line"
