#!/bin/bash
# The keystroke-injection label ("BadBarcode"): a barcode whose control bytes would press
# Ctrl+L (the browser's address bar) and Ctrl+V (paste), typed into a terminal on a private
# Xvfb. The terminal's program reads raw bytes, so every chord would show as its own byte:
# with the guard, exactly the address and the suffix's Return arrive; with --control-keys=all
# (the old behaviour), the chords arrive too, which shows that the check can fail.
# Usage: bad_barcode.sh DRIVER
set -u
DRIVER=$1
for tool in Xvfb xterm xdotool python3; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed (scripts/setup)"; exit 1; }
done

work=$(mktemp -d)
. "$(cd "$(dirname "$0")" && pwd)/../lib/x_session.sh"
cleanup() {
  x_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
x_start_server "$work" || exit 1
setxkbmap us 2> /dev/null

# Reads the terminal raw up to the first CR and writes what came, in hex.
cat > "$work/raw_line.py" << 'PY'
import os, sys, termios, tty
out = sys.argv[1]
tty.setraw(0)  # flushes what came before: the script waits for the ready file
open(out + ".ready", "w").close()
got = b""
while not got.endswith(b"\r"):
    got += os.read(0, 1)
with open(out + ".tmp", "w") as f:
    f.write(got.hex())
os.rename(out + ".tmp", out)
PY

pass=0
fail=0
run_case() {  # name want-hex driver-options...
  local name=$1 want=$2 title="raw-$RANDOM" got
  local out="$work/$title"
  shift 2
  xterm -T "$title" -geometry 80x10+0+0 -e python3 "$work/raw_line.py" "$out" &
  local term=$!
  x_pids+=($term)
  local win=
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --name "^$title\$" 2> /dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.05
  done
  [ -n "$win" ] || { echo "FAIL $name: no xterm window"; fail=$((fail + 1)); return; }
  xdotool mousemove --window "$win" 20 20 windowfocus --sync "$win" 2> /dev/null
  for _ in $(seq 100); do [ -e "$out.ready" ] && break; sleep 0.05; done
  "$DRIVER" "$@" $'\x0chttps://e.x/?d=\x16' || { echo "FAIL $name: driver"; fail=$((fail + 1)); }
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
  got=$(cat "$out" 2> /dev/null)
  if [ "$got" == "$want" ]; then
    echo "ok   $name"; pass=$((pass + 1))
  else
    echo "FAIL $name: the terminal got [$got], want [$want]"; fail=$((fail + 1))
  fi
  kill "$term" 2> /dev/null
  wait "$term" 2> /dev/null
}

address=$(printf '%s' 'https://e.x/?d=' | od -An -tx1 | tr -d ' \n')
run_case "guard: only the address, then Return" "${address}0d"
run_case "--control-keys=all: Ctrl+L and Ctrl+V reach the terminal" "0c${address}160d" \
  --control-keys=all
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
