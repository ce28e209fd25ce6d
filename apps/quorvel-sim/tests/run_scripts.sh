#!/bin/sh
# Runs every script test of quorvel-sim: run_scripts.sh QUORVEL_SIM TESTDIR
#
# For each TESTDIR/NAME.qvs the simulator runs in a fresh component folder. Its standard
# output, with that folder's path written as DIR, must equal NAME.expected. When NAME.err exists the run must end with exit status 2
# and standard error equal to NAME.err; otherwise it must end with status 0.
# Exits non-zero when any run differs.
set -u

sim=${1:?usage: run_scripts.sh QUORVEL_SIM TESTDIR}
dir=${2:?usage: run_scripts.sh QUORVEL_SIM TESTDIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-sim-tests.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

failed=0
passed=0

fail() {
  echo "FAIL $1: $2"
  failed=$((failed + 1))
}

# check NAME STATUS EXPECTED_STATUS: compares the outputs in $work/NAME.* with the files.
check() {
  name=$1 status=$2 want=$3 ok=1
  if [ "$status" -ne "$want" ]; then
    fail "$name" "exit status $status, expected $want"
    ok=0
  fi
  if ! diff -u "$dir/$name.expected" "$work/$name.out" >"$work/$name.diff"; then
    fail "$name" "standard output differs:"
    cat "$work/$name.diff"
    ok=0
  fi
  if [ -f "$dir/$name.err" ]; then
    if ! diff -u "$dir/$name.err" "$work/$name.stderr" >"$work/$name.diff"; then
      fail "$name" "standard error differs:"
      cat "$work/$name.diff"
      ok=0
    fi
  fi
  [ $ok -eq 1 ] && passed=$((passed + 1))
}

for script in "$dir"/*.qvs; do
  name=$(basename "$script" .qvs)
  want=0
  [ -f "$dir/$name.err" ] && want=2
  if [ ! -f "$dir/$name.expected" ]; then
    fail "$name" "no $name.expected"
    continue
  fi
  "$sim" --dir "$work/$name.dir" "$script" >"$work/$name.raw" 2>"$work/$name.stderr"
  status=$?
  sed "s|$work/$name.dir|DIR|g" "$work/$name.raw" >"$work/$name.out"
  check "$name" $status $want
done

# The README's example read from standard input gives the same output.
if [ -f "$dir/readme.qvs" ]; then
  "$sim" --dir "$work/stdin.dir" - <"$dir/readme.qvs" >"$work/readme.raw" 2>"$work/readme.stderr"
  status=$?
  sed "s|$work/stdin.dir|DIR|g" "$work/readme.raw" >"$work/readme.out"
  check readme $status 0
fi

# The README shows that example and its output as they stand here: its section's second and
# third code blocks.
readme="$dir/../../../README.md"
if [ -f "$readme" ]; then
  for block in 2:readme.qvs 3:readme.expected; do
    n=${block%%:*} file=${block#*:}
    awk -v n="$n" '
      /^## / { in_section = ($0 == "## quorvel-sim") }
      in_section && /^```/ { if (open) { open = 0 } else { open = 1; count++ }; next }
      in_section && open && count == n { print }
    ' "$readme" >"$work/readme.block"
    if cmp -s "$work/readme.block" "$dir/$file"; then
      passed=$((passed + 1))
    else
      fail "README" "its example differs from $file"
    fi
  done
fi

# One-line script errors, read from standard input: each must end with status 2, print
# nothing and name line 2 (line 1 is a comment).
refused() {
  name=$1 line=$2 message=$3
  printf '# %s\n%s\n' "$name" "$line" |
    "$sim" --dir "$work/refused.dir" - >"$work/refused.out" 2>"$work/refused.stderr"
  status=$?
  got=$(cat "$work/refused.stderr")
  if [ $status -ne 2 ] || [ -s "$work/refused.out" ] ||
     [ "$got" != "quorvel-sim: line 2: $message" ]; then
    fail "refused $name" "status $status, stderr: $got"
  else
    passed=$((passed + 1))
  fi
}
refused nummer-range    'init 32768 1 M7'          "NUMMER '32768' is not a 16-bit integer"
refused maschine-word   'init 3 x M7'              "MASCHINE 'x' is not a 16-bit integer"
refused tick-negative   'tick -1'                  "tick count '-1' is not a whole number of seconds"
refused turn-zero       'during-turn 0 tick'       "turn '0' is not a positive whole number"
refused turn-empty      'during-turn 2'            "usage: during-turn [N] COMMAND..."
refused turn-nested     'during-turn 2 press menu' "unknown button 'menu'"
refused fail-op         'fail read-items X'        "unknown operation 'read-items'"
refused heal-arity      'heal read-item X Y'       "usage: heal OP [NAME]"
refused ini-no-key      'ini =5'                   "usage: ini KEY=VALUE"
refused status-arity    'status M7_Quorvel_3'      "usage: status NAME VALUE|fail"
refused status-value    'status M7_Quorvel_3 x'    'bad value "x": not a whole number'
refused show-what       'show lamp'                "unknown show 'lamp'"
refused show-var-name   'show var'                 "usage: show var NAME"

# Values nested far past the limit of 32 arrays are refused like any bad value, without
# exhausting the reader's stack or memory: status 2, nothing printed, a short message.
too_deep() {
  levels=$1
  awk -v n="$levels" 'BEGIN {
    print "# " n " levels"; printf "var X "
    for (i = 0; i < n; i++) printf "var[1]:"
    print "i16:5"
  }' >"$work/deep.qvs"
  "$sim" --dir "$work/deep.dir" "$work/deep.qvs" >"$work/deep.out" 2>"$work/deep.stderr"
  status=$?
  got=$(head -c 300 "$work/deep.stderr")
  want='quorvel-sim: line 2: bad value "var[1]:var[1]:var[1]:var[1]:var[1]:var[1]:var[1]:var[1]:var[...": arrays nested deeper than 32'
  if [ $status -ne 2 ] || [ -s "$work/deep.out" ] || [ "$got" != "$want" ]; then
    fail "too deep $levels" "status $status, stderr: $got"
  else
    passed=$((passed + 1))
  fi
}
too_deep 20000
too_deep 100000

# A wrong command line is refused with status 2.
"$sim" >/dev/null 2>&1
status=$?
if [ $status -ne 2 ]; then fail usage "no arguments: exit status $status, expected 2"; else passed=$((passed + 1)); fi
"$sim" --dir "$work/nofile.dir" "$work/does-not-exist.qvs" >/dev/null 2>&1
status=$?
if [ $status -ne 2 ]; then fail usage "missing script: exit status $status, expected 2"; else passed=$((passed + 1)); fi

# A script that is a folder or cannot be opened or read to its end is refused with status 2,
# nothing printed and the reason on standard error, before the component folder is made.
# unreadable NAME MESSAGE SCRIPT [STDIN]
unreadable() {
  name=$1 message=$2 script=$3 input=${4:-/dev/null}
  rm -rf "$work/unreadable.dir"
  "$sim" --dir "$work/unreadable.dir" "$script" <"$input" >"$work/unreadable.out" \
    2>"$work/unreadable.stderr"
  status=$?
  got=$(cat "$work/unreadable.stderr")
  if [ $status -ne 2 ] || [ -s "$work/unreadable.out" ] || [ "$got" != "quorvel-sim: $message" ] ||
     [ -e "$work/unreadable.dir" ]; then
    fail "unreadable $name" "status $status, stderr: $got"
  else
    passed=$((passed + 1))
  fi
}
mkdir "$work/folder.qvs"
unreadable folder "the script '$work/folder.qvs' is a folder, not a file" "$work/folder.qvs"
unreadable missing "cannot open the script '$work/none.qvs': No such file or directory" \
  "$work/none.qvs"
unreadable stdin-folder "cannot read the script from standard input: Is a directory" - \
  "$work/folder.qvs"
# Opened, but every read fails (the first page of the process's memory is not mapped).
if [ -r /proc/self/mem ]; then
  unreadable read-error "cannot read the script '/proc/self/mem': Input/output error" \
    /proc/self/mem
fi
# Without the right to read it (root reads every file).
if [ "$(id -u)" -ne 0 ]; then
  printf 'tick\n' >"$work/locked.qvs"
  chmod 000 "$work/locked.qvs"
  unreadable no-permission "cannot open the script '$work/locked.qvs': Permission denied" \
    "$work/locked.qvs"
fi

# A FIFO as the settings file and as the log (anyone who may write the folder can make one):
# nothing waits on them. The control starts on the defaults, its lines are lost, `show ini`
# and `show log` print nothing, and standard error names both once.
mkdir "$work/fifo.dir"
mkfifo "$work/fifo.dir/OX_Quorvel.ini" "$work/fifo.dir/Quorvel-M7_3.log"
printf 'init 3 1 M7\nshow ini\nshow log\nshow state\n' >"$work/fifo.qvs"
timeout 20 "$sim" --dir "$work/fifo.dir" "$work/fifo.qvs" >"$work/fifo.out" 2>"$work/fifo.stderr"
status=$?
want_err="quorvel-sim: the settings file $work/fifo.dir/OX_Quorvel.ini is a FIFO, not a regular file: it reads as missing
quorvel-sim: the log $work/fifo.dir/Quorvel-M7_3.log is a FIFO, not a regular file: no line is written to it"
if [ $status -ne 0 ] || [ "$(cat "$work/fifo.stderr")" != "$want_err" ] ||
   grep -q '^ini: \|^log: ' "$work/fifo.out" || ! grep -q '^state Schritt=' "$work/fifo.out" ||
   [ ! -p "$work/fifo.dir/OX_Quorvel.ini" ] || [ ! -p "$work/fifo.dir/Quorvel-M7_3.log" ]; then
  fail fifo "status $status (124: it hung), stderr: $(cat "$work/fifo.stderr")"
else
  passed=$((passed + 1))
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
