#!/usr/bin/env bash
# A log folder the stations cannot write into (missing, or a file in its place) is named once
# on standard error at start, for two stations sharing it; the component itself reports
# nothing. A folder that can be written gets no word.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

warnings() {  # warnings FOLDER: how many lines of standard error warn about FOLDER
  grep -cF "the log folder $1 " "$err" || true
}

# check LOGFILEPATH PROBLEM: a run with LogfilePath set, PROBLEM the warning's words.
check() {
  settings TimerNewConnection=0 "LogfilePath=$1"
  headless --after 3 || problem "LogfilePath=$1: quorvel-station ended with status $?"
  local n
  n=$(warnings "$1")
  [ "$n" -eq 1 ] || problem "LogfilePath=$1: $n warnings on standard error, expected 1"
  expect "$err" "^quorvel-station: the log folder $1 $2: no log is written there\$" \
    "the warning about $1"
  refuse "$err" '^(report [0-9]|message: )' "a report or message box of the component about $1"
  refuse "$out" 'the log folder' "the warning on standard output"
}

check "$dir/missing" 'does not exist'
check "$dir/missing/deeper" 'does not exist'
: >"$dir/a-file"
check "$dir/a-file" 'is not a folder'

# The component folder itself, by default the log folder, is fine: no warning.
settings TimerNewConnection=0
headless --after 2 || problem "quorvel-station ended with status $?"
refuse "$err" 'the log folder' 'a warning about a folder that can be written'
[ -f "$dir/Quorvel-M7_1.log" ] || problem "missing: the log of station 1 in $dir"
finish "log folder test passed: one warning per folder that cannot be written"
