#!/usr/bin/env bash
# The whole program's command line decides how a barcode's bytes become characters:
# tolvane --headless --output=trace fed a 2D code's UTF-8 by tolvane-scanner types the text it
# encodes (de: ü and ß on their keys, 東京 by other means), and with --utf8=off the same bytes
# are Windows-1252 characters one by one.
# Usage: utf8_test.sh TOLVANE TOLVANE_SCANNER
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE TOLVANE_SCANNER}
scanner=${2:?usage: $0 TOLVANE TOLVANE_SCANNER}
. "$(dirname "$0")/../lib/work_dir.sh"

[ -x "$tolvane" ] || fail "no program at $tolvane"
[ -x "$scanner" ] || fail "no simulator at $scanner"

# run NAME BARCODE OPTION...: types one barcode through the program; its trace in NAME.out.
run() {
  local name=$1 barcode=$2
  shift 2
  printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
    '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 0 >"$work/tolvane.ini"
  "$tolvane" --headless --output=trace --config-dir="$work" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  pids+=("$pid")
  "$scanner" --config-dir="$work" --port=5 --wait-connect=20 --escapes --linger-ms=1500 \
    "$barcode" >"$work/$name-scan.out" 2>"$work/$name-scan.err" ||
    fail "$name: the simulator failed"
  kill -TERM "$pid"
  wait "$pid" || fail "$name: tolvane ended with status $?"
}

# "Grüße 東京" as a 2D scanner sends it.
run auto 'Gr\xc3\xbc\xc3\x9fe \xe6\x9d\xb1\xe4\xba\xac' --layout=de
printf '%s\n' 'key A0 down' 'key 47 down' 'key 47 up' 'key A0 up' 'key 52 down' 'key 52 up' \
  'key DB down' 'key DB up' 'key BD down' 'key BD up' 'key 45 down' 'key 45 up' \
  'key 20 down' 'key 20 up' 'char U+6771' 'char U+4EAC' 'key 0D down' 'key 0D up' \
  >"$work/auto.want"
diff -u "$work/auto.want" "$work/auto.out" >&2 || fail "UTF-8 text (- expected, + typed)"

# "Müller" in UTF-8 with the rule off: M, then Ã and ¼, which no us key makes.
run off 'M\xc3\xbcller' --layout=us --utf8=off
printf '%s\n' 'key A0 down' 'key 4D down' 'key 4D up' 'key A0 up' 'char U+00C3' 'char U+00BC' \
  'key 4C down' 'key 4C up' 'key 4C down' 'key 4C up' 'key 45 down' 'key 45 up' \
  'key 52 down' 'key 52 up' 'key 0D down' 'key 0D up' >"$work/off.want"
diff -u "$work/off.want" "$work/off.out" >&2 || fail "--utf8=off (- expected, + typed)"

"$tolvane" --utf8=on --help >"$work/bad.out" 2>"$work/bad.err"
status=$?
[ "$status" -eq 2 ] && grep -q -- '--utf8 must be auto or off' "$work/bad.err" ||
  fail "--utf8=on: status $status, said: $(cat "$work/bad.err")"
pids=()
echo "ok: UTF-8 typed as its text, --utf8=off byte by byte, a bad value refused"
