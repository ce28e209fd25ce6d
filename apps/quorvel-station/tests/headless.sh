#!/usr/bin/env bash
# A headless run has no widgets: no platform plugin is loaded and the stations still tick and
# print their status lines; --screenshot keeps the window, on the offscreen platform.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# loaded_platform PID: the platform plugins mapped into the process, one a line.
loaded_platform() { grep -o 'platforms/libq[a-z]*\.so' "/proc/$1/maps" | sort -u || true; }

# Without a display, and with --headless and a platform named (a display or not).
for run in "auto" "flag"; do
  if [ "$run" = auto ]; then
    start_headless --station 1:1:M7 --after 6
  else
    fresh_output
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 \
      "$station" --dir "$dir" --viewer true --headless --station 1:1:M7 --after 6 \
      >>"$out" 2>>"$err" &
    pid=$!
  fi
  wait_for "$out" 'lamp=green' || true
  plugins=$(loaded_platform "$pid")
  wait "$pid" || problem "$run: quorvel-station ended with status $?"
  [ -z "$plugins" ] || problem "$run: a headless run loaded $plugins"
  expect "$out" '^[0-9:]{8} M7_Quorvel_1 lamp=green komm="' "$run: the status line of a good station"
  expect "$err" 'running on the offscreen platform without widgets' "$run: the notice"
  finish ""
done

# The screenshot needs the window: the offscreen platform carries it.
start_headless --station 1:1:M7 --screenshot "$dir/shot.png" --after 3
wait_for "$out" 'lamp=' || true
plugins=$(loaded_platform "$pid")
wait "$pid" || problem "screenshot: quorvel-station ended with status $?"
[ "$plugins" = "platforms/libqoffscreen.so" ] || problem "screenshot: platform '$plugins'"
[ -s "$dir/shot.png" ] || problem "no screenshot"
finish "headless test passed: no platform plugin without the window, offscreen with it"
