#!/usr/bin/env bash
# tolvane --headless --output=auto (libei through the RemoteDesktop portal) in a GNOME whose
# screen locks, blanks, sleeps and whose shell restarts (gnome_lock.sh: the rig's session with
# GDM's and gnome-session's mocks and the tests' extension, so that the shell builds its lock
# screen). Each episode scans while the screen is locked and again after the unlock:
#   A. The shell as the rig runs it, headless: its remote-desktop session survives the lock.
#      A barcode scanned while locked reaches neither the password box nor foot, the scanner
#      gets no feedback byte, and the program says why; after the unlock it types again and
#      says how many were not typed. Locked by org.gnome.ScreenSaver.Lock, by logind's Lock
#      signal, and by going to sleep (PrepareForSleep). A blank without a lock (idle, lock
#      off) stops nothing: the barcode's first key wakes the screen and the whole of it
#      arrives.
#   B. The same, with the extension making the calls of a shell on a real display: mutter
#      closes the session whenever the shield comes up (lock, sleep, blank). After the unlock
#      the program makes its session again with the kept grant, no dialog shows (no one would
#      answer it), and the next barcode is typed. Then a Tolvane started while the screen is
#      locked: it waits for the unlock and types after it.
#   R. gnome-shell and the portal's GNOME back-end killed under the running program and
#      started again (the back-end by D-Bus, once the shell is back): typing comes back on its
#      own.
# The screenshots stay in SHOTS_DIR. Every line the program said in each episode is printed.
# Usage: gnome_lock_e2e.sh TOLVANE TOLVANE_SCANNER SHOTS_DIR
set -uo pipefail

usage="usage: $0 TOLVANE TOLVANE_SCANNER SHOTS_DIR"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/gnome_session.sh"
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "${3:?$usage}"
  chown nobody:nogroup "$3"
  gnome_session_isolate "$here/$(basename "$0")" "$(realpath "$1")" "$(realpath "$2")" \
    "$(realpath "$3")"
fi
export TOLVANE=${1:?$usage}
tolvane=$TOLVANE
scanner=${2:?$usage}
shots=${3:?$usage}
. "$here/../lib/work_dir.sh"
. "$here/gnome_lock.sh"
. "$here/../lib/tolvane_client.sh"

line_count() { [ -f "$gnome_out" ] && wc -l <"$gnome_out" || echo 0; }
seen=0
shot() { python3 "$here/shell_hand.py" screenshot "$shots/lock-$1.png" >/dev/null 2>&1 || true; }

