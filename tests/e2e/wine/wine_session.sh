# Sourced by the Windows end-to-end test and benchmark: Xvfb on a display of its own with an
# xkb tree whose extra keys do not steal "(" and ")", and the test's own Wine prefix with a
# persistent wineserver. Stops only what it started and this prefix's wineserver.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/x_session.sh"

# wine_session_start E2E_DIR RUN_DIR PROBE_EXE
wine_session_start() {
  local dir=$1 run=$2 xkb=$1/xkb
  wine_probe_exe=$3
  if [ ! -f "$dir/wine-prefix/.tolvane-e2e" ]; then
    echo "FAIL: the test's Wine prefix is missing (the Windows build makes it)"
    return 1
  fi
  if [ ! -d "$xkb" ]; then
    cp -r /usr/share/X11/xkb "$xkb.tmp"
    sed -i -E '/key <I18[78]>.*paren(left|right)/d' "$xkb.tmp/symbols/inet"
    mv "$xkb.tmp" "$xkb"
  fi
  trap wine_session_stop EXIT
  x_start_server "$run" -xkbdir "$xkb" || return 1
  setxkbmap -layout us
  export WINEPREFIX=$dir/wine-prefix WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
  wineserver -p 30 2>>"$run/wineserver.stderr"
}

# The Windows programs the caller started (their wine PIDs), stopped with the session.
wine_pids=()
wine_stop_programs() {
  local p
  for p in "${wine_pids[@]}"; do kill "$p" 2>/dev/null; done
  wine_pids=()
  wineserver -k 2>/dev/null  # this prefix's server only
}
wine_session_stop() {
  wine_stop_programs
  x_cleanup
}

probe() { wine "$wine_probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
winpath() { winepath -w "$1" 2>/dev/null; }
# target_keys FILE [--forget]: the target's key presses so far, with their message times, and
# the keys held now, into FILE; --forget starts the next report afresh.
target_keys() {
  local file=$1
  shift
  rm -f "$file"
  probe target-keys "$(winpath "$file")" "$@" | grep -q 'written=1' && test -f "$file"
}

wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1))
  shift
  while ! "$@"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.2
  done
}

# Whether the notification area at the right end of Wine's taskbar shows our icon: the key
# cap's blue of res/tolvane.xpm among its pixels. $1: folder for the capture.
tray_shows_icon() {
  import -window root -crop 48x20+976+748 +repage "$1/tray.png" 2>/dev/null &&
    convert "$1/tray.png" -format %c histogram:info:- | grep -qi '#3C6E9E'
}
