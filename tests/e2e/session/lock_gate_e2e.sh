#!/usr/bin/env bash
# The gate before every barcode through the whole program: tolvane --headless with a logind
# stand-in (python3-dbusmock) on a private system bus, fed by tolvane-scanner over one
# connection. While the session is locked, asleep, or another user's session is in front, a
# barcode is not typed, the scanner gets no feedback byte, and the first drop and the count
# at its end are said on stderr; afterwards barcodes are typed again. With x11 the keys go
# through XTest into a real window on a private Xvfb, which must receive nothing while locked.
# With window, the same through the window program (hidden in a tray) with QT_NO_GLIB=1, so
# that the D-Bus signals reach it through its own pump of GLib's context; it says nothing on
# stderr, so the drops are judged from the window and the scanner alone.
# Usage: lock_gate_e2e.sh trace|x11|window TOLVANE TOLVANE_SCANNER [X11_TARGET]
set -uo pipefail

output=${1:?usage: $0 trace|x11|window TOLVANE TOLVANE_SCANNER [X11_TARGET]}
tolvane=${2:?usage: $0 trace|x11|window TOLVANE TOLVANE_SCANNER [X11_TARGET]}
scanner=${3:?usage: $0 trace|x11|window TOLVANE TOLVANE_SCANNER [X11_TARGET]}
target=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3  # the system's, with python3-dbusmock
started=$(date +%s%N)
# shellcheck source=../lib/work_dir.sh
. "$here/../lib/work_dir.sh"
# shellcheck source=../lib/x_session.sh
. "$here/../lib/x_session.sh"
trap 'x_cleanup; work_cleanup' EXIT

for tool in dbus-daemon gdbus; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup)"
done
"$py" -c 'import dbusmock' 2>/dev/null || fail "python3-dbusmock is not installed (scripts/setup)"

wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.02
  done
}
count_lines() { grep -cxF -- "$2" "$1" || true; }

# --- a system bus of our own with logind's stand-in: one session, "auto", the caller's -------
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
  3>"$work/system-bus.address" 4>"$work/system-bus.pid" || fail "dbus-daemon did not start"
pids+=("$(cat "$work/system-bus.pid")")
DBUS_SYSTEM_BUS_ADDRESS=$(cat "$work/system-bus.address")
export DBUS_SYSTEM_BUS_ADDRESS
# No session bus: the lock screen is seen through logind alone.
unset DBUS_SESSION_BUS_ADDRESS XDG_SESSION_ID
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$py" -m dbusmock --template "$here/../../support/dbusmock/logind_sessions.py" \
  --parameters '{"sessions": [{"id": "auto"}]}' >/dev/null 2>"$work/logind.err" &
pids+=($!)
wait_for 20 "logind's stand-in" gdbus introspect --system --dest org.freedesktop.login1 \
  --object-path /org/freedesktop/login1/session/auto --only-properties >/dev/null 2>&1

session=/org/freedesktop/login1/session/auto
logind() { gdbus call --system --dest org.freedesktop.login1 "$@" >/dev/null || fail "logind: $*"; }
locked_hint() {
  logind --object-path $session --method org.freedesktop.login1.Session.SetLockedHint "$1"
}
session_active() {
  logind --object-path $session --method org.freedesktop.DBus.Mock.UpdateProperties \
    org.freedesktop.login1.Session "{'Active': <$1>}"
}
prepare_for_sleep() {
  logind --object-path /org/freedesktop/login1 --method org.freedesktop.DBus.Mock.EmitSignal \
    org.freedesktop.login1.Manager PrepareForSleep b "[<$1>]"
}

# --- where the keys go ------------------------------------------------------------------------
ini=$work/tolvane.ini
printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$ini"
start_target() {
  "$target" >"$work/target.out" 2>"$work/target.err" &
  x_pids+=($!)
  wait_for 10 "the target window" grep -q READY "$work/target.out"
}
case "$output" in
  trace | x11)
    options=(--headless --output="$output" --layout=us)
    if [ "$output" = x11 ]; then
      [ -x "$target" ] || fail "no X11 target window at '$target'"
      x_start_server "$work" || fail "Xvfb did not start"
      start_target
      options=(--headless --output=x11)
    fi
    "$tolvane" "${options[@]}" --config-dir="$work" >"$work/trace.out" 2>"$work/tolvane.err" &
    tolvane_pid=$!
    pids+=("$tolvane_pid")
    ;;
  window)
    [ -x "$target" ] || fail "no X11 target window at '$target'"
    x_require || fail "missing X tools"
    x_start_server "$work" || fail "Xvfb did not start"
    x_start_tray "$work" || fail "trayer did not start"
    QT_NO_GLIB=1 "$tolvane" --output=x11 --config-dir="$work" >"$work/tolvane.out" \
      2>"$work/tolvane.err" &
    tolvane_pid=$!
    pids+=("$tolvane_pid")
    wait_for 10 "the tray icon" x_docked_icon "$tolvane_pid"
    start_target
    ;;
  *) fail "unknown output $output" ;;
esac
export XDG_RUNTIME_DIR=$work/runtime

# One scanner for the whole run: barcodes go in through a pipe, one a line.
mkfifo "$work/barcodes"
"$scanner" --config-dir="$work" --port=5 --wait-connect=20 <"$work/barcodes" \
  >"$work/scan.out" 2>"$work/scan.err" &
