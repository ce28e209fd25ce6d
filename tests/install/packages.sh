#!/usr/bin/env bash
# Builds the Debian packages of the build (cpack) into OUT and checks what each holds: the
# headless service's package needs no Qt Widgets (nor Qt GUI), the window's package needs the
# service's, the unit names the packaged program, the
# configuration files are conffiles, the maintainer scripts go through deb-systemd-helper, every
# package has its copyright and changelog and its man pages compressed.
#
#   packages.sh BUILD_DIR OUT VERSION WITH_QT
set -euo pipefail
build=${1:?usage: packages.sh BUILD_DIR OUT VERSION WITH_QT}
out=$2 version=$3 with_qt=$4
. "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

rm -rf "$out"
mkdir -p "$out"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
arch=$(dpkg --print-architecture)
packages=(quorvel-sim)
[ "$with_qt" = 1 ] && packages+=(quorvel-station quorvel-panel)
for p in "${packages[@]}"; do
  deb="$out/${p}_${version}_${arch}.deb"
  if [ ! -f "$deb" ]; then
    problem "missing: the package $p ($(basename "$deb"))"
    continue
  fi
  dpkg-deb --contents "$deb" | awk '{print $NF}' >"$out/$p.files"
  expect "$out/$p.files" "^\./usr/share/doc/$p/copyright\$" "the copyright file of $p"
  expect "$out/$p.files" "^\./usr/share/doc/$p/changelog\.gz\$" "the changelog of $p"
  expect "$out/$p.files" "^\./usr/share/man/man1/$p\.1\.gz\$" "the compressed man page of $p"
  refuse "$out/$p.files" '\.1$' "a man page not compressed in $p"
  dpkg-deb --field "$deb" Maintainer >"$out/$p.maintainer"
  expect "$out/$p.maintainer" '^[^<]+ <[^@> ]+@[^@> ]+>$' "a maintainer with an address in $p"
done
[ -f "$out/quorvel-sim_${version}_${arch}.deb" ] &&
  dpkg-deb --field "$out/quorvel-sim_${version}_${arch}.deb" Depends >"$out/sim.depends" &&
  refuse "$out/sim.depends" 'libqt6' 'a Qt library among the dependencies of quorvel-sim'

station="$out/quorvel-station_${version}_${arch}.deb"
panel="$out/quorvel-panel_${version}_${arch}.deb"
if [ "$with_qt" = 1 ] && [ -f "$station" ] && [ -f "$panel" ]; then
  dpkg-deb --field "$station" Depends >"$out/station.depends"
  expect "$out/station.depends" 'libqt6core6' 'Qt Core among the dependencies of quorvel-station'
  refuse "$out/station.depends" 'libqt6widgets' 'Qt Widgets among the dependencies of quorvel-station'
  refuse "$out/station.depends" 'libqt6gui' 'Qt GUI among the dependencies of quorvel-station'
  refuse "$out/station.depends" 'xdg-utils' 'xdg-utils among the dependencies of quorvel-station'
  dpkg-deb --field "$station" Recommends >"$out/station.recommends" || true
  refuse "$out/station.recommends" '.' 'a recommendation of the headless quorvel-station'
  dpkg-deb --field "$panel" Depends >"$out/panel.depends"
  expect "$out/panel.depends" "quorvel-station \\(= $version\\)" 'quorvel-station of its version, for quorvel-panel'
  expect "$out/panel.depends" 'libqt6widgets' 'Qt Widgets among the dependencies of quorvel-panel'
  expect "$out/quorvel-panel.files" '^\./usr/share/applications/quorvel-station\.desktop$' \
    'the desktop entry in quorvel-panel'
  refuse "$out/quorvel-station.files" '\.desktop$|/icons/' 'a desktop entry or icon in quorvel-station'
fi
if [ "$with_qt" = 1 ] && [ -f "$station" ]; then
  dpkg-deb --raw-extract "$station" "$out/station"
  unit="$out/station/usr/lib/systemd/system/quorvel-station.service"
  if [ -f "$unit" ]; then
    expect "$unit" '^ExecStart=/usr/bin/quorvel-station --config /etc/quorvel/quorvel-station\.conf$' \
      'the packaged program and its configuration in ExecStart'
  else
    problem "missing: the unit in quorvel-station"
  fi
  [ -x "$out/station/usr/bin/quorvel-station" ] || problem "missing: /usr/bin/quorvel-station"
  expect "$out/station/DEBIAN/conffiles" '^/etc/quorvel/stations$' '/etc/quorvel/stations as a conffile'
  expect "$out/station/DEBIAN/conffiles" '^/etc/quorvel/quorvel-station\.conf$' \
    'the configuration file as a conffile'
  for f in $(cat "$out/station/DEBIAN/conffiles"); do
    [ -f "$out/station$f" ] || problem "the conffile $f is not in the package"
  done
  expect "$out/station/DEBIAN/postinst" 'deb-systemd-helper update-state quorvel-station.service' \
    'the enable links recorded at installation'
  expect "$out/station/DEBIAN/postrm" 'deb-systemd-helper purge quorvel-station.service' \
    'the enable links removed at purge'
  expect "$out/station/DEBIAN/postrm" '/var/lib/private/quorvel' 'the state removed at purge'
  for script in postinst prerm postrm; do
    sh -n "$out/station/DEBIAN/$script" || problem "the $script of quorvel-station is no shell script"
  done
fi

[ "$fail" -eq 0 ] || exit 1
echo "packages built and checked in $out: ${packages[*]}"
