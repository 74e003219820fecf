#!/usr/bin/env bash
# tolvane --headless types through libei, handed out by the RemoteDesktop portal of a real KDE
# session: kwin_wayland with a virtual screen, xdg-desktop-portal with its KDE back-end started
# by D-Bus activation, a private session bus, kxkbrc with the layouts de and fr. Tolvane is
# pre-authorised in the portal's permission store, as an administrator would do it: the KDE
# back-end's dialog cannot be answered from here. foot runs `cat > out.txt` with the focus: the
# text read back is what the window received. First --output=libei with de active, a second
# Tolvane, which finds the grant in use, and a switch of KDE's active layout to fr through its
# keyboard service under the running program: the keys follow the layout in use. Then Tolvane
# not allowed by the desktop; then auto, which chooses libei and names the compositor, started with
# fr active. Last, kwin goes away under the running program.
# The whole rig runs as nobody, which owns its folder; it starts and stops only its own
# processes.
# Usage: kwin_libei_e2e.sh TOLVANE TOLVANE_SCANNER DESKTOP_FILE
set -uo pipefail

usage="usage: $0 TOLVANE TOLVANE_SCANNER DESKTOP_FILE"
tolvane=${1:?$usage}
scanner=${2:?$usage}
desktop_file=${3:?$usage}
here=$(dirname "$(realpath "$0")")

if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash "$0" "$(realpath "$tolvane")" "$(realpath "$scanner")" "$(realpath "$desktop_file")"
fi

. "$here/../lib/work_dir.sh"
for tool in kwin_wayland foot dbus-daemon iconv /usr/libexec/xdg-desktop-portal; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (the Debian 13 root's packages)"
done
py=/usr/bin/python3  # the system's, with python3-gi
desktop() { "$py" "$here/kde_desktop.py" "$@"; }

wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}
line_count() { [ -f "$1" ] && wc -l <"$1" || echo 0; }

# A session of its own: home, runtime folder and data folders in $work; Tolvane's desktop file
# where the portal's host registry looks for it, and the program it names on PATH (the registry
# takes no desktop file whose program is not installed).
export HOME=$work LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR=$work/xdg XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_DATA_DIRS=$work/share:/usr/local/share:/usr/share
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/share/applications"
cp "$desktop_file" "$work/share/applications/"
mkdir "$work/bin"
ln -s "$tolvane" "$work/bin/tolvane"
export PATH=$work/bin:$PATH
printf '[Layout]\nLayoutList=de,fr\nUse=true\n' >"$XDG_CONFIG_HOME/kxkbrc"
unset DISPLAY DBUS_SYSTEM_BUS_ADDRESS

# The bus passes its own environment to the services it starts: the portal back-end must find
# the compositor and speak Wayland (the compositor itself draws offscreen).
export WAYLAND_DISPLAY=wl-tolvane QT_QPA_PLATFORM=wayland
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
  >"$work/dbus.out" 2>"$work/dbus.err" &
bus_pid=$!
pids+=("$bus_pid")
wait_for 10 "the session bus" test -S "$XDG_RUNTIME_DIR/bus"
# The portal starts the document portal, which mounts a FUSE file system in the runtime folder
# and unmounts it when the bus goes: the folder is removed only after that.
rig_cleanup() {
  kill "$bus_pid" 2>/dev/null
  local deadline=$((SECONDS + 5))
  while grep -qF " $XDG_RUNTIME_DIR/doc " /proc/mounts && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  grep -qF " $XDG_RUNTIME_DIR/doc " /proc/mounts && fusermount3 -u -z "$XDG_RUNTIME_DIR/doc"
  work_cleanup
}
trap rig_cleanup EXIT

# KWin lets a program use its restricted interfaces (the portal back-end needs the screen-cast
# one even for a keyboard) by the desktop files of KDE's application menu, which this bare
# session has not built: the checks are off instead.
QT_QPA_PLATFORM=offscreen KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
  kwin_wayland --virtual --socket "$WAYLAND_DISPLAY" --no-lockscreen --no-global-shortcuts \
  --width 1024 --height 768 >"$work/kwin.out" 2>"$work/kwin.err" &
kwin_pid=$!
pids+=("$kwin_pid")
wait_for 30 "kwin's socket" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
desktop wait-name org.kde.KWin 20 || fail "kwin never took its bus name"
desktop wait-name org.kde.keyboard 20 || fail "kwin's keyboard service never appeared"

desktop permit tolvane yes >"$work/permit.out" 2>&1 || fail "the permission store failed"
cat "$work/permit.out"

out=$work/out.txt
foot --config=/dev/null -e sh -c "stty -echo; cat > $out" >"$work/foot.out" 2>"$work/foot.err" &
pids+=($!)
wait_for 20 "foot" test -f "$out"
sleep 0.5 # foot maps its window after its shell started

# expect NAME LINES...: foot received exactly LINES since the last check.
seen=0
expect() {
  local name=$1
  shift
  local want
  want=$(printf '%s\n' "$@")
  wait_for 20 "$name: $# lines in foot" eval "[ \$(line_count '$out') -ge $((seen + $#)) ]"
  local got
  got=$(tail -n +$((seen + 1)) "$out")
  seen=$(line_count "$out")
  [ "$got" = "$want" ] ||
    fail "$name: foot received $(printf %q "$got"), expected $(printf %q "$want")"
  echo "ok: $name typed $(printf %q "$got")"
}

