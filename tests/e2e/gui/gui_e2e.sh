#!/usr/bin/env bash
# The tray program on a real X server: starts and hides to the tray, a port held by another
# program is notified beside the icon and the icon's tip follows the link, a click on the
# icon shows the window, a click on "Feedback" rewrites the settings, a barcode from the
# scanner simulator on COM5 is typed into a target window followed by Return, and Esc ends
# the program with status 0.
# Usage: gui_e2e.sh BUILD_DIR [SCREENSHOT_PATH [TRAY_SCREENSHOT_PATH]]
set -u
build=$1
shot_to=${2:-}
tray_shot_to=${3:-}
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

# COM5 appears held by another program (an exclusive lock on the device): one notification
# beside the icon, and the tip says why. The simulator's own link is COM7, so that the lock is
# in place before COM5 exists.
visible_windows() { xdotool search --onlyvisible --pid "$tp" 2>/dev/null | wc -l; }
"$scanner" --config-dir="$cfg" --port=7 --stay </dev/null >"$work/held.out" 2>&1 &
pids+=($!)
held_scanner=$!
wait_for 5 grep -q '^= ready COM7 -> ' "$work/held.out"
pty=$(sed -n 's/^= ready COM7 -> //p' "$work/held.out")
# The holder is one process: the lock goes with it.
(exec 9<>"$pty" && flock -n 9 && exec sleep 120) &
holder=$!
pids+=($holder)
sleep 0.3
before=$(visible_windows)
ln -s "$pty" "$cfg/ports/COM5"
wait_for 5 bash -c "[ \$(xdotool search --onlyvisible --pid $tp 2>/dev/null | wc -l) -gt $before ]"
check "a notification beside the icon" "$([ "$(visible_windows)" -gt "$before" ] && echo shown)" shown
sleep 0.5
import -window root -crop 640x200+0+0 "$work/notification.png" 2>/dev/null
# A click on the notification closes it; then the icon's tip, on hovering.
balloon=$(xdotool search --onlyvisible --pid "$tp" 2>/dev/null | grep -vx "$icon" | head -1)
[ -n "$balloon" ] && xdotool mousemove --window "$balloon" 40 40 click 1
wait_for 5 bash -c "[ \$(xdotool search --onlyvisible --pid $tp 2>/dev/null | wc -l) -le $before ]"
check "a click closes the notification" "$(visible_windows)" "$before"
shown=$(visible_windows)
xdotool mousemove --window "$icon" 8 8
sleep 0.2
xdotool mousemove --window "$icon" 10 10
wait_for 5 bash -c "[ \$(xdotool search --onlyvisible --pid $tp 2>/dev/null | wc -l) -gt $shown ]"
check "the icon shows its tip" "$([ "$(visible_windows)" -gt "$shown" ] && echo shown)" shown
sleep 0.3
import -window root -crop 640x200+0+0 "$work/tooltip.png" 2>/dev/null
check "tray screenshots written" "$([ -s "$work/tooltip.png" ] && [ -s "$work/notification.png" ] && echo yes)" yes
if [ -n "$tray_shot_to" ]; then
  cp "$work/tooltip.png" "$tray_shot_to"
  cp "$work/notification.png" "${tray_shot_to%.png}-notification.png"
fi
# The holder lets go: connected; then the port goes away again for what follows.
kill "$holder" 2>/dev/null
# A refused open still opens the device for a moment, so the keep-alive byte tells.
wait_for 5 grep -qx '< t' "$work/held.out"
check "connects once the holder lets go" "$(grep -qx '< t' "$work/held.out" && echo yes)" yes
rm -f "$cfg/ports/COM5"
kill "$held_scanner" 2>/dev/null
wait "$held_scanner" 2>/dev/null
xdotool mousemove 500 500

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
wait "$tp"
check "Esc ends it with status 0" "$?" 0

if [ $fail -ne 0 ]; then
  echo "--- tolvane stderr"; cat "$work/tolvane.err"
  echo "--- scanner"; cat "$work/scanner.out" 2>/dev/null
  echo "--- target"; cat "$work/target.out" 2>/dev/null
fi
exit $fail
