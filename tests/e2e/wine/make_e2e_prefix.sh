#!/bin/sh
# Makes the Windows end-to-end test's Wine prefix from the build folder's prefix (a copy, so the
# other Wine tests keep theirs as it is). Usage: make_e2e_prefix.sh BUILD_PREFIX E2E_DIR
# COM5 is published through mountmgr (listed by QueryDosDevice) and points at E2E_DIR/ports/COM5,
# where the scanner simulator links each pty it makes. The desktop named "shell" is Wine's
# virtual desktop with a taskbar, whose notification area shows the icons; it also spares
# each hidden window the wait for a window manager that Xvfb does not have.
set -eu
from=$1
dir=$2
prefix=$dir/wine-prefix
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
rm -rf "$prefix"
mkdir -p "$dir/ports"
cp -a "$from" "$prefix"
rm -f "$prefix/.tolvane-prefix"
reg="$dir/e2e-settings.reg"
cat >"$reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]
"COM5"="$dir/ports/COM5"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="shell"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"shell"="1024x768"
REG
wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
wineserver -w
grep -q '"COM5"=' "$prefix/system.reg" || { echo "COM5 not registered in $prefix" >&2; exit 1; }
touch "$prefix/.tolvane-e2e"