# typed NAME BARCODE [LINE]: scanned, the barcode arrives in foot, and the scanner had its
# 'F'; LINE: the program said it in this episode (before or after the barcode).
typed() {
  scan "$1" "$2"
  gnome_wait_for 10 "$1: the barcode in foot" eval "[ \$(line_count) -gt $seen ]"
  sleep 0.3
  local got
  got=$(tail -n +$((seen + 1)) "$gnome_out")
  seen=$(line_count)
  [ "$got" = "$2" ] || fail "$1: foot received $(printf %q "$got"), expected $(printf %q "$2")"
  [ "$(feedbacks "$1")" -eq 1 ] || fail "$1: the scanner got no feedback byte for a typed barcode"
  [ -z "${3:-}" ] || gnome_wait_for 5 "$1: the program to say \"$3\"" said_new "$3"
  echo "ok: $1: typed $2"
}
# not_typed NAME BARCODE [REASON]: scanned, the barcode is nowhere (foot, the password box),
# the scanner gets no 'F', and the program said REASON's line (the first drop of a reason)
# in this episode.
not_typed() {
  scan "$1" "$2"
  sleep 1  # the scanner lingered 1.5 s already: a typed barcode would be in by now
  [ "$(line_count)" -eq "$seen" ] || fail "$1: foot received $(tail -n +$((seen + 1)) "$gnome_out")"
  local box
  box=$(hand passwordTexts)
  [ "$box" = "[]" ] || fail "$1: the lock screen's password box received $box"
  [ "$(feedbacks "$1")" -eq 0 ] || fail "$1: the scanner got a feedback byte for a dropped barcode"
  [ -z "${3:-}" ] || gnome_wait_for 5 "$1: the program to say \"barcodes are not typed: $3\"" \
    said_new "barcodes are not typed: $3"
  echo "ok: $1: not typed (nowhere, no feedback byte)"
}
# episode_end NAME: prints what the program said in the episode; the next one begins.
episode_end() {
  echo "said in $1:"
  news >"$work/news.txt"  # not in a pipe: news keeps its place in the log
  sed 's/^/  | /' "$work/news.txt"
}
wait_unlocked() { gnome_wait_for 15 "$1: the unlock" fully_unlocked; }
wait_locked() { gnome_wait_for 15 "$1: the lock" fully_locked; }
# renewed NAME [SECONDS]: the program got its session back with the kept grant (one more "allowed"
# line), and no dialog was waited for.
allowed=0
renewed() {
  gnome_wait_for "${2:-30}" "$1: the session made again after the unlock" \
    eval "[ \$(said_count 'the desktop allowed Tolvane to type') -gt $allowed ]"
  allowed=$(said_count 'the desktop allowed Tolvane to type')
  [ "$(said_count "answer the desktop's dialog")" -eq "$asked" ] ||
    fail "$1: the desktop asked the user again"
}

gnome_session_start gnome_lock_services gnome_lock_ready

# The first start asks the user once; that grant is kept for every episode below.
tolvane_start tolvane "$work/settings"
gnome_wait_for 30 "the program to wait for the dialog" said "answer the desktop's dialog"
portal_dialog_allow
gnome_wait_for 30 "the grant" said 'the desktop allowed Tolvane to type'
allowed=1
asked=$(said_count "answer the desktop's dialog")
typed start 'before-any-lock'
episode_end start

# ---- A: the shell as the rig runs it -----------------------------------------------------
screensaver Lock
wait_locked A-lock
not_typed A-lock-locked 'A-lock-1' 'the screen is locked'
shot A-locked
screensaver SetActive false
wait_unlocked A-lock
typed A-lock-unlocked 'A-lock-2' 'typing again; 1 barcode was not typed (the screen is locked)'
episode_end "A, org.gnome.ScreenSaver.Lock then SetActive(false)"

logind_session Lock
wait_locked A-logind
not_typed A-logind-locked 'A-logind-1' 'the screen is locked'
logind_session Unlock
wait_unlocked A-logind
typed A-logind-unlocked 'A-logind-2' 'typing again; 1 barcode was not typed (the screen is locked)'
episode_end "A, logind Lock then Unlock"

prepare_for_sleep true
wait_locked A-sleep
not_typed A-sleep-asleep 'A-sleep-1' 'the computer is going to sleep'
prepare_for_sleep false
not_typed A-sleep-woken 'A-sleep-2' 'the screen is locked'
said_new '1 barcode was not typed (the computer is going to sleep)' ||
  fail "A-sleep: no count of the barcode not typed while asleep"
screensaver SetActive false
wait_unlocked A-sleep
typed A-sleep-unlocked 'A-sleep-3' 'typing again; 1 barcode was not typed (the screen is locked)'
episode_end "A, PrepareForSleep true, false, then SetActive(false)"

lock_enabled false
drops=$(said_count 'barcodes are not typed')
presence 3
gnome_wait_for 15 "A-idle: the blank" blanked
typed A-idle-blank 'A-idle-1'
presence 0
gnome_wait_for 15 "A-idle: the shield down after the key" eval '! shield_active'
[ "$(said_count 'barcodes are not typed')" -eq "$drops" ] ||
  fail "A-idle: the program dropped a barcode on a screen that was only blank"
episode_end "A, idle with the lock off"
lock_enabled true

# ---- B: as on a real display ---------------------------------------------------------------
emulate_real_display true
b_lock() {  # b_lock NAME LOCK UNLOCK
  local name=$1
  eval "$2"
  wait_locked "$name"
  not_typed "$name-locked" "$name-1" 'the screen is locked'
  eval "$3"
  wait_unlocked "$name"
  renewed "$name"
  typed "$name-unlocked" "$name-2" 'typing again; 1 barcode was not typed (the screen is locked)'
}
b_lock B-lock 'screensaver Lock' 'screensaver SetActive false'
episode_end "B, org.gnome.ScreenSaver.Lock then SetActive(false)"
b_lock B-logind 'logind_session Lock' 'logind_session Unlock'
episode_end "B, logind Lock then Unlock"
b_lock B-sleep 'prepare_for_sleep true; sleep 1; prepare_for_sleep false' \
  'screensaver SetActive false'
episode_end "B, PrepareForSleep true then false, then SetActive(false)"

# A blank closes the session too; no key can wake the screen through it, so the barcode is
# lost, and said; after the wake the session is made again.
lock_enabled false
presence 3
gnome_wait_for 15 "B-idle: the blank" blanked
not_typed B-idle-blank 'B-idle-1'
presence 0
screensaver SetActive false
gnome_wait_for 15 "B-idle: the wake" eval '! shield_active'
renewed B-idle
typed B-idle-awake 'B-idle-2'
episode_end "B, idle with the lock off, then SetActive(false)"
lock_enabled true

# Started while locked: the desktop refuses a session then; the program waits for the unlock.
tolvane_stop
screensaver Lock
wait_locked B-start-locked
tolvane_start tolvane-started-locked "$work/settings"
allowed=0
asked=0
sleep 3
kill -0 "$tl_pid" 2>/dev/null || fail "B-start-locked: the program ended: $(cat "$tl_log")"
not_typed B-start-locked-locked 'B-start-1'
said "typing through libei" || fail "B-start-locked: auto did not keep libei: $(cat "$tl_log")"
shot B-started-locked
screensaver SetActive false
wait_unlocked B-start-locked
renewed B-start-locked
typed B-start-locked-unlocked 'B-start-2'
episode_end "B, Tolvane started while locked, then SetActive(false)"

# ---- R: the compositor and the portal's back-end restarted -------------------------------
backend=$(portal_backend_pid)
[ -n "$backend" ] || fail "R: no portal back-end running"
kill "$backend" "$gnome_shell_pid"
wait "$gnome_shell_pid" 2>/dev/null
restart_t0=$SECONDS
gnome_shell_start
gnome_lock_ready
gnome_foot_start
# A stale back-end serves no session: once it is gone, only an answer after this point counts.
if gnome_end_stale_backend; then
  allowed=$(said_count 'the desktop allowed Tolvane to type')
fi
renewed R 90  # the renewal is retried on a timer, every 2 s doubling up to 60 s
typed R-back 'R-1'
echo "ok: R: typing again $((SECONDS - restart_t0)) s after the shell was started again"
episode_end "R, gnome-shell and xdg-desktop-portal-gnome killed and started again"
shot R-end
tolvane_stop
echo "gnome lock e2e: ok ($SECONDS s; screenshots in $shots)"
