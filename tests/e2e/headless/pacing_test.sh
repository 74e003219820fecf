#!/usr/bin/env bash
# Pauses while typing, through the whole program: bad --key-delay-ms / --suffix-delay-ms
# values are refused; with --key-delay-ms the loop keeps running while a long barcode is typed
# (keep-alive bytes between the two barcodes' feedback bytes, the second barcode typed after
# the first); SIGTERM between two characters ends the program cleanly with every key that
# went down brought up, and says how far the barcode got.
# Usage: pacing_test.sh TOLVANE TOLVANE_SCANNER
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE TOLVANE_SCANNER}
scanner=${2:?usage: $0 TOLVANE TOLVANE_SCANNER}
here=$(dirname "$0")
. "$here/../lib/work_dir.sh"

[ -x "$tolvane" ] || fail "no program at $tolvane"
[ -x "$scanner" ] || fail "no simulator at $scanner"

for bad in --key-delay-ms=abc --key-delay-ms=1001 --key-delay-ms=-1 --suffix-delay-ms=5001 \
  --suffix-delay-ms=2.5; do
  "$tolvane" "$bad" --help >"$work/bad.out" 2>"$work/bad.err"
  status=$?
  [ "$status" -eq 2 ] && grep -q -- "${bad%%=*} needs a whole number of milliseconds" \
    "$work/bad.err" || fail "$bad: status $status, said: $(cat "$work/bad.err")"
done

printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$work/tolvane.ini"
cp "$work/tolvane.ini" "$work/tolvane.ini.before"

# start NAME OPTION...: the program on the trace output, in the background.
start() {
  local name=$1
  shift
  "$tolvane" --headless --output=trace --layout=us --config-dir="$work" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  tolvane_pid=$!
  pids+=("$tolvane_pid")
}

# Every key that went down came up again, in a trace.
all_keys_up() {
  awk '$1 == "key" { if ($3 == "down") held[$2]++; else held[$2]-- }
       END { for (k in held) if (held[k] != 0) { print "key " k " left down"; bad = 1 }
             exit bad }' "$1"
}

# Three seconds of a 60-character barcode at 50 ms, and a second barcode 0.3 s after it.
long=$(printf 'a%.0s' $(seq 60))
start loop --key-delay-ms=50
"$scanner" --config-dir="$work" --port=5 --wait-connect=20 --delay-ms=300 --linger-ms=5000 \
  "$long" "SECOND" >"$work/loop-scan.out" 2>"$work/loop-scan.err" || fail "the simulator failed"
kill -TERM "$tolvane_pid"
wait "$tolvane_pid" || fail "tolvane ended with status $?"
python3 -c "
import sys; sys.path.insert(0, '$here/../lib')
from trace_text import TraceText
t = TraceText()
for line in open('$work/loop.out'): t.feed(line)
want = ['$long'.upper(), 'SECOND']
sys.exit(0 if [s.upper() for s in t.lines] == want else print('typed', t.lines) or 1)
" || fail "the two barcodes, in order"
keepalives=$(awk '/^< F/ { f++; next } /^< t/ && f == 1 { n++ } END { print n + 0 }' \
  "$work/loop-scan.out")
[ "$keepalives" -ge 2 ] ||
  fail "$keepalives keep-alive bytes while the first barcode was typed (3 s); want 2 or more"
cmp -s "$work/tolvane.ini" "$work/tolvane.ini.before" || fail "the command line's pause was saved"

# SIGTERM between two characters of a 100-character barcode at 50 ms (5 s).
start stop --key-delay-ms=50
# The scanner stays: a port that went away would cut the barcode first.
"$scanner" --config-dir="$work" --port=5 --wait-connect=20 --stay \
  "$(printf 'B%.0s' $(seq 100))" >"$work/stop-scan.out" 2>"$work/stop-scan.err" &
pids+=($!)
for _ in $(seq 200); do grep -q '^> B' "$work/stop-scan.out" && break; sleep 0.05; done
sleep 1.5
kill -TERM "$tolvane_pid"
wait "$tolvane_pid" || fail "SIGTERM in the middle of a barcode: status $?"
typed=$(grep -c '^key 42 down' "$work/stop.out")
[ "$typed" -gt 0 ] && [ "$typed" -lt 100 ] || fail "$typed characters typed before SIGTERM"
all_keys_up "$work/stop.out" || fail "a key was left down"
grep -q "tolvane: a barcode was cut after [0-9]* of 100 characters (Tolvane is stopping)" \
  "$work/stop.err" || fail "the cut was not said"
echo "ok: bad pauses refused, the loop runs while a paced barcode is typed, SIGTERM leaves no key down"
