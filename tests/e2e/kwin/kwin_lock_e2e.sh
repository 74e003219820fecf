#!/usr/bin/env bash
# tolvane --headless --output=auto (libei through the RemoteDesktop portal) in a KDE session
# whose screen locks (kwin_lock.sh: kwin_wayland --virtual with its lock screen, logind's mock).
# KDE keeps the portal's session through a lock, so keys sent then would go into the lock
# screen's password box and be submitted as a failed login. Locked by
# org.freedesktop.ScreenSaver.Lock and by logind's Lock signal: a barcode scanned then is in
# neither foot nor the lock screen (no key reached it, no PAM attempt in its log), the
# scanner gets no feedback byte, and the program says why; after logind's Unlock the next
# barcode is typed and the program says how many were not. Last, kwin restarts under the running program: typing comes back on
# its own. Every line the program said in each episode is printed.
# The whole rig runs as nobody in a PID namespace of its own: nothing it started outlives it.
# Usage: kwin_lock_e2e.sh TOLVANE TOLVANE_SCANNER DESKTOP_FILE
set -uo pipefail

usage="usage: $0 TOLVANE TOLVANE_SCANNER DESKTOP_FILE"
tolvane=${1:?$usage}
scanner=${2:?$usage}
desktop_file=${3:?$usage}
here=$(dirname "$(realpath "$0")")

if [ "$(id -u)" -eq 0 ]; then
  exec unshare --pid --fork --kill-child --mount-proc --propagation=unchanged \
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash "$(realpath "$0")" "$(realpath "$tolvane")" "$(realpath "$scanner")" \
    "$(realpath "$desktop_file")"
fi

. "$here/../lib/work_dir.sh"
. "$here/kwin_lock.sh"
. "$here/../lib/tolvane_client.sh"
trap kwin_lock_cleanup EXIT

line_count() { [ -f "$kwin_out" ] && wc -l <"$kwin_out" || echo 0; }
seen=0
# typed NAME BARCODE [LINE]: scanned, the barcode arrives in foot and the scanner had its 'F';
# LINE: the program said it in this episode.
typed() {
  scan "$1" "$2"
  kwin_wait_for 10 "$1: the barcode in foot" eval "[ \$(line_count) -gt $seen ]"
  sleep 0.3
  local got
  got=$(tail -n +$((seen + 1)) "$kwin_out")
  seen=$(line_count)
  [ "$got" = "$2" ] || fail "$1: foot received $(printf %q "$got"), expected $(printf %q "$2")"
  [ "$(feedbacks "$1")" -eq 1 ] || fail "$1: the scanner got no feedback byte for a typed barcode"
  [ -z "${3:-}" ] || kwin_wait_for 5 "$1: the program to say \"$3\"" said_new "$3"
  echo "ok: $1: typed $2"
}
# not_typed NAME BARCODE: scanned while locked, the barcode is in neither foot nor the lock
# screen (no key reached it, no password went to PAM), the scanner gets no 'F', and the
# program said why.
not_typed() {
  local keys pam
  keys=$(locker_lines 'User activity detected')
  pam=$(locker_lines 'responding to interactive authenticator')
  scan "$1" "$2"
  sleep 2  # the greeter hands a submitted password to PAM at once, and fails it in 2 s
  [ "$(line_count)" -eq "$seen" ] || fail "$1: foot received $(tail -n +$((seen + 1)) "$kwin_out")"
  [ "$(locker_lines 'responding to interactive authenticator')" -eq "$pam" ] ||
    fail "$1: the lock screen took the barcode as a password: $(grep -h 'PAM worker kde\]' "$work"/kwin-*.err | tail -n 2)"
  [ "$(locker_lines 'User activity detected')" -eq "$keys" ] ||
    fail "$1: keys reached the lock screen"
  [ "$(feedbacks "$1")" -eq 0 ] || fail "$1: the scanner got a feedback byte for a dropped barcode"
  kwin_wait_for 5 "$1: the program to say why" said_new "barcodes are not typed: the screen is locked"
  echo "ok: $1: not typed (not in foot, no key on the lock screen, no PAM attempt, no feedback byte)"
}
episode_end() {
  echo "said in $1:"
  news >"$work/news.txt"  # not in a pipe: news keeps its place in the log
  sed 's/^/  | /' "$work/news.txt"
}

kwin_lock_session_start
tolvane_start tolvane "$work"
kwin_wait_for 20 "the desktop's answer" said 'the desktop allowed Tolvane to type'
typed start 'before-any-lock'
episode_end start

lock_episode() {  # lock_episode NAME LOCK
  eval "$2"
  kwin_wait_for 15 "$1: the lock" fully_locked
  sleep 1  # the greeter takes keys once it has drawn its prompt
  not_typed "$1-locked" "$1-1"
  # KDE's screen saver keeps the lock on SetActive(false); logind's Unlock ends it.
  logind_session Unlock
  kwin_wait_for 15 "$1: the unlock" fully_unlocked
  typed "$1-unlocked" "$1-2" 'typing again; 1 barcode was not typed (the screen is locked)'
}
lock_episode K-screensaver 'screensaver Lock'
episode_end "org.freedesktop.ScreenSaver.Lock, then logind Unlock"
lock_episode K-logind 'logind_session Lock'
episode_end "logind Lock, then Unlock"

# kwin restarts under the running program; foot with it.
allowed=$(said_count 'the desktop allowed Tolvane to type')
kill "$kwin_pid"
wait "$kwin_pid" 2>/dev/null
kwin_start
kwin_foot_start
# A failed renewal is retried every 2 s, doubling up to 60 s.
kwin_wait_for 70 "R: the session made again after kwin's restart" \
  eval "[ \$(said_count 'the desktop allowed Tolvane to type') -gt $allowed ]"
typed R-back 'R-1'
episode_end "kwin killed and started again"
tolvane_stop
echo "kwin lock e2e: ok ($SECONDS s)"