pids+=($!)
exec 4>"$work/barcodes"
feedback=0
typed=()
trace_lines=0

# A change of the session reaches the program as a D-Bus signal: a moment for its way through
# the bus (the program looks at what has arrived before each barcode, even while its loop is
# busy with the barcode before).
settle() { sleep 0.1; }

# scan BARCODE typed|dropped [LINE]: a dropped barcode is known to be handled once LINE, the
# first drop's, is on stderr (given only for the first of its reason).
scan() {
  local barcode=$1 fate=$2 line=${3:-}
  echo "$barcode" >&4
  if [ "$fate" = typed ]; then
    feedback=$((feedback + 1))
    typed+=("$barcode")
    wait_for 20 "the feedback for $barcode" \
      eval "[ \$(count_lines '$work/scan.out' '< F') -ge $feedback ]"
    # The feedback byte goes before the keys, and a change of the session cuts a barcode
    # between any two of them: the next change waits until this barcode is all typed.
    if [ "$output" != trace ]; then
      wait_for 10 "$barcode in the window" grep -q "^LINE [0-9]* $barcode\$" "$work/target.out"
    else
      trace_lines=$((trace_lines + 2 * (${#barcode} + 1)))
      wait_for 10 "$barcode in the trace" \
        eval "[ \$(wc -l <'$work/trace.out') -ge $trace_lines ]"
    fi
  else
    wait_for 20 "$barcode on the line" grep -qxF "> $barcode" "$work/scan.out"
    if [ "$output" != window ] && [ -n "$line" ]; then
      wait_for 10 "the line \"$line\"" grep -qxF "tolvane: $line" "$work/tolvane.err"
    else
      # Nothing is said of it (a later drop of the same reason, or the window program, which
      # says nothing on stderr): give the barcode its pause before typing and the gate's
      # answer, with room to spare, before the state changes again.
      sleep 1
    fi
  fi
}
# said LINE: LINE is on stderr, once (the window program shows it in its tray tip instead).
said() {
  [ "$output" != window ] || return 0
  wait_for 10 "the line \"$1\"" grep -qxF "tolvane: $1" "$work/tolvane.err"
  [ "$(count_lines "$work/tolvane.err" "tolvane: $1")" -eq 1 ] || fail "said more than once: $1"
}

scan before1 typed
start_line="the lock screen is watched through logind (session auto) only"
grep -q "^tolvane: $start_line" "$work/tolvane.err" || fail "no start line naming logind's session"

# Locked: LockedHint, as GNOME's and KDE's lockers set it.
locked_hint true
settle
scan locked1 dropped "barcodes are not typed: the screen is locked"
scan locked2 dropped
locked_hint false
settle
said "typing again; 2 barcodes were not typed (the screen is locked)"
scan unlocked1 typed

# Going to sleep.
prepare_for_sleep true
settle
scan asleep1 dropped "barcodes are not typed: the computer is going to sleep"
prepare_for_sleep false
settle
said "typing again; 1 barcode was not typed (the computer is going to sleep)"
scan awake1 typed

# Another user's session in front of the seat.
session_active false
settle
scan away1 dropped "barcodes are not typed: another user's session is in front"
session_active true
settle
said "typing again; 1 barcode was not typed (another user's session is in front)"
scan back1 typed

exec 4>&-
[ "$(count_lines "$work/scan.out" '< F')" -eq "${#typed[@]}" ] ||
  fail "feedback bytes: $(count_lines "$work/scan.out" '< F'), barcodes typed: ${#typed[@]}"

# What was typed: the typed barcodes and nothing of the dropped ones.
if [ "$output" = trace ]; then
  expected_keys() {
    local text=$1 i code
    for ((i = 0; i < ${#text}; i++)); do
      printf -v code '%02X' "'${text:i:1}"
      printf 'key %s down\nkey %s up\n' "${code^^}" "${code^^}"
    done
    printf 'key 0D down\nkey 0D up\n'
  }
  upper() { echo "${1^^}"; }
  for b in "${typed[@]}"; do expected_keys "$(upper "$b")"; done >"$work/expected.txt"
  wait_for 10 "the last barcode in the trace" \
    eval "[ \$(wc -l <'$work/trace.out') -ge \$(wc -l <'$work/expected.txt') ]"
  diff -u "$work/expected.txt" "$work/trace.out" >"$work/diff.txt" ||
    fail "the trace differs (- expected, + typed): $(cat "$work/diff.txt")"
else
  printf '%s\n' "${typed[@]}" >"$work/expected.txt"
  sed -n 's/^LINE [0-9]* //p' "$work/target.out" >"$work/received.txt"
  diff -u "$work/expected.txt" "$work/received.txt" >"$work/diff.txt" ||
    fail "the window received (- expected, + received): $(cat "$work/diff.txt")"
fi

kill -TERM "$tolvane_pid"
status=0
wait "$tolvane_pid" || status=$?
# The window program is ended by its tray menu, not by SIGTERM: only the headless one's end
# is checked.
[ "$output" = window ] || [ "$status" -eq 0 ] || fail "tolvane ended with $status on SIGTERM"
grep '^tolvane: \(the lock\|Tolvane cannot\|barcodes are not\|typing again\)' "$work/tolvane.err"
echo "ok: $output: ${#typed[@]} barcodes typed, 4 dropped while locked, asleep or away," \
  "no feedback for them, in $((($(date +%s%N) - started) / 1000000)) ms"
