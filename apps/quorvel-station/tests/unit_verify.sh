#!/usr/bin/env bash
# The unit as systemd reads it: systemd-analyze verify must accept it without a word. (It
# ignores a setting it cannot parse with a warning and still exits 0, so any output fails.)
set -uo pipefail
analyze=${1:?usage: $0 SYSTEMD-ANALYZE UNIT}
unit=${2:?usage: $0 SYSTEMD-ANALYZE UNIT}
said=$("$analyze" verify --man=no "$unit" 2>&1)
rc=$?
if [ "$rc" -ne 0 ] || [ -n "$said" ]; then
  echo "systemd-analyze verify $unit: exit status $rc"
  echo "$said"
  exit 1
fi
echo "systemd-analyze verify accepts $(basename "$unit")"
