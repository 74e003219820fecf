#!/usr/bin/env bash
# How fast typing stops at a lock and comes back in the lock tests' KDE (kwin_lock.sh:
# kwin_wayland --virtual with its lock screen), `tolvane --headless --output=auto` typing into
# foot. A scanner sends a barcode every 250 ms through each change; each barcode is found in
# foot or not, and placed by the time it was sent. Prints, in ms from the call that made the
# change:
#   lock (org.freedesktop.ScreenSaver.Lock): the last barcode typed into foot, the first one
#     not, and the keys that reached the lock screen meanwhile (the gap, a known limit: the lock
#     is seen only when the locker says so), with the last one's time;
#   unlock (logind's Unlock): the first barcode typed into foot;
#   kwin restarted: kwin back (its bus name) -> "allowed", and -> the first barcode in foot.
# Run inside the Debian 13 root (scripts/in-root), with the tree built in BUILD_DIR there.
# Usage: bench.sh BUILD_DIR
set -uo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
rig=$here/../../e2e/kwin
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --pid --fork --kill-child --mount-proc --propagation=unchanged \
    setpriv --reuid=nobody --regid=nogroup --clear-groups bash "$here/bench.sh" "$build"
fi
tolvane=$build/src/app/tolvane
scanner=$build/tools/tolvane-scanner
desktop_file=$here/../../../res/tolvane.desktop
for program in "$tolvane" "$scanner"; do
  [ -x "$program" ] || { echo "no $program: build the tree first" >&2; exit 1; }
done
. "$rig/../lib/work_dir.sh"
here=$rig  # kwin_lock.sh finds kde_desktop.py there
. "$rig/kwin_lock.sh"
. "$rig/../lib/tolvane_client.sh"
trap kwin_lock_cleanup EXIT

# place NAME T0: each barcode of the stream, with its send time in ms from T0, foot or dropped.
place() {
  while read -r t code; do
    local where=dropped
    grep -qxF -- "$code" "$kwin_out" && where=foot
    awk -v t="$t" -v t0="$2" -v c="$code" -v w="$where" 'BEGIN { printf "%d %s %s\n", (t - t0) * 1000, w, c }'
  done <"$work/$1.sent"
}
# keys_after T0: the keys that reached the lock screen after T0 (kwin's log times, today's).
keys_after() {
  local day
  day=$(date +%F)
  grep -h 'User activity detected' "$work"/kwin-*.err | while read -r hms _; do
    awk -v t="$(date -d "$day $hms" +%s.%N)" -v t0="$1" 'BEGIN { if (t >= t0) printf "%d\n", (t - t0) * 1000 }'
  done
}

kwin_lock_session_start
tolvane_start tolvane "$work"
kwin_wait_for 20 "the desktop's answer" said 'the desktop allowed Tolvane to type'
echo "kwin $(kwin_wayland --version 2>/dev/null | cut -d' ' -f2), one barcode every 250 ms; times in ms from the call"

stream lock
sleep 1
t0=$(now)
screensaver Lock
kwin_wait_for 15 "the lock" fully_locked
sleep 3
stream_stop lock
place lock "$t0" >"$work/lock.placed"
keys=$(keys_after "$t0")
echo "  lock (org.freedesktop.ScreenSaver.Lock):"
echo "    last barcode typed into foot: sent at $(awk '$2 == "foot" { l = $1 " ms (" $3 ")" } END { print l }' "$work/lock.placed")"
echo "    first barcode not typed: sent at $(awk '$1 >= 0 && $2 == "dropped" { print $1 " ms (" $3 ")"; exit }' "$work/lock.placed")"
echo "    keys that reached the lock screen: $(printf '%s\n' "$keys" | grep -c .), the last at $(printf '%s\n' "$keys" | tail -n 1) ms"
echo "    PAM attempts: $(locker_lines 'responding to interactive authenticator')"

stream unlock
sleep 1
t0=$(now)
logind_session Unlock
kwin_wait_for 15 "the unlock" fully_unlocked
sleep 2
stream_stop unlock
place unlock "$t0" >"$work/unlock.placed"
echo "  unlock (logind Unlock) -> first barcode typed into foot: sent at $(first_placed "$work/unlock.placed" foot)"

kill "$kwin_pid"
wait "$kwin_pid" 2>/dev/null
kwin_start
t0=$(now)
kwin_foot_start
stream restart
kwin_wait_for 90 "the session after the restart" eval "[ -n \"\$(said_at 'the desktop allowed Tolvane to type' $t0)\" ]"
sleep 2
stream_stop restart
place restart "$t0" >"$work/restart.placed"
echo "  kwin restarted (from its bus name back):"
echo "    -> \"the desktop allowed Tolvane to type\": $(ms "$t0" "$(said_at 'the desktop allowed Tolvane to type' "$t0")")"
echo "    -> first barcode typed into foot: sent at $(first_placed "$work/restart.placed" foot)"
tolvane_stop
echo "  what the program said:"
cut -d' ' -f2- "$tl_log" | sed 's/^/    | /'
