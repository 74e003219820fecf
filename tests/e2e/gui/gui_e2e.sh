#!/usr/bin/env bash
# The tray program on a real X server: starts and hides to the tray, a click on the icon
# shows the window, a click on "Feedback" rewrites the settings, and a barcode from the
# scanner simulator on COM5 is typed into a target window followed by Return.
# Usage: gui_e2e.sh BUILD_DIR [SCREENSHOT_PATH]
set -u
build=$1
shot_to=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/x_session.sh"

tolvane=$build/src/app/tolvane
helper=$build/tests/e2e/gui/gui_e2e_helper
scanner=$build/tools/tolvane-scanner
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  x_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

fail=0
check() {
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got [$2] want [$3]"; fail=1; fi
}
need() { [ -x "$1" ] || { echo "FAIL: $1 is missing (build it first)"; exit 1; }; }
wait_for() {  # tries a command for up to $1 seconds
  local limit=$1; shift
  local i
  for i in $(seq $((limit * 50))); do "$@" && return 0; sleep 0.02; done
  return 1
}
flag_line() { awk -v h="[$2]" '{sub(/\r$/,"")} p{print; exit} $0==h{p=1}' "$1"; }

x_require || exit 1
need "$tolvane"
need "$helper"
need "$scanner"

x_start_server "$work" || exit 1
x_start_tray "$work" || exit 1

cfg=$work/cfg
mkdir -p "$cfg"
ini=$cfg/tolvane.ini
printf '[COM]\r\n5\r\n[TERMI1]\r\n{ENTER}\r\n[TERMI2]\r\n{NONE}\r\n[TIMES1]\r\n1\r\n[TIMES2]\r\n1\r\n[BARTERM]\r\n13\r\n[CUTTERM]\r\n1\r\n[FILTERLF]\r\n1\r\n[FEEDBACK]\r\n1\r\n' > "$ini"
cp "$ini" "$work/expected.ini"
# Written once at start-up, in the same form: the inode changes, the bytes do not.
inode_before=$(stat -c %i "$ini")

"$tolvane" --config-dir="$cfg" > "$work/tolvane.out" 2> "$work/tolvane.err" &
tp=$!
pids+=($tp)

wait_for 10 x_docked_icon "$tp" > /dev/null
icon=$(x_docked_icon "$tp")
check "tray icon docked" "$([ -n "$icon" ] && echo yes)" yes
dialog=$(x_dialog "$tp")
check "window created" "$([ -n "$dialog" ] && echo yes)" yes
check "window hidden to the tray" "$(x_is_viewable "$dialog" && echo shown || echo hidden)" hidden
check "settings rewritten at start" "$([ "$(stat -c %i "$ini")" != "$inode_before" ] && echo yes)" yes
check "settings text kept" "$(cmp -s "$ini" "$work/expected.ini" && echo same)" same

# A left click on the icon brings the window back.
xdotool mousemove --window "$icon" 4 4 click 1
wait_for 5 x_is_viewable "$dialog"
check "left click shows the window" "$(x_is_viewable "$dialog" && echo shown || echo hidden)" shown
check "icon removed" "$(x_docked_icon "$tp" > /dev/null && echo docked || echo gone)" gone

sleep 0.3
import -window "$dialog" "$work/screenshot.png" 2>/dev/null
check "screenshot written" "$([ -s "$work/screenshot.png" ] && echo yes)" yes
if [ -n "$shot_to" ]; then cp "$work/screenshot.png" "$shot_to"; fi

# A click on "Feedback" saves once, with the flag cleared.
inode_before=$(stat -c %i "$ini")
read -r fx fy < <("$helper" point 1009)
xdotool mousemove --window "$dialog" "$fx" "$fy" click 1
wait_for 5 bash -c "[ \"\$(stat -c %i '$ini')\" != $inode_before ]"
check "feedback flag saved" "$(flag_line "$ini" FEEDBACK)" 0
check "other settings kept" "$(flag_line "$ini" COM) $(flag_line "$ini" CUTTERM)" "5 1"
check "still 18 lines" "$(wc -l < "$ini")" 18

# Hide again, then scan a barcode on COM5 into the target window.
"$helper" target > "$work/target.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q READY "$work/target.out"
target=$(xdotool search --name '^tolvane-e2e-target$' | head -1)
xdotool windowfocus --sync "$target" 2>/dev/null || xdotool windowfocus "$target"
"$scanner" --config-dir="$cfg" --port=5 --wait-connect=20 --linger-ms=3000 4006381333931 > "$work/scanner.out" 2>&1 &
sp=$!
pids+=($sp)
wait_for 15 grep -q '^RECV ' "$work/target.out"
check "barcode typed with Return" "$(grep -m1 '^RECV ' "$work/target.out")" "RECV 4006381333931"

# Esc in the window ends the program; the icon was not shown, so nothing is left behind.
xdotool windowfocus "$dialog" 2>/dev/null
xdotool key --window "$dialog" Escape
wait_for 5 bash -c "! kill -0 $tp 2>/dev/null"
check "Esc ends the program" "$(kill -0 "$tp" 2>/dev/null && echo running || echo ended)" ended

if [ $fail -ne 0 ]; then
  echo "--- tolvane stderr"; cat "$work/tolvane.err"
  echo "--- scanner"; cat "$work/scanner.out" 2>/dev/null
  echo "--- target"; cat "$work/target.out" 2>/dev/null
fi
exit $fail
