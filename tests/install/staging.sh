#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR, prefix /usr) and runs the installed
# programs from there: --version, quorvel-sim on the README's example and a headless run of
# quorvel-station, which must take its tables from the installed folder and keep its settings
# and logs in $XDG_STATE_HOME/quorvel. The installed unit must name the installed program, pass
# systemd-analyze verify in the staging tree and score at most 2.0 in its security analysis.
#
#   staging.sh BUILD_DIR SOURCE_DIR VERSION WITH_QT MAN_PAGES SANITIZED   (the last three 1 or 0)
set -euo pipefail
build=${1:?usage: staging.sh BUILD_DIR SOURCE_DIR VERSION WITH_QT MAN_PAGES SANITIZED}
source=$2 version=$3 with_qt=$4 man_pages=$5 sanitized=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
usr="$stage/usr"
. "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# Runs an installed program with nothing of the developer's environment that could help it.
installed() {
  env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE \
    LC_ALL=C.UTF-8 XDG_STATE_HOME="$work/state" HOME="$work/home" "$@"
}

if ! DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi

# What is installed, and where: all below /usr but the configuration in /etc/quorvel, each
# package's copyright and changelog, no marker of the build tree.
packages=(quorvel-sim)
files=(bin/quorvel-sim)
[ "$man_pages" = 1 ] && files+=(share/man/man1/quorvel-sim.1.gz)
if [ "$with_qt" = 1 ]; then
  packages+=(quorvel-station quorvel-panel)
  files+=(bin/quorvel-station bin/quorvel-panel share/quorvel/languages/en.ini share/quorvel/languages/de.ini
    share/doc/quorvel/README.md share/doc/quorvel/docs/screenshot.png
    share/applications/quorvel-station.desktop
    share/icons/hicolor/scalable/apps/quorvel-station.svg
    lib/systemd/system/quorvel-station.service share/doc/quorvel/stations.example)
  [ "$man_pages" = 1 ] && files+=(share/man/man1/quorvel-station.1.gz share/man/man1/quorvel-panel.1.gz)
  [ -f "$stage/etc/quorvel/stations" ] || problem "missing: /etc/quorvel/stations"
  [ -f "$stage/etc/quorvel/quorvel-station.conf" ] || problem "missing: /etc/quorvel/quorvel-station.conf"
fi
for p in "${packages[@]}"; do
  files+=("share/doc/$p/copyright" "share/doc/$p/changelog.gz")
done
for f in "${files[@]}"; do [ -f "$usr/$f" ] || problem "missing: /usr/$f"; done
outside=$(cd "$stage" && find . -mindepth 1 ! -path ./usr ! -path './usr/*' ! -path ./etc \
  ! -path ./etc/quorvel ! -path './etc/quorvel/*')
