#!/bin/sh
# Runs inside the clean root: the tray program started from /usr/bin on Qt's offscreen
# platform (keys to the trace output) must load its window module from /usr/lib/tolvane/
# and keep running.
set -eu
out=$(mktemp -d)
QT_QPA_PLATFORM=offscreen tolvane --output=trace >"$out/out" 2>"$out/err" &
pid=$!
echo "$pid" >>/tmp/started.pids
i=0
until grep -q '/usr/lib/tolvane/libtolvane-gui.so' "/proc/$pid/maps" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -ge 100 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "the window module was not loaded"; cat "$out/err"; kill "$pid" 2>/dev/null; exit 1
  fi
  sleep 0.1
done
sleep 1
kill -0 "$pid" 2>/dev/null || { echo "the window program ended"; cat "$out/err"; exit 1; }
kill -TERM "$pid"
{ wait "$pid"; } 2>/dev/null || true
echo "$(id -un): the window program loaded /usr/lib/tolvane/libtolvane-gui.so"
rm -rf "$out"
