#!/usr/bin/env bash
# lintian on the packages that packages.sh built into OUT: no error and no warning (an override
# in the package names its reason).
#
#   lintian.sh LINTIAN OUT
set -uo pipefail
lintian=${1:?usage: lintian.sh LINTIAN OUT}
out=${2:?usage: lintian.sh LINTIAN OUT}
debs=("$out"/*.deb)
if [ ! -f "${debs[0]}" ]; then
  echo "no packages in $out"
  exit 1
fi
said=$("$lintian" --fail-on error,warning --tag-display-limit 0 "${debs[@]}" 2>&1)
rc=$?
echo "$said"
if [ "$rc" -ne 0 ]; then
  echo "lintian: errors or warnings in ${debs[*]##*/} (exit status $rc)"
  exit 1
fi
echo "lintian passes ${debs[*]##*/}"
