#!/usr/bin/env bash
# Without --dir and --language: the component folder and the start language. The program is
# copied into a folder of its own. With the build tree's marker file beside it, its folder is
# the component folder; without, $XDG_STATE_HOME/quorvel, else ~/.local/state/quorvel, made
# at start, and the tables are those installed at ../share/quorvel/languages. The headless
# run names the folder once on standard error. The start language is the user's locale's
# when there is a table for it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bin="$dir/bin"
mkdir -p "$bin" "$dir/share/quorvel"
cp "$station" "$bin/quorvel-station"
cp -r "$(dirname "$station")/languages" "$dir/share/quorvel/languages"

# run ENV...: a headless run of the copy for 2 seconds, in the environment ENV and without
# XDG_STATE_HOME, HOME, LANGUAGE and LC_ALL unless ENV names them.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_STATE_HOME -u HOME -u LANGUAGE \
    -u LC_ALL LANG=C.UTF-8 "$@" "$bin/quorvel-station" --viewer true --after 2 >"$out" 2>"$err" ||
    problem "quorvel-station ended with status $? in $*"
}

# folder WHERE WHAT: the run used WHERE as its component folder, and named it once.
folder() {
  local n
  n=$(grep -c '^quorvel-station: component folder ' "$err" || true)
  [ "$n" -eq 1 ] || problem "$2: $n lines naming the component folder, expected 1"
  expect "$err" "^quorvel-station: component folder $1\$" "$2: the component folder $1"
  [ -f "$1/Quorvel-M7_1.log" ] || problem "$2: no log of station 1 in $1"
}

touch "$bin/quorvel-build-tree"
cp -r "$dir/share/quorvel/languages" "$bin/languages"
run XDG_STATE_HOME="$dir/state" HOME="$dir/home"
folder "$bin" 'in the build tree'
[ ! -e "$dir/state" ] || problem 'in the build tree: the state folder was made'
rm -r "$bin/quorvel-build-tree" "$bin/languages" "$bin"/*.log

run XDG_STATE_HOME="$dir/state" HOME="$dir/home"
folder "$dir/state/quorvel" 'XDG_STATE_HOME'
refuse "$err" 'language keys' 'XDG_STATE_HOME: the installed tables not found'
expect "$out" ' M7_Quorvel_1 lamp=black komm="Starting ' 'XDG_STATE_HOME: the English texts'
[ -z "$(ls "$bin"/*.log 2>/dev/null)" ] || problem 'XDG_STATE_HOME: a log beside the program'

run XDG_STATE_HOME=relative/state HOME="$dir/home"
folder "$dir/home/.local/state/quorvel" 'a relative XDG_STATE_HOME'
[ ! -e relative ] || problem 'a relative XDG_STATE_HOME: it was made'

run HOME="$dir/home" LANG=de_DE.UTF-8
expect "$out" ' M7_Quorvel_1 lamp=black komm="Start ' 'LANG=de_DE.UTF-8: the German texts'
run HOME="$dir/home" LC_ALL=de_AT.UTF-8
expect "$out" ' M7_Quorvel_1 lamp=black komm="Start ' 'LC_ALL=de_AT.UTF-8: the German texts'
run HOME="$dir/home" LANG=fr_FR.UTF-8
expect "$out" ' M7_Quorvel_1 lamp=black komm="Starting ' 'LANG=fr_FR.UTF-8: the English texts'
finish "defaults test passed: the component folder and the start language without options"
