#!/bin/bash
# Kills quorvel-sim with SIGKILL at random moments of a long run (short timers, a 1 KiB log
# limit, level presses at every tick, records both ways) and checks after each kill what a
# restart would find in the component folder:
#   - the log holds whole lines only ("K; dd:mm:yyyy; hh:mm:ss; text" and CR LF, the last too;
#     the line a cut writes has the system's date and time forms);
#   - the settings file parses: its section, every entry the script set, and a log level
#     that a press wrote (0 to 3);
#   - no file beyond the settings file, the log and at most one temporary file of each.
# The runs share the folder, as a restarted station shares it with the one that was killed.
#   crash_consistency.sh QUORVEL_SIM [RUNS]      (KEEP=1 keeps the folder for a look)
set -u

sim=${1:?usage: crash_consistency.sh QUORVEL_SIM [RUNS]}
runs=${2:-40}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-crash.XXXXXX") || exit 1
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT INT TERM
dir=$work/dir
script=$work/long.qvs

{
  echo "ini LogfileSize=1"
  echo "ini LogfileLevel=3"
  echo "ini TimerNewConnection=1"
  echo "ini TimerTestConnection=1"
  echo "ini TimerTimeOut=1"
  echo 'item M7_Quorvel_3\Data_FromPlc i16[40]:'
  echo 'item M7_Quorvel_3\Data_ToPlc i16[40]:'
  echo 'var Ch1.M7_T_qvl<.mM7_qvl_datavs> i16[40]:'
  echo 'var Ch1.M7_T_qvl<.mM7_qvl_datazs> i16[40]:'
  echo "init 3 1 M7"
  for i in $(seq 1 4000); do
    echo "item M7_Quorvel_3\\Data_ToPlc i16[40]:$((i % 30000 + 1)),0,$i"
    echo 'notify M7_Quorvel_3\Data_ToPlc'
    echo "var Ch1.M7_T_qvl<.mM7_qvl_datavsauf> i16:$((i % 30000 + 1))"
    echo "press level"
    if [ $((i % 50)) -eq 0 ]; then echo "fail write-item"; fi
    if [ $((i % 50)) -eq 5 ]; then echo "heal write-item"; fi
    echo "tick"
  done
} >"$script"

failed=0
killed=0
fail() {
  echo "FAIL run $1: $2"
  failed=$((failed + 1))
}

for run in $(seq 1 "$runs"); do
  # A moment between 5 and 400 ms into the run.
  delay=$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 0.005 + (r % 396) / 1000 }')
  "$sim" --dir "$dir" "$script" >/dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null && killed=$((killed + 1))
  wait "$pid" 2>/dev/null

  ini=$dir/OX_Quorvel.ini
  log=$dir/Quorvel-M7_3.log
  [ -d "$dir" ] || continue  # killed before the folder was made
  if [ -f "$ini" ]; then
    grep -Eq $'^\\[General\\]\r?$' "$ini" || fail "$run" "settings file without [General]"
    for entry in LogfileSize=1 TimerNewConnection=1 TimerTestConnection=1 TimerTimeOut=1; do
      grep -Eq "^$entry"$'\r?$' "$ini" || fail "$run" "settings file lost $entry"
    done
    grep -Eq $'^LogfileLevel=[0-3]\r?$' "$ini" || fail "$run" "settings file without a level written"
  fi
  if [ -f "$log" ] && [ -s "$log" ]; then
    # Every line, the last one too, whole: the four fields and CR LF.
    bad=$(LC_ALL=C awk -v RS='\n' '
      !/^[A-Z]; [0-9][0-9]:[0-9][0-9]:[0-9][0-9][0-9][0-9]; [0-9][0-9]:[0-9][0-9]:[0-9][0-9]; .*\r$/ &&
      !/^T; [^;]+; [^;]+; File size reduced\r$/ {
        n++; if (n == 1) print "first torn line " NR ": " $0 > "/dev/stderr" }
      END { print n + 0 }' "$log")
    [ "$bad" -eq 0 ] || fail "$run" "log has $bad torn lines"
    [ "$(tail -c 2 "$log" | od -An -c | tr -d ' ')" = '\r\n' ] ||
      fail "$run" "log does not end with a whole line"
  fi
  for f in "$dir"/* "$dir"/.[!.]*; do
    [ -e "$f" ] || continue
    case $(basename "$f") in
      OX_Quorvel.ini | OX_Quorvel.ini.tmp | Quorvel-M7_3.log | Quorvel-M7_3.log.tmp) ;;
      *) fail "$run" "unexpected file $(basename "$f")" ;;
    esac
  done
done

# The run takes seconds (every press syncs the settings file): nearly every kill must hit it.
if [ "$killed" -lt $((runs / 2)) ]; then
  fail all "only $killed of $runs runs were still going when killed"
fi
if [ "$failed" -ne 0 ]; then
  echo "$failed failures in $runs runs"
  exit 1
fi
echo "$killed of $runs runs killed mid-run: log lines whole, settings file whole, no stray files"
