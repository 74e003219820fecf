#!/usr/bin/env bash
# What the headless program tells a user who may not open the scanner's port, and the exit
# status of every fatal start and clean end.
#  1. A pty made root:dialout 0660, linked as ports/COM5; tolvane --headless run as nobody
#     with no groups: within 2 s one line names the port, the device, "Permission denied" and
#     the group dialout; once the mode is relaxed it connects and says so, once; a barcode
#     is typed.
#  2. A table of starts that cannot go on (non-zero, one "tolvane: " line on stderr) and of
#     clean ends (0).
# Needs root, to hand the port over and to drop privileges.
# Usage: status_test.sh TOLVANE TOLVANE_SCANNER
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE TOLVANE_SCANNER}
scanner=${2:?usage: $0 TOLVANE TOLVANE_SCANNER}
# As scripts/setup does: root, or sudo without a password.
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -n bash "$0" "$@" || {
    echo "FAIL: needs root or sudo (to give the port to root:dialout and run as nobody)" >&2
    exit 1
  }
fi
. "$(dirname "$0")/../lib/work_dir.sh"

command -v setpriv >/dev/null || fail "setpriv is missing (util-linux)"
getent group dialout >/dev/null || fail "no group dialout on this system"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# wait_ms MS COMMAND...: polls COMMAND every 20 ms for at most MS milliseconds.
wait_ms() {
  local deadline=$(($(now_ms) + $1))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}
count() { grep -c -- "$2" "$1" || true; }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
# A copy that nobody may run wherever the build folder is (a home folder may be closed).
chmod 755 "$work"
mkdir -p "$work/bin"
cp "$tolvane" "$work/bin/tolvane"
nobody_tolvane=$work/bin/tolvane

# --- 1. A port this user may not open -------------------------------------------------------
cfg=$work/cfg
mkdir -p "$cfg"
printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$cfg/tolvane.ini"
"$scanner" --config-dir="$cfg" --port=5 --wait-connect=30 --stay 4006381333931 \
  >"$work/scan.out" 2>"$work/scan.err" &
pids+=($!)
wait_ms 5000 grep -q '^= ready COM5 -> ' "$work/scan.out" || fail "the simulator did not start"
pty=$(sed -n 's/^= ready COM5 -> //p' "$work/scan.out")
chown root:dialout "$pty" && chmod 0660 "$pty" || fail "cannot hand $pty to root:dialout"
chown -R nobody:nogroup "$cfg/tolvane.ini"
chown nobody:nogroup "$cfg"

start=$(now_ms)
# setpriv itself, not a function: the PID must be the program's own, for the signal.
setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
  "$nobody_tolvane" --headless --output=trace --layout=us --config-dir="$cfg" \
  >"$work/trace.out" 2>"$work/tolvane.err" &
tolvane_pid=$!
pids+=($tolvane_pid)
wait_ms 2000 grep -q 'cannot be opened' "$work/tolvane.err" ||
  fail "no line about the refused port within 2 s"
echo "after $(($(now_ms) - start)) ms: $(grep 'cannot be opened' "$work/tolvane.err")"
refused=$(grep 'cannot be opened' "$work/tolvane.err")
for part in "COM5" "$pty" "Permission denied" "dialout" "usermod -aG dialout"; do
  [[ "$refused" == *"$part"* ]] || fail "the line does not say '$part': $refused"
done
# The port list judges from the permissions, without opening the port.
as_nobody "$nobody_tolvane" --config-dir="$cfg" --list-ports >"$work/ports.out" 2>&1 || fail "--list-ports"
grep -q "^COM5  $pty  (ports/COM5)  you may not open it (Permission denied); the group dialout may\$" \
  "$work/ports.out" || fail "--list-ports does not say that nobody may not open COM5"
# Root trusts only root's folders: its own, pinning the same pty.
mkdir -p "$work/root-cfg/ports"
ln -s "$pty" "$work/root-cfg/ports/COM5"
"$tolvane" --config-dir="$work/root-cfg" --list-ports |
  grep -q "^COM5  $pty  (ports/COM5)  you may open it\$" ||
  fail "--list-ports does not say that root may open COM5"
