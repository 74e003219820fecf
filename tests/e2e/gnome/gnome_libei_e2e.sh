#!/usr/bin/env bash
# tolvane --headless --output=libei types through the RemoteDesktop portal of a real GNOME
# (gnome-shell --headless, xdg-desktop-portal-gnome) into foot, whose text is read back.
#   1. First start: the desktop's "Remote Desktop" dialog shows (screenshot); a barcode scanned
#      meanwhile is dropped; the test answers the dialog as a user would, with keys; the
#      barcode zy@€äöüß then arrives exactly, on de.
#   2. Second start: no dialog (the kept token is accepted); the next barcode types; after the
#      desktop's active input source becomes us, the next one follows it.
#      A second instance with the same settings meanwhile says the grant is in use.
#   3. A user who cancels the dialog: nothing is typed, and the program says so.
# The screenshots (the dialog, foot's text at the end) stay in SHOTS_DIR.
# Usage: gnome_libei_e2e.sh TOLVANE TOLVANE_SCANNER SHOTS_DIR
#   With TOLVANE_GNOME_CLIENT=standin, portal_standin.py plays the program's part (the rig on
#   its own, for a program built without the libei output).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/gnome_session.sh"
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "${3:?usage: $0 TOLVANE TOLVANE_SCANNER SHOTS_DIR}"
  chown nobody:nogroup "$3"
  gnome_session_isolate "$here/$(basename "$0")" "$(realpath "$1")" "$(realpath "$2")" \
    "$(realpath "$3")"
fi
export TOLVANE=${1:?usage: $0 TOLVANE TOLVANE_SCANNER SHOTS_DIR}
scanner=${2:?usage: $0 TOLVANE TOLVANE_SCANNER SHOTS_DIR}
shots=${3:?usage: $0 TOLVANE TOLVANE_SCANNER SHOTS_DIR}
client=${TOLVANE_GNOME_CLIENT:-tolvane}
. "$here/../lib/work_dir.sh"

line_count() { [ -f "$gnome_out" ] && wc -l <"$gnome_out" || echo 0; }
has_line() { grep -q -- "$2" "$1" 2>/dev/null; }

# client_start NAME CONFIG_DIR: the program (or its stand-in) starts with its settings in
# CONFIG_DIR; its output goes to $work/NAME.err.
client_start() {
  local name=$1 dir=$2
  mkdir -p "$dir"
  log=$work/$name.err
  if [ "$client" = standin ]; then
    rm -f "$work/$name.fifo"
    mkfifo "$work/$name.fifo"
    python3 "$here/portal_standin.py" "$dir/restore-token" <"$work/$name.fifo" >"$log" 2>&1 &
    client_pid=$!
    exec 5>"$work/$name.fifo"
  else
    printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 \
      '[TIMES2]' 1 '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 >"$dir/tolvane.ini"
    "$TOLVANE" --headless --output=libei --config-dir="$dir" >"$work/$name.out" 2>"$log" &
    client_pid=$!
  fi
  client_dir=$dir
  pids+=("$client_pid")
}

# The line each says while the desktop's dialog waits for the user, and once it may type.
asking_line() { [ "$client" = standin ] && echo '^asking' || echo "answer the desktop's dialog"; }
ready_line() {
  [ "$client" = standin ] && echo '^granted' || echo 'the desktop allowed Tolvane to type'
}
refused_line() {
  [ "$client" = standin ] && echo '^refused' || echo 'the desktop did not allow Tolvane to type'
}

# client_scan NAME BARCODE...: each barcode, as the scanner sends it.
client_scan() {
  local name=$1
  shift
  if [ "$client" = standin ]; then
    printf '%s\n' "$@" >&5
  else
    "$scanner" --config-dir="$client_dir" --port=5 --wait-connect=20 --linger-ms=500 "$@" \
      >"$work/$name-scan.out" 2>&1 || fail "$name: the scanner failed"
  fi
}

client_stop() {
  [ "$client" = standin ] && exec 5>&-
  kill "$client_pid" 2>/dev/null
  wait "$client_pid" 2>/dev/null
}

