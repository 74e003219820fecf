#!/bin/sh
# Creates the build folder's Wine prefix once (about 10 s, no network). Usage: wine-prefix.sh DIR
# Only this prefix's wineserver is ever waited for or stopped.
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No display while the prefix is made: nothing here needs one, and a stray X server must not
# decide the prefix's settings.
unset DISPLAY
# Run only while the stamp is missing: a prefix left half-made by an interrupted build is
# made afresh.
rm -rf "$prefix"
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed for $prefix" >&2; exit 1; }
# COM5 is a fixed path that each test points at a pty of its own: Wine reads its port map only
# when the wineserver starts.
mkdir -p "$prefix/tolvane-ports"
wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$prefix/tolvane-ports/COM5" /f \
  >/dev/null 2>&1 || { echo "cannot map COM5 in $prefix" >&2; exit 1; }
wineserver -w
touch "$prefix/.tolvane-prefix"
