#!/bin/sh
# Makes the Wine prefix that the installer test copies afresh for every run, from the Windows
# end-to-end test's prefix (Xvfb desktop with a taskbar). Usage: make_msi_prefix.sh E2E_PREFIX DIR
# COM5 points at DIR/ports/COM5, where the scanner simulator links its pty. winemenubuilder is
# switched off: an installer's shortcuts must not reach the menus of this machine's own desktop.
set -eu
from=$1
dir=$2
prefix=$dir/base/wine-prefix
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
rm -rf "$prefix"
mkdir -p "$dir/ports" "$dir/base"
cp -a "$from" "$prefix"
rm -f "$prefix/.tolvane-e2e"
reg="$dir/msi-settings.reg"
cat >"$reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]
"COM5"="$dir/ports/COM5"

[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]
"winemenubuilder.exe"=""
REG
wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
wineserver -w
grep -q "\"COM5\"=\"$dir/ports/COM5\"" "$prefix/system.reg" || {
  echo "COM5 not registered in $prefix" >&2
  exit 1
}
grep -q '"winemenubuilder.exe"=""' "$prefix/user.reg" || {
  echo "winemenubuilder not switched off in $prefix" >&2
  exit 1
}
# wine_session.sh asks for this mark on the prefix it runs.
touch "$prefix/.tolvane-e2e"
