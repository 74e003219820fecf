#!/usr/bin/env bash
# tolvane --headless --output=trace fed by tolvane-scanner on COM5: the barcodes come out as the
# expected key events with the default suffix ({ENTER} once), the wedge's keep-alive and
# feedback bytes reach the scanner, a barcode cut short by an unplug is never typed, a barcode
# that arrives in two pieces is typed once, and SIGTERM ends the program cleanly: exit 0, the
# port let go, the settings file as start-up left it.
# Usage: headless_test.sh TOLVANE TOLVANE_SCANNER
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE TOLVANE_SCANNER}
scanner=${2:?usage: $0 TOLVANE TOLVANE_SCANNER}
. "$(dirname "$0")/../lib/work_dir.sh"

[ -x "$tolvane" ] || fail "no program at $tolvane"
[ -x "$scanner" ] || fail "no simulator at $scanner"

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every 50 ms.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.05
  done
}
# wait_exit SECONDS PID: the process's exit status, or a failure when it does not end.
wait_exit() {
  local seconds=$1 pid=$2
  wait_for "$seconds" "process $pid to end" eval "! kill -0 $pid 2>/dev/null"
  wait "$pid"
}
count_lines() { grep -cxF -- "$2" "$1" || true; }

# Key events of the us layout for the characters the barcodes below use, then {ENTER} once.
expected_keys() {
  local text=$1 i c code shift
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    shift=0
    case "$c" in
      [0-9]) printf -v code '%02X' "'$c" ;;
      [a-z]) printf -v code '%02X' "'${c^^}" ;;
      [A-Z]) printf -v code '%02X' "'$c"; shift=1 ;;
      -) code=BD ;;
      .) code=BE ;;
      /) code=BF ;;
      *) fail "expected_keys: no entry for '$c'" ;;
    esac
    [ $shift -eq 1 ] && echo "key A0 down"
    echo "key $code down"
    echo "key $code up"
    [ $shift -eq 1 ] && echo "key A0 up"
  done
  echo "key 0D down"
  echo "key 0D up"
}

ean13=4006381333931
code128=ABC-abc-123
gs1like=0104012345678901.21ABC/xyz
split=9780201379624
cut=5555

# Settings as the program writes them, with the port set to COM5, so that start-up's rewrite
# gives back the same bytes.
ini=$work/tolvane.ini
printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$ini"
settings_before=$(sha256sum <"$ini")

# The program first, with no port yet: it must pick the port up once it appears.
"$tolvane" --headless --output=trace --layout=us --config-dir="$work" \
  >"$work/trace.out" 2>"$work/tolvane.err" &
tolvane_pid=$!
pids+=("$tolvane_pid")
sleep 0.3
kill -0 "$tolvane_pid" 2>/dev/null || fail "tolvane --headless ended at start-up"

# Scanner 1: three barcodes; once each has its feedback byte, it is unplugged.
"$scanner" --config-dir="$work" --port=5 --wait-connect=20 --stay "$ean13" "$code128" \
  "$gs1like" >"$work/scan1.out" 2>"$work/scan1.err" &
scan1=$!
pids+=("$scan1")
wait_for 40 "one feedback byte per barcode" eval "[ \$(count_lines '$work/scan1.out' '< F') -ge 3 ]"
grep -qxF '< t' "$work/scan1.out" || fail "no keep-alive reached the scanner"
kill -TERM "$scan1"
status=0
wait_exit 10 "$scan1" || status=$?
[ "$status" -eq 0 ] || fail "scanner 1 ended with $status"
[ "$(count_lines "$work/scan1.out" '< F')" -eq 3 ] || fail "expected one feedback byte per barcode"
[ ! -e "$work/ports/COM5" ] || fail "the simulator left its link behind"

# Scanner 2: a barcode without its terminator, then unplugged: it must never be typed.
"$scanner" --config-dir="$work" --port=5 --wait-connect=20 --terminator=none --linger-ms=400 \
  "$cut" >"$work/scan2.out" 2>"$work/scan2.err" &
scan2=$!
pids+=("$scan2")
status=0
wait_exit 40 "$scan2" || status=$?
[ "$status" -eq 0 ] || fail "scanner 2 ended with $status"

# Scanner 3: a barcode with a 400 ms stall inside, longer than the wedge's read time-out.
"$scanner" --config-dir="$work" --port=5 --wait-connect=20 --stay --split-at=5 --gap-ms=400 \
  "$split" >"$work/scan3.out" 2>"$work/scan3.err" &
scan3=$!
pids+=("$scan3")
wait_for 40 "the feedback for the split barcode" grep -qxF '< F' "$work/scan3.out"
# The program's own view of the port map shows the simulator's terminal as COM5.
pty=$(sed -n 's/^= ready COM5 -> //p' "$work/scan3.out")
"$tolvane" --config-dir="$work" --list-ports >"$work/ports.out" 2>&1 ||
  fail "--list-ports failed"
grep -E "^COM5[[:space:]].*$pty([[:space:]]|\$)" "$work/ports.out" >/dev/null ||
  fail "--list-ports does not show COM5 -> $pty"

{
  expected_keys "$ean13"
  expected_keys "$code128"
  expected_keys "$gs1like"
  expected_keys "$split"
} >"$work/expected.txt"
wait_for 10 "the last barcode in the trace" \
  eval "[ \$(wc -l <'$work/trace.out') -ge \$(wc -l <'$work/expected.txt') ]"

[ "$(sha256sum <"$ini")" = "$settings_before" ] || fail "start-up changed a file it wrote itself"

# Stop: exit 0, the port let go (the simulator sees it closed), the settings file untouched.
kill -TERM "$tolvane_pid"
status=0
wait_exit 10 "$tolvane_pid" || status=$?
[ "$status" -eq 0 ] || fail "tolvane ended with status $status on SIGTERM"
wait_for 5 "the port to be let go" grep -qxF '= port closed' "$work/scan3.out"
[ "$(sha256sum <"$ini")" = "$settings_before" ] || fail "the stop rewrote the settings file"

if ! diff -u "$work/expected.txt" "$work/trace.out" >"$work/diff.txt"; then
  cat "$work/diff.txt" >&2
  fail "the trace differs from the expected key events (- expected, + typed)"
fi

kill -TERM "$scan3"
status=0
wait_exit 10 "$scan3" || status=$?
[ "$status" -eq 0 ] || fail "scanner 3 ended with $status on SIGTERM"
[ ! -e "$work/ports/COM5" ] || fail "the simulator left its link behind after SIGTERM"
"$tolvane" --config-dir="$work" --list-ports >"$work/ports.out" 2>&1
! grep -q '^COM5[[:space:]]' "$work/ports.out" || fail "COM5 still listed after the unplug"
pids=()
echo "ok: 4 barcodes typed as expected, 1 cut barcode dropped, clean stop"
