#!/bin/bash
# The cost of following the desktop's layout, paid once per barcode: under GNOME (dconf on a
# private session bus) and KDE (kxkbrc, no layout service: the call fails fast) and with no
# desktop (the system's configuration, read once).
# Usage: bench.sh BUILD_DIR
set -u
BUILD=$(cd "${1:?usage: bench.sh BUILD_DIR}" && pwd)
bench=$BUILD/tests/bench/desktop/desktop_layout_bench
[ -x "$bench" ] || { echo "missing $bench (build the tests)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" && printf '[Layout]\nLayoutList=de,fr\nUse=true\n' >"$work/config/kxkbrc"
for desktop in GNOME KDE none; do
  echo "--- $desktop"
  HOME=$work XDG_CONFIG_HOME=$work/config XDG_CURRENT_DESKTOP=$desktop \
    dbus-run-session -- bash -c '
      gsettings set org.gnome.desktop.input-sources sources "[('"'"'xkb'"'"', '"'"'de+nodeadkeys'"'"')]"
      "$0" --benchmark_min_time=0.2 2>/dev/null | grep "^BM_"' "$bench" 2>/dev/null
done