# Plain and shifted keys, AltGr's, and keys whose place differs between the two layouts; sent
# as a scanner in its single-byte mode does, in Windows-1252 (a 2D code's UTF-8 once as well).
de_codes=('zy@€äöüß' 'Ab1-x{}\|')
fr_codes=('azqw@€é' 'Ab1-x{}\|')
cp1252() { printf '%s' "$1" | iconv -f UTF-8 -t WINDOWS-1252; }
de_bytes=("$(cp1252 "${de_codes[0]}")" "$(cp1252 "${de_codes[1]}")")
fr_bytes=("$(cp1252 "${fr_codes[0]}")" "$(cp1252 "${fr_codes[1]}")")

# The rig apart from the program: its own portal client reaches an EIS connection.
desktop portal tolvane >"$work/rig-portal.out" 2>&1 || fail "the rig's own portal client failed"

# Feedback on, so that the scanner's log shows each barcode taken; Enter after each barcode.
printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$work/tolvane.ini"

# start_tolvane NAME OUTPUT [ANSWER]: the program runs, until stop_tolvane, and the desktop has
# answered (by default: allowed); barcodes scanned before the answer would be dropped.
start_tolvane() {
  run_name=$1
  local answer=${3:-the desktop allowed Tolvane to type}
  "$tolvane" --headless --output="$2" --config-dir="$work" \
    >"$work/$run_name-tolvane.out" 2>"$work/$run_name-tolvane.err" &
  tolvane_pid=$!
  pids+=("$tolvane_pid")
  wait_for 20 "$run_name: the desktop's answer" grep -q "$answer" "$work/$run_name-tolvane.err"
}
stop_tolvane() {
  kill "$tolvane_pid"
  wait "$tolvane_pid"
  local status=$?
  [ "$status" -eq 0 ] || fail "$run_name: tolvane ended with $status on SIGTERM"
}
scan() {
  "$scanner" --config-dir="$work" --port=5 --wait-connect=20 --linger-ms=2500 "$@" \
    >>"$work/$run_name-scan.out" 2>&1 || fail "$run_name: the scanner failed"
}

desktop layout 0 || fail "KDE did not switch to de"
start_tolvane libei libei
scan "${de_bytes[@]}" "${de_codes[0]}"
expect "libei on de" "${de_codes[@]}" "${de_codes[0]}"
# The grant is kept for the next start, readable by the user alone.
token=$work/remote-desktop.token
[ "$(stat -c %a "$token" 2>/dev/null)" = 600 ] || fail "no restore token of mode 0600 at $token"
# A second Tolvane finds the grant in use: it makes no portal session and says why.
# (One that ran on would be stopped after 10 s.)
timeout 10 "$tolvane" --headless --output=libei --config-dir="$work" >"$work/second.out" \
  2>"$work/second.err"
case $? in
  0 | 124) fail "a second Tolvane ran on the grant in use" ;;
esac
grep -q "another Tolvane is using the desktop's grant" "$work/second.err" ||
  fail "the second Tolvane did not say why it stopped"
cat "$work/second.err"
# KDE's active layout changes under the running program: the next barcode follows it.
desktop layout 1 || fail "KDE did not switch to fr"
scan "${fr_bytes[@]}"
expect "libei on fr, switched while running" "${fr_codes[@]}"
stop_tolvane

# Tolvane not allowed, with no grant kept. The KDE back-end declines at once on a bare kwin;
# with Plasma's workspace installed (the lock screen's suite needs it in the same root) it shows
# its dialog instead, which nobody here can answer. Either way the program says so, and the
# barcode scanned then is counted, not typed, through no other output either.
desktop permit tolvane no >/dev/null || fail "the permission store failed"
mv "$token" "$work/kept.token"
start_tolvane refused auto \
  "the desktop did not allow Tolvane to type\|allow Tolvane to type: answer the desktop's dialog"
scan refused
wait_for 10 "refused: the dropped barcode counted" \
  grep -qE "barcodes are not typed: (the desktop did not allow Tolvane to type \(the desktop's request was declined\)|allow Tolvane to type: answer the desktop's dialog)" \
  "$work/refused-tolvane.err"
stop_tolvane
[ "$(line_count "$out")" -eq "$seen" ] || fail "refused: something was typed: $(tail -n 1 "$out")"
grep "not typed" "$work/refused-tolvane.err"
desktop permit tolvane yes >/dev/null || fail "the permission store failed"
mv "$work/kept.token" "$token"

# fr is the desktop's layout when the program starts; auto chooses libei and says so.
start_tolvane auto auto
start_line=$(grep "typing through" "$work/auto-tolvane.err")
echo "auto said: $start_line"
case $start_line in
  "tolvane: typing through libei "*"compositor kwin_wayland"*) ;;
  *) fail "auto: the start line names not libei and kwin_wayland: $start_line" ;;
esac
scan "${fr_bytes[@]}"
expect "auto on fr" "${fr_codes[@]}"

# The compositor goes away under the running program: it keeps running and says why.
kill "$kwin_pid"
wait "$kwin_pid" 2>/dev/null
scan after
kill -0 "$tolvane_pid" 2>/dev/null || { wait "$tolvane_pid"; fail "tolvane ended with $? when kwin went away"; }
# The EIS link and the portal's session go with kwin, whichever is seen first.
grep -qE "the connection to the desktop was lost|the desktop ended Tolvane's typing" \
  "$work/auto-tolvane.err" || fail "tolvane did not say that kwin went away"
stop_tolvane
echo "kwin libei e2e: ok ($SECONDS s)"
