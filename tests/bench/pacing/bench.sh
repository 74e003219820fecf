#!/bin/bash
# Pauses while typing, measured on the receiving side of the whole program
# (tolvane --headless fed by tolvane-scanner): characters per second at --key-delay-ms 0, 1
# and 20, and how much longer than asked each pause between two characters' key presses is
# (p50, p99). Outputs: trace (lines stamped as they arrive through a pipe), x11 under a
# private Xvfb (the X server's timestamps, 1 ms steps), and the Windows program under Wine
# (wine.sh: the target's message times) when its build is there.
# Usage: bench.sh BUILD_DIR [CHARS] [WIN64_BUILD_DIR (default: build-win64 beside the tree)]
set -u
BUILD=$(cd "${1:?usage: bench.sh BUILD_DIR}" && pwd)
CHARS=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
TOLVANE=$BUILD/src/app/tolvane
SCANNER=$BUILD/tools/tolvane-scanner
TARGET=$BUILD/tests/e2e/x11/x11_target
for f in "$TOLVANE" "$SCANNER" "$TARGET"; do [ -x "$f" ] || { echo "missing $f (build it)"; exit 1; }; done

work=$(mktemp -d)
. "$here/../../e2e/lib/x_session.sh"
tolvane_pid=
scanner_pid=
cleanup() {
  [ -n "$tolvane_pid" ] && kill "$tolvane_pid" 2> /dev/null
  [ -n "$scanner_pid" ] && kill "$scanner_pid" 2> /dev/null
  x_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 0 > "$work/tolvane.ini"
barcode=$(python3 -c "
import random; random.seed(7)
a = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'
print(''.join(random.choice(a) for _ in range($CHARS)))")

# Sends the barcode and keeps the port (one that went away would cut the barcode); end_scan
# lets it go.
scan() {
  "$SCANNER" --config-dir="$work" --port=5 --wait-connect=20 --stay "$barcode" \
    > "$work/scan.out" 2>&1 &
  scanner_pid=$!
  for _ in $(seq 400); do grep -q '^> ' "$work/scan.out" && break; sleep 0.05; done
}
end_scan() {
  kill "$scanner_pid" 2> /dev/null
  wait "$scanner_pid" 2> /dev/null
  scanner_pid=
}
# Waits until the window has $1 lines.
wait_lines() {
  for _ in $(seq 600); do [ "$(grep -c '^LINE' "$work/target.out")" -ge "$1" ] && return 0; sleep 0.05; done
  return 1
}

echo "pacing: a barcode of $CHARS characters (load: $(cut -d' ' -f1 /proc/loadavg))"
for delay in 0 1 20; do
  rm -f "$work/trace.pipe"
  mkfifo "$work/trace.pipe"
  : > "$work/figures"
  python3 "$here/pacing_figures.py" trace "$delay" "$work/trace.pipe" > "$work/figures" &
  reader=$!
  "$TOLVANE" --headless --output=trace --layout=us --config-dir="$work" --key-delay-ms="$delay" \
    > "$work/trace.pipe" 2> "$work/trace.err" &
  tolvane_pid=$!
  scan
  for _ in $(seq 600); do [ -s "$work/figures" ] && break; sleep 0.05; done
  kill -TERM "$tolvane_pid"
  wait "$tolvane_pid" 2> /dev/null
  tolvane_pid=
  end_scan
  wait "$reader"
  cat "$work/figures"
done

x_start_server "$work" || exit 1
setxkbmap us 2> /dev/null
"$TARGET" --presses > "$work/target.out" 2> /dev/null &
x_pids+=($!)
for _ in $(seq 100); do grep -q READY "$work/target.out" && break; sleep 0.05; done
grep -q READY "$work/target.out" || { echo "target window not ready"; exit 1; }
lines=0
for delay in 0 1 20; do
  before=$(wc -l < "$work/target.out")
  "$TOLVANE" --headless --output=x11 --config-dir="$work" --key-delay-ms="$delay" \
    > /dev/null 2> "$work/x11.err" &
  tolvane_pid=$!
  scan
  lines=$((lines + 1))
  wait_lines "$lines" || { echo "  x11 $delay ms: the window got no line"; cat "$work/x11.err"; exit 1; }
  kill -TERM "$tolvane_pid"
  wait "$tolvane_pid" 2> /dev/null
  tolvane_pid=
  end_scan
  tail -n +"$((before + 1))" "$work/target.out" > "$work/x11-$delay.log"
  python3 "$here/pacing_figures.py" x11 "$delay" "$work/x11-$delay.log"
done
x_cleanup

win64=${3:-$here/../../../build-win64}
if [ -f "$win64/e2e-wine/wine-prefix/.tolvane-e2e" ]; then
  bash "$here/wine.sh" "$win64" "$SCANNER" "$CHARS"
else
  echo "  wine: skipped (no Windows build with its Wine prefix in $win64: scripts/build windows)"
fi