[ -z "$outside" ] || problem "unexpected: files outside /usr and /etc/quorvel: $outside"
[ -z "$(find "$stage" -name quorvel-build-tree)" ] || problem "unexpected: the build tree's marker"
[ -z "$(find "$usr/share/man" -name '*.1')" ] || problem "unexpected: a man page not compressed"
if [ "$man_pages" = 1 ]; then
  for page in "$usr"/share/man/man1/*.1.gz; do
    zcat "$page" >"$work/page"
    expect "$work/page" '^\.SH SYNOPSIS' "the synopsis of $(basename "$page")"
    expect "$work/page" '^\.SH "SEE ALSO"' "the see-also section of $(basename "$page")"
  done
fi

# quorvel-sim: its version, and the README's example as the README shows it.
installed "$usr/bin/quorvel-sim" --version >"$work/version" || problem "quorvel-sim --version failed"
[ "$(cat "$work/version")" = "quorvel-sim $version" ] ||
  problem "quorvel-sim --version: '$(cat "$work/version")', expected 'quorvel-sim $version'"
sims="$source/apps/quorvel-sim/tests"
if installed "$usr/bin/quorvel-sim" --dir "$work/sim" "$sims/readme.qvs" >"$work/sim.raw"; then
  sed "s|$work/sim|DIR|g" "$work/sim.raw" >"$work/sim.out"
  diff -u "$sims/readme.expected" "$work/sim.out" || problem "quorvel-sim: the README's example differs"
else
  problem "quorvel-sim on the README's example ended with status $?"
fi

if [ "$with_qt" = 1 ]; then
  # The unit as systemd reads it from the staging tree as root: its ExecStart must be the
  # installed program (a unit configured for another prefix would not start), and verify must
  # accept it without a word. Beside the staged files the tree gets the system's own units,
  # which the unit's dependencies name, and the shell of its ExecStartPre.
  unit="$usr/lib/systemd/system/quorvel-station.service"
  exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [ "$exec_start" = /usr/bin/quorvel-station ] ||
    problem "the unit's ExecStart is '$exec_start', not the installed /usr/bin/quorvel-station"
  [ -x "$stage$exec_start" ] || problem "the unit's ExecStart $exec_start is not in the staging tree"
  # Its ExecStartPre, as systemd runs it in the state folder (systemd turns each \\ into \):
  # a settings file that is not there gets the logs' folder /var/log/quorvel, one that is there
  # stays as it is.
  pre=$(sed -n "s/^ExecStartPre=\/bin\/sh -c '\(.*\)'\$/\1/p" "$unit" | sed 's/\\\\/\\/g')
  mkdir -p "$work/pre"
  (cd "$work/pre" && sh -c "$pre") || problem "the unit's ExecStartPre failed"
  [ "$(cat "$work/pre/OX_Quorvel.ini" 2>/dev/null)" = "$(printf '[General]\r\nLogfilePath=/var/log/quorvel\r')" ] ||
    problem "the unit's ExecStartPre wrote '$(cat -A "$work/pre/OX_Quorvel.ini" 2>&1)'"
  printf '[General]\r\nLogfileLevel=3\r\n' >"$work/pre/OX_Quorvel.ini"
  (cd "$work/pre" && sh -c "$pre") || problem "the unit's ExecStartPre failed on a settings file"
  expect "$work/pre/OX_Quorvel.ini" 'LogfileLevel=3' 'the settings file kept by ExecStartPre'
  refuse "$work/pre/OX_Quorvel.ini" 'LogfilePath' 'a settings file changed by ExecStartPre'
  # Its ExecReload, as systemd runs it with the main process's id: SIGHUP to that process.
  reload=$(sed -n "s/^ExecReload=\/bin\/sh -c '\(.*\)'\$/\1/p" "$unit")
  [ -n "$reload" ] || problem "missing: the unit's ExecReload through /bin/sh"
  bash -c 'trap "touch \"$1.hup\"; exit 0" HUP; touch "$1.ready"
    for _ in $(seq 100); do sleep 0.1; done' bash "$work/main" &
  main=$!
  for _ in $(seq 100); do [ -f "$work/main.ready" ] && break; sleep 0.05; done
  sh -c "${reload//\$\{MAINPID\}/$main}" || problem "the unit's ExecReload failed"
  wait "$main" || true
  [ -f "$work/main.hup" ] || problem "the unit's ExecReload sent no SIGHUP to the main process"
  if ! command -v systemd-analyze >/dev/null; then
    problem "missing: systemd-analyze (scripts/setup installs systemd)"
  else
    root="$work/root"
    mkdir -p "$root/usr/lib/systemd" "$root/bin"
    cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
    cp -a "$stage/." "$root/"
    cp -L /bin/sh "$root/bin/sh"
    if ! said=$(systemd-analyze verify --man=no --root="$root" quorvel-station.service 2>&1) ||
      [ -n "$said" ]; then
      problem "systemd-analyze verify of the staged unit: $said"
    fi
    # The exposure score, 0 to 10 (threshold in tenths): at most 2.0.
    if ! systemd-analyze security --offline=yes --root="$root" --threshold=20 \
      quorvel-station.service >"$work/security" 2>&1; then
      problem "the unit's security exposure is above 2.0: $(tail -1 "$work/security")"
    fi
    echo "$(tail -1 "$work/security")"
  fi

  station="$usr/bin/quorvel-station"
  # The service's program needs Qt Core, not Qt GUI or Qt Widgets; the window program does.
  readelf -d "$station" >"$work/needed"
  expect "$work/needed" 'libQt6Core' 'Qt Core needed by quorvel-station'
  refuse "$work/needed" 'libQt6(Widgets|Gui)' 'Qt Widgets or Qt GUI needed by quorvel-station'
  readelf -d "$usr/bin/quorvel-panel" >"$work/needed"
  expect "$work/needed" 'libQt6Widgets' 'Qt Widgets needed by quorvel-panel'
  # bash completion offers the installed program's options.
  completion="$usr/share/bash-completion/completions/quorvel-station"
  if [ -f "$completion" ]; then
    offered=$(installed bash -c '. "$1"; COMP_WORDS=("$2" --mqtt-p); COMP_CWORD=1
      _quorvel_station; echo "${COMPREPLY[*]}"' bash "$completion" "$station")
    [ "$offered" = "--mqtt-password-file --mqtt-prefix" ] ||
      problem "bash completion of --mqtt-p: '$offered'"
  else
    problem "missing: the bash completion of quorvel-station"
  fi
  installed "$station" --version >"$work/version" || problem "quorvel-station --version failed"
  [ "$(head -1 "$work/version")" = "quorvel-station $version" ] ||
    problem "quorvel-station --version: '$(cat "$work/version")'"
  expect "$work/version" '^revision [A-Za-z0-9._+~-]+$' 'the revision in --version'
  # The configuration the unit reads, as the package installs it, is a good one: the installed
  # program starts from it (here for --print-symbols, which ends at once).
  conf="$stage/etc/quorvel/quorvel-station.conf"
  expect "$unit" '^ExecStart=/usr/bin/quorvel-station --config /etc/quorvel/quorvel-station.conf$' \
    'the configuration file in the unit'
  # Its station list here is one of a designation of its own, so that the symbols show it read.
  { cat "$stage/etc/quorvel/stations"; echo 3:1:S9; } >"$work/stations"
  sed "s|^stations = /etc/quorvel/stations\$|stations = $work/stations|" "$conf" \
    >"$work/quorvel-station.conf"
  installed "$station" --config "$work/quorvel-station.conf" --print-symbols >"$work/symbols" ||
    problem "the installed configuration file: quorvel-station --config ended with status $?"
  expect "$work/symbols" 'S9_qvl' 'the stations of the station list that the file names'
  # The service's status lines: a line when a station changes, under the journal.
  expect "$conf" '^#status-lines = changes$' 'status-lines in the configuration file' 
  # No folder of the source tree is compiled in (the debug information names them).
  if [ "$sanitized" = 0 ]; then
    objcopy --strip-debug "$station" "$work/stripped"
    if grep -qaF "$source/" "$work/stripped"; then
      problem "unexpected: the source folder $source in the installed quorvel-station"
    fi
  fi

  # A text changed in the installed English table shows that table is the one read.
  tables="$usr/share/quorvel/languages"
  sed -i 's/^@Vantrel.System.11 = .*/@Vantrel.System.11 = Starting (installed)/' "$tables/en.ini"
  if installed "$station" --headless --after 3 --viewer true >"$work/out" 2>"$work/err"; then
    expect "$work/out" '^[0-9:]{8} M7_Quorvel_1 lamp=black komm="Starting \(installed\)' \
      'the installed table'"'"'s text in a status line'
    expect "$work/out" '^[0-9:]{8} M7_Quorvel_2 lamp=' 'a status line of station 2'
    expect "$work/err" "^quorvel-station: component folder $work/state/quorvel\$" \
      'the component folder in $XDG_STATE_HOME'
    refuse "$work/err" 'language keys' 'a warning about the tables'
    [ -f "$work/state/quorvel/Quorvel-M7_1.log" ] || problem "missing: the log of station 1"
    [ -z "$(find "$usr" -name '*.log')" ] || problem "unexpected: a log beside the installed program"
  else
    problem "quorvel-station --headless --after 3 ended with status $?"
  fi
  if [ "$fail" -ne 0 ]; then
    echo "--- output"; cat "$work/out"; echo "--- errors"; cat "$work/err"
  fi
fi

[ "$fail" -eq 0 ] || exit 1
echo "staging install test passed: the installed programs run from $usr"
