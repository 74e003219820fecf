#!/usr/bin/env bash
# Runs the layout test under Wine on X servers of its own, one with the us and one with the de
# layout: Wine reads the keyboard layout from the X server when a process starts.
# Usage: win32_layout_test.sh WINE_RUN PREFIX TEST_EXE WORK_DIR
# Stops only what it started: its Xvfb (by PID) and the wineserver of the build's own prefix.
#
# The layout is given to Xvfb through its xkb tree, not with setxkbmap: on this Xvfb (21.1)
# setxkbmap returns 0 and the server keeps its us keymap (read back with xkbcomp).
set -uo pipefail
wine_run=$1 prefix=$2 exe=$3 work=$4
mkdir -p "$work"

# Copies of the xkb tree. Both drop the ( and ) that Xvfb's default keymap puts on extra keys,
# which Wine then takes for the main ones; the de tree makes the server's default symbols German.
make_tree() {
  local layout=$1 tree=$work/xkb-$1
  if [ ! -f "$tree/.ready" ]; then
    rm -rf "$tree"
    cp -r /usr/share/X11/xkb "$tree"
    sed -i -E '/key <I18[78]>.*paren(left|right)/d' "$tree/symbols/inet"
    if [ "$layout" != us ]; then
      printf 'default partial alphanumeric_keys modifier_keys\nxkb_symbols "basic" {\n  include "%s(basic)"\n};\n' \
        "$layout" >"$tree/symbols/us"
    fi
    touch "$tree/.ready"
  fi
  echo "$tree"
}

xvfb_pid=
stop_xvfb() {
  [ -n "$xvfb_pid" ] || return 0
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
}
stop() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  stop_xvfb
}
trap stop EXIT

start_xvfb() {
  : >"$work/display"
  exec {fd}>"$work/display"
  Xvfb -displayfd "$fd" -screen 0 640x480x24 -nolisten tcp -xkbdir "$1" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec {fd}>&-
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.02; done
  [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; return 1; }
  export DISPLAY=":$(tr -d '\n' <"$work/display")"
}

status=0
for layout in us de; do
  tree=$(make_tree "$layout")
  start_xvfb "$tree" || { status=1; continue; }
  # A running wineserver keeps the desktop of processes started on another display.
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  out=$(TOLVANE_TEST_LAYOUT=$layout "$wine_run" "$prefix" "$exe" 2>&1)
  rc=$?
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  stop_xvfb
  echo "--- layout $layout"
  echo "$out"
  # Judged from the output too: a skipped or empty run is not a pass.
  if [ $rc -ne 0 ] || ! grep -q '^\[  PASSED  \] 1 test' <<<"$out" || grep -q SKIPPED <<<"$out"; then
    echo "FAIL: layout $layout"
    status=1
  fi
done
exit $status
