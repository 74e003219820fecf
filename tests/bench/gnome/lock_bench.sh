#!/usr/bin/env bash
# How fast typing stops at a lock and comes back, in the lock tests' GNOME (gnome_lock.sh:
# gnome-shell --headless with its lock screen), `tolvane --headless --output=auto` typing into
# foot. A scanner sends a barcode every 250 ms through each change; each barcode is found in
# foot, in the lock screen's password box, or nowhere (dropped), and placed by the time it was
# sent. Prints, in ms from the call that made the change:
#   lock, headless shell (its session survives the lock): the last barcode typed into foot,
#     the barcodes that reached the lock screen (the gap, a known limit: the lock is seen only
#     when the desktop says so), the first barcode not typed;
#   lock and unlock as on a real display (mutter ends the session at the lock): unlock ->
#     "allowed" (the session made again with the kept grant), unlock -> first barcode in foot;
#   gnome-shell and its portal back-end restarted: the shell back (its remote desktop
#     answers) -> "allowed", and -> the first barcode in foot.
# Run inside the Debian 13 root (scripts/in-root), with the tree built in BUILD_DIR there.
# Usage: lock_bench.sh BUILD_DIR
set -uo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
rig=$here/../../e2e/gnome
. "$rig/gnome_session.sh"
gnome_session_isolate "$here/lock_bench.sh" "$build"
export TOLVANE=$build/src/app/tolvane
tolvane=$TOLVANE
scanner=$build/tools/tolvane-scanner
for program in "$TOLVANE" "$scanner"; do
  [ -x "$program" ] || { echo "no $program: build the tree first" >&2; exit 1; }
done
. "$rig/../lib/work_dir.sh"
. "$rig/gnome_lock.sh"
. "$rig/../lib/tolvane_client.sh"

# place NAME T0: each barcode of the stream, with its send time in ms from T0, and where it
# went: foot, lock (the password box), or dropped.
place() {
  local box
  box=$(hand passwordTexts)
  while read -r t code; do
    local where=dropped
    if grep -qxF -- "$code" "$gnome_out"; then
      where=foot
    elif printf '%s' "$box" | grep -qF -- "'$code'"; then
      where=lock
    fi
    awk -v t="$t" -v t0="$2" -v c="$code" -v w="$where" 'BEGIN { printf "%d %s %s\n", (t - t0) * 1000, w, c }'
  done <"$work/$1.sent"
}

gnome_session_start gnome_lock_services gnome_lock_ready
tolvane_start tolvane "$work/settings"
gnome_wait_for 30 "the program to wait for the dialog" said "answer the desktop's dialog"
portal_dialog_allow
gnome_wait_for 30 "the grant" said 'the desktop allowed Tolvane to type'
echo "$(gnome-shell --version), one barcode every 250 ms; times in ms from the call"

# Lock on the headless shell.
stream lock
sleep 1
t0=$(now)
screensaver Lock
gnome_wait_for 15 "the lock" fully_locked
sleep 2
stream_stop lock
place lock "$t0" >"$work/lock.placed"
last_foot=$(awk '$2 == "foot" { l = $1 " ms (" $3 ")" } END { print l }' "$work/lock.placed")
gap=$(awk '$2 == "lock" { printf "%s%s ms (%s)", s, $1, $3; s = ", " }' "$work/lock.placed")
first_drop=$(awk '$1 >= 0 && $2 == "dropped" { print $1 " ms (" $3 ")"; exit }' "$work/lock.placed")
echo "  lock (ScreenSaver.Lock), headless shell:"
echo "    last barcode typed into foot: sent at ${last_foot:-none}"
echo "    barcodes typed into the lock screen, sent at: ${gap:-none}"
echo "    first barcode not typed: sent at ${first_drop:-none}"
echo "    password box held: $(hand passwordTexts)"
screensaver SetActive false
gnome_wait_for 15 "the unlock" fully_unlocked
sleep 1

# Lock and unlock as on a real display.
emulate_real_display true
screensaver Lock
gnome_wait_for 15 "the lock" fully_locked
sleep 2
stream unlock
sleep 0.5
t0=$(now)
screensaver SetActive false
gnome_wait_for 15 "the unlock" fully_unlocked
gnome_wait_for 30 "the foot line after the unlock" eval "[ -n \"\$(said_at 'the desktop allowed Tolvane to type' $t0)\" ]"
sleep 2
stream_stop unlock
place unlock "$t0" >"$work/unlock.placed"
echo "  unlock (SetActive(false)) as on a real display, the session ended at the lock:"
echo "    unlock -> \"the desktop allowed Tolvane to type\": $(ms "$t0" "$(said_at 'the desktop allowed Tolvane to type' "$t0")")"
echo "    unlock -> first barcode typed into foot: sent at $(first_placed "$work/unlock.placed" foot)"
emulate_real_display false

# The shell and the portal's back-end restarted.
backend=$(portal_backend_pid)
kill "$backend" "$gnome_shell_pid"
wait "$gnome_shell_pid" 2>/dev/null
sleep 1
gnome_shell_start
t0=$(now)
gnome_lock_ready
gnome_foot_start
gnome_end_stale_backend || true
stream restart
gnome_wait_for 90 "the session after the restart" eval "[ -n \"\$(said_at 'the desktop allowed Tolvane to type' $t0)\" ]"
sleep 2
stream_stop restart
place restart "$t0" >"$work/restart.placed"
echo "  gnome-shell and xdg-desktop-portal-gnome restarted (from the shell's remote desktop answering):"
echo "    -> \"the desktop allowed Tolvane to type\": $(ms "$t0" "$(said_at 'the desktop allowed Tolvane to type' "$t0")")"
echo "    -> first barcode typed into foot: sent at $(first_placed "$work/restart.placed" foot)"
tolvane_stop
echo "  what the program said:"
cut -d' ' -f2- "$tl_log" | sed 's/^/    | /'