echo "--list-ports as nobody: $(grep '^COM5' "$work/ports.out")"
sleep 2.5  # more retries, no more lines
[ "$(count "$work/tolvane.err" 'cannot be opened')" -eq 1 ] || fail "the refusal was repeated"

chmod 0666 "$pty"
wait_ms 3000 grep -q "connected to COM5 ($pty)" "$work/tolvane.err" || fail "no line on connecting"
wait_ms 10000 grep -q 'key 0D up' "$work/trace.out" || fail "the barcode was not typed"
sleep 1.5
[ "$(count "$work/tolvane.err" 'connected to')" -eq 1 ] || fail "the connection was reported twice"
# The two status lines, and the start's line on what it sees of the lock screen.
[ "$(grep -vc 'the lock screen' "$work/tolvane.err")" -eq 2 ] || fail "unexpected lines on stderr"
echo "then: $(grep 'connected to' "$work/tolvane.err")"
kill -TERM "$tolvane_pid"
wait "$tolvane_pid"
status=$?
[ "$status" -eq 0 ] || fail "SIGTERM gave exit status $status"

# --- 2. Exit status -------------------------------------------------------------------------
touch "$work/a-file"
mkdir -p "$work/ro-exe"
cp "$tolvane" "$work/ro-exe/tolvane"
chmod 555 "$work/ro-exe"  # no tolvane.ini can be made beside it
# name | expected status | how it ends (run: at once; INT/TERM: that signal after 1.5 s) |
# program and arguments
cases=(
  "bad option|2|run|$tolvane --no-such-option"
  "no keyboard output|1|run|env -u DISPLAY $tolvane --headless --output=x11 --config-dir=$work/c1"
  "no display for the window|1|run|env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $tolvane --config-dir=$work/c2"
  "--config-dir is a file|1|run|$tolvane --headless --output=trace --config-dir=$work/a-file"
  "--config-dir cannot be made|1|run|$tolvane --headless --output=trace --config-dir=/proc/tolvane/cfg"
  "SIGTERM|0|TERM|$tolvane --headless --output=trace --config-dir=$work/c3"
  "SIGINT|0|INT|$tolvane --headless --output=trace --config-dir=$work/c4"
  "no --config-dir, nowhere to save: said, runs|0|TERM|env XDG_CONFIG_HOME=/proc/tolvane setpriv --reuid=nobody --regid=nogroup --clear-groups -- $work/ro-exe/tolvane --headless --output=trace"
)
printf '%-48s %-8s %s\n' "start or end" "status" "stderr"
for c in "${cases[@]}"; do
  IFS='|' read -r name want how cmd <<<"$c"
  # shellcheck disable=SC2086
  $cmd >"$work/case.out" 2>"$work/case.err" &
  pid=$!
  if [ "$how" != run ]; then
    sleep 1.5
    kill -0 "$pid" 2>/dev/null || fail "$name: ended before the signal"
    kill -"$how" "$pid"
  fi
  wait "$pid"
  got=$?
  printf '%-48s %-8s %s\n' "$name" "$got" "$(head -n 1 "$work/case.err")"
  [ "$got" -eq "$want" ] || fail "$name: exit status $got, expected $want"
  if [ "$want" -ne 0 ]; then
    grep -q '^tolvane: ' "$work/case.err" || fail "$name: no 'tolvane: ' line on stderr"
  else
    # Status lines, the keyboard layout in use and what is seen of the lock screen only: a
    # clean start says nothing else, and a start that cannot save says which file and why, once.
    ! grep -v -e 'no port selected' -e 'waiting for' -e 'keyboard layout for typing' \
      -e '^tolvane: settings not saved to ' -e 'the lock screen' "$work/case.err" | grep -q . ||
      fail "$name: unexpected stderr: $(cat "$work/case.err")"
    saves=$(grep -c 'settings not saved' "$work/case.err")
    case "$name" in
      *"nowhere to save"*) [ "$saves" -eq 1 ] || fail "$name: $saves 'settings not saved' lines" ;;
      *) [ "$saves" -eq 0 ] || fail "$name: $(cat "$work/case.err")" ;;
    esac
  fi
done
echo "ok"
