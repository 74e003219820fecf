#!/bin/bash
# Pauses through the whole program on X11: tolvane --headless --output=x11 --key-delay-ms=20
# types a barcode of n characters into a real window, the X server's timestamps put at least
# n x 20 ms between the first character's key press and the Return's, and the text is exact
# (nothing bounds the pauses from above). Then SIGTERM lands in the middle of a paced barcode
# and the server's keymap shows no key held.
# Usage: x11_pacing.sh TOLVANE TOLVANE_SCANNER TARGET
set -u
TOLVANE=$1
SCANNER=$2
TARGET=$3

command -v Xvfb > /dev/null || { echo "FAIL: Xvfb is not installed (scripts/setup)"; exit 1; }

work=$(mktemp -d)
. "$(cd "$(dirname "$0")" && pwd)/../lib/x_session.sh"
tolvane_pid=
cleanup() {
  [ -n "$tolvane_pid" ] && kill "$tolvane_pid" 2> /dev/null
  x_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err; do [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 20 "$f"; }; done
  exit 1
}

x_start_server "$work" || exit 1
"$TARGET" --presses > "$work/target.out" 2> "$work/target.err" &
x_pids+=($!)
for _ in $(seq 100); do grep -q READY "$work/target.out" && break; sleep 0.05; done
grep -q READY "$work/target.out" || fail "target window not ready"

printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 > "$work/tolvane.ini"

start() {  # NAME OPTION...
  local name=$1
  shift
  "$TOLVANE" --headless --output=x11 --config-dir="$work" "$@" \
    > "$work/$name.out" 2> "$work/$name.err" &
  tolvane_pid=$!
}
stop() {
  kill -TERM "$tolvane_pid"
  wait "$tolvane_pid" || fail "tolvane ended with status $?"
  tolvane_pid=
}

# n = 40 characters, capitals among them: a Shift goes with its character.
BARCODE='Paced-4006381333931-AbCdEfGhIjKlMnOpQrSt'
n=${#BARCODE}
start paced --key-delay-ms=20
"$SCANNER" --config-dir="$work" --port=5 --wait-connect=20 --linger-ms=2500 "$BARCODE" \
  > "$work/scan.out" 2> "$work/scan.err" || fail "the simulator failed"
stop
line=$(grep '^LINE' "$work/target.out" | head -n 1)
[ "${line#LINE * }" == "$BARCODE" ] || fail "typed [${line#LINE * }], want [$BARCODE]"
first=$(awk '$1 == "PRESS" && $3 != "Shift_L" { print $2; exit }' "$work/target.out")
enter=$(awk '$1 == "PRESS" && $3 == "Return" { print $2; exit }' "$work/target.out")
span=$((enter - first))
[ "$span" -ge $((n * 20)) ] || fail "$span ms from the first key to Return; want at least $((n * 20))"
echo "ok   $n characters at --key-delay-ms=20: $span ms by the server's clock (at least $((n * 20)))"

# Characters the layout lacks, through spare key codes: two barcodes in a row, the second
# needing one already bound and one more. Their bindings go on the loop's timer shortly after
# the barcodes, while the program runs on.
lines_before=$(grep -c '^LINE' "$work/target.out")
start spare
"$SCANNER" --config-dir="$work" --port=5 --wait-connect=20 --linger-ms=2000 --escapes \
  'a\xe9b' '\xe9\xf1c' > "$work/scan-spare.out" 2> "$work/scan-spare.err" || fail "the simulator failed"
for _ in $(seq 100); do
  [ "$(grep -c '^LINE' "$work/target.out")" -ge $((lines_before + 2)) ] && break
  sleep 0.05
done
got=$(grep '^LINE' "$work/target.out" | sed -n "$((lines_before + 1)),$((lines_before + 2))p" |
  sed 's/^LINE [0-9]* //' | paste -sd '|')
[ "$got" == "aéb|éñc" ] || fail "typed [$got], want [aéb|éñc]"
kill -0 "$tolvane_pid" || fail "tolvane ended"
[ "$("$TARGET" --bound eacute)" == "no" ] || fail "é is still bound after the barcodes"
[ "$("$TARGET" --bound ntilde)" == "no" ] || fail "ñ is still bound after the barcodes"
stop
echo "ok   two barcodes in a row through spare key codes: $got, the bindings undone while running"

# SIGTERM 1 s into a 100-character barcode at 30 ms (3 s).
start cut --key-delay-ms=30
# The scanner stays: a port that went away would cut the barcode first.
"$SCANNER" --config-dir="$work" --port=5 --wait-connect=20 --stay \
  "$(printf 'A%.0s' $(seq 100))" > "$work/scan2.out" 2> "$work/scan2.err" &
scanner_pid=$!
x_pids+=("$scanner_pid")
for _ in $(seq 200); do grep -q '^> A' "$work/scan2.out" && break; sleep 0.05; done
sleep 1.2
stop
grep -q 'a barcode was cut after [0-9]* of 100 characters (Tolvane is stopping)' "$work/cut.err" ||
  fail "the cut was not said"
down=$("$TARGET" --keys-down)
[ "$down" == "none" ] || fail "keys held after the cut: $down"
echo "ok   SIGTERM in the middle of a paced barcode: no key held ($(grep -o 'cut after [0-9]* of 100' "$work/cut.err"))"