# expect_lines NAME TEXT...: foot received exactly these lines next.
expect_lines() {
  local name=$1
  shift
  local want=$((seen + $#))
  gnome_wait_for 20 "$name: $# line(s) in foot" eval "[ \$(line_count) -ge $want ]"
  local got expected
  got=$(tail -n +$((seen + 1)) "$gnome_out")
  expected=$(printf '%s\n' "$@")
  [ "$got" = "$expected" ] ||
    fail "$name: foot received $(printf %q "$got"), expected $(printf %q "$expected")"
  seen=$want
  echo "ok: $name: typed $(printf %q "$got")"
}

gnome_session_start
seen=0

# 1. The first start asks the user.
client_start first "$work/settings"
gnome_wait_for 30 "first: the program to wait for the dialog" has_line "$log" "$(asking_line)"
# A barcode scanned while the user has not answered is not typed later (the expected lines
# below would show it).
[ "$client" = standin ] || client_scan early 'scanned-while-asking'
sleep 3  # the portal's back-end opens its window
python3 "$here/shell_hand.py" screenshot "$shots/gnome-dialog.png" >/dev/null ||
  fail "no screenshot of the dialog"
# The switch "Allow Remote Interaction" on, then Share ("Remember This Selection" is ticked).
python3 "$here/shell_hand.py" keys Tab space Tab Tab Return >"$work/hand-allow.out" 2>&1 ||
  fail "could not answer the dialog"
gnome_wait_for 30 "first: the grant" has_line "$log" "$(ready_line)"
# The drop is counted under the dialog's reason and said when the grant ends it.
[ "$client" = standin ] ||
  gnome_wait_for 10 "first: the program to say that the barcode scanned meanwhile was dropped" \
    has_line "$log" "typing again; 1 barcode was not typed (allow Tolvane to type: answer the desktop's dialog)"
client_scan first 'zy@€äöüß'
expect_lines "first start, de" 'zy@€äöüß'
client_stop

# 2. The second start uses the kept grant: nobody presses a key, and a dialog would wait for
# ever.
client_start second "$work/settings"
gnome_wait_for 30 "second: typing with the kept grant, no dialog" has_line "$log" "$(ready_line)"
if [ "$client" = tolvane ]; then
  # A second instance with the same settings finds the grant in use: no session of its own.
  "$TOLVANE" --headless --output=libei --config-dir="$work/settings" >"$work/twin.out" \
    2>"$work/twin.err" &
  twin_pid=$!
  pids+=("$twin_pid")
  gnome_wait_for 20 "twin: the second instance to say the grant is in use" \
    has_line "$work/twin.err" "another Tolvane is using the desktop's grant"
  kill "$twin_pid" 2>/dev/null
  wait "$twin_pid" 2>/dev/null
  echo "ok: twin: $(grep -m1 "another Tolvane" "$work/twin.err")"
fi
client_scan second 'zy@€äöüß'
expect_lines "second start, de" 'zy@€äöüß'
# The user switches to the next input source, us, as on any GNOME desktop.
python3 "$here/shell_hand.py" keys Super_L+space >"$work/hand-switch.out" 2>&1 ||
  fail "could not switch the input source"
gnome_wait_for 10 "the shell to make us the active source" eval \
  "gsettings get org.gnome.desktop.input-sources mru-sources | grep -q \"^\\[('xkb', 'us')\""
client_scan second-us 'zy@-/(;'
expect_lines "second start, us" 'zy@-/(;'
python3 "$here/shell_hand.py" screenshot "$shots/gnome-typed.png" >/dev/null ||
  fail "no screenshot of foot's text"
client_stop

# 3. A user who says no: nothing is typed, and the program says why.
client_start refused "$work/settings-refused"
gnome_wait_for 30 "refused: the program to wait for the dialog" has_line "$log" "$(asking_line)"
sleep 3
python3 "$here/shell_hand.py" keys Escape >"$work/hand-cancel.out" 2>&1 ||
  fail "could not cancel the dialog"
gnome_wait_for 30 "refused: the program to say the user refused" has_line "$log" "$(refused_line)"
[ "$client" = standin ] || client_scan refused 'not typed'
sleep 1
[ "$(line_count)" -eq "$seen" ] ||
  fail "refused: foot received $(tail -n +$((seen + 1)) "$gnome_out")"
client_stop
echo "ok: refused: nothing typed; $(grep -m1 -- "$(refused_line)" "$log")"
echo "gnome libei e2e: ok ($client; screenshots in $shots)"
