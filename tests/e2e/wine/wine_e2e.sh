#!/usr/bin/env bash
# tolvane.exe for real under 64-bit Wine: Xvfb (its own display, -displayfd, an xkb tree whose
# extra keys do not steal "(" and ")"), the test's own Wine prefix with COM5 registered, the
# scanner simulator on a pty behind COM5, a target program whose EDIT control receives the
# keystrokes, and a probe that looks at the program from outside.
# Usage: wine_e2e.sh E2E_DIR TOLVANE_EXE TARGET_EXE PROBE_EXE SCANNER
# Prints "CHECK name PASS|FAIL ..." per check and judges from what the programs printed and
# wrote, not from their exit codes. Stops only the processes it started and its own prefix's
# wineserver.
set -uo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
mkdir -p "$1"
dir=$(cd "$1" && pwd)
tolvane_exe=$(absolute "$2") target_exe=$(absolute "$3") probe_exe=$(absolute "$4")
scanner=$(absolute "$5")
here=$(cd "$(dirname "$0")" && pwd)
t_start=$SECONDS
source "$here/wine_session.sh"

pass=0
fail=0
check() {  # check NAME CONDITION-EXIT-STATUS DETAIL
  local name=$1 ok=$2 detail=${3:-}
  if [ "$ok" -eq 0 ]; then
    pass=$((pass + 1))
    echo "CHECK $name PASS $detail"
  else
    fail=$((fail + 1))
    echo "CHECK $name FAIL $detail"
  fi
}

for f in "$tolvane_exe" "$target_exe" "$probe_exe"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing"; exit 1; }
done
[ -x "$scanner" ] || { echo "FAIL: no scanner simulator at $scanner (build the Linux tree: scripts/build release)"; exit 1; }

run=$dir/run
rm -rf "$run" "$dir/ports"
mkdir -p "$run/app" "$dir/ports"
cp "$tolvane_exe" "$run/app/tolvane.exe"
ini=$run/app/tolvane.ini

wine_session_start "$dir" "$run" "$probe_exe" || exit 1

dialog_hidden() { probe dialog | grep -q 'visible=0'; }
tray_icon() { tray_shows_icon "$run"; }
tray_lacks_icon() { ! tray_shows_icon "$run"; }
target_log=$run/target.txt
target_reads() { printf '%s' "$1" | cmp -s - "$target_log"; }
show() { od -c "$1" 2>/dev/null | head -3 | tr -s ' ' | tr '\n' ' '; }

start_tolvane() {  # start_tolvane [OPTION...]
  (cd "$run/app" && exec wine tolvane.exe "$@" >"$run/tolvane.out" 2>&1) &
  tolvane_pid=$!
  wine_pids+=("$tolvane_pid")
}
start_target() {
  rm -f "$target_log"
  wine "$target_exe" "$(winpath "$target_log")" >"$run/target.out" 2>&1 &
  wine_pids+=($!)
  wait_for 30 test -f "$target_log"
}
# A second copy started beside one that has not ended would find the port taken, and the old
# one, with its old settings, would type what the next checks scan. A close that finds a message
# box of ours (same class and caption as the dialog) ends only the box, so it is asked again; a
# program that outlives every request fails a check of its own and is made to go.
stop_tolvane() {
  local t0=$SECONDS attempt answer
  for attempt in 1 2 3; do
    answer=$(probe close)
    if wait_for 10 bash -c "! kill -0 $tolvane_pid 2>/dev/null"; then
      [ "$attempt" -gt 1 ] && echo "tolvane ended on close request $attempt, $((SECONDS - t0)) s"
      return 0
    fi
    echo "tolvane still running 10 s after close request $attempt (probe: $answer); its windows:"
    probe tree | grep -E '^window .*class=#32770' | sed 's/^/  /' | head -10
  done
  check ends_after_close 1 "still running $((SECONDS - t0)) s after 3 close requests; it said: $(tr -d '\r' <"$run/tolvane.out" | tail -5 | tr '\n' '|')"
  kill "$tolvane_pid" 2>/dev/null
  wait_for 10 bash -c "! kill -0 $tolvane_pid 2>/dev/null"
}
scan() {  # scan LOG SCANNER-ARGS...: the simulator on COM5 until it has sent its barcodes
  local log=$1
  shift
  "$scanner" --config-dir="$dir" --port=5 --escapes "$@" >"$log" 2>&1
}
expect_typed() {  # expect_typed NAME TEXT: the target's field ends up holding TEXT exactly
  if wait_for 10 target_reads "$2"; then
    check "$1" 0 "typed=$(show "$target_log")"
  else
    check "$1" 1 "typed=$(show "$target_log") want=$(printf '%s' "$2" | od -c | head -2 | tr -s ' ' | tr '\n' ' ')"
  fi
  probe clear-target >/dev/null
  wait_for 5 target_reads ""
}
CR=$'\r\n'
UTF8_BARCODE='Gr\xc3\xbc\xc3\x9fe \xe6\x9d\xb1\xe4\xba\xac'  # "Grüße 東京" in UTF-8
DECOMPOSED='Gru\xcc\x88e'  # u and a combining diaeresis: typed as sent, never joined here

# ---- first start beside an empty folder
echo "--- layout us"
t0=$SECONDS
start_tolvane
wait_for 30 test -f "$ini"
wait_for 30 tray_icon
lines=$(tr -cd '\n' <"$ini" | wc -c)
crlf=$(grep -c $'\r$' "$ini")
check first_start_settings_file "$([ "$lines" -eq 18 ] && [ "$crlf" -eq 18 ]; echo $?)" \
  "lines=$lines crlf=$crlf first=$(head -1 "$ini" | tr -d '\r')"
state=$(probe dialog)
echo "$state"
check first_start_hidden "$(grep -q 'visible=0' <<<"$state"; echo $?)" "$state"
tray_icon
check tray_icon_seen_on_screen $? "after=$((SECONDS - t0))s"
if [ ! -f "$ini" ]; then
  echo "tolvane.exe did not start; its output:"
  cat "$run/tolvane.out"
  echo "wine e2e: $pass passed, $((fail + 1)) failed in $((SECONDS - t_start)) s"
  exit 1
fi

# Wine gives every program started the usual way an administrator's full token, as Windows does
# with UAC off: the program says once that it runs as administrator.
elevated_line='tolvane: Tolvane runs as administrator: it types every barcode into whatever window is in front'
check elevated_start_said "$([ "$(grep -c -F "$elevated_line" "$run/tolvane.out")" -eq 1 ]; echo $?)" \
  "$(grep -F 'administrator' "$run/tolvane.out" | tr -d '\r' | head -2 | tr '\n' '|')"

# ---- the port, as a user picks it: COM5
probe select 1001 5 | sed 's/^/probe: /'
start_target || check target_started 1 "no $target_log"

# ---- barcodes: the layout's keys and a character the layout has no key for (é, KEYEVENTF_UNICODE)
scan "$run/scan1.log" --wait-connect=30 --linger-ms=1500 'Ab1-x@y' 'caf\xe9'
grep -E '^(=|>|<)' "$run/scan1.log" | sort | uniq -c | sed 's/^/scanner: /'
expect_typed barcodes_typed_us "Ab1-x@y${CR}café${CR}"
# A 2D code's UTF-8: no key of us makes ü, ß or 東京, so all go as Unicode input.
scan "$run/scan1u.log" --wait-connect=30 --linger-ms=1500 "$UTF8_BARCODE"
expect_typed utf8_typed_us "Grüße 東京${CR}"
scan "$run/scan1d.log" --wait-connect=30 --linger-ms=1500 "$DECOMPOSED"
expect_typed utf8_decomposed_us "$(printf 'Gru\xcc\x88e')${CR}"
# A GS1 barcode: its separator (GS, 0x1D) arrives as the character itself, a Unicode event that
# no program takes as a shortcut, never as Control with a key (Ctrl+]).
gs1_report=$run/target-keys-gs1.txt
target_keys "$gs1_report" --forget || check target_keys_answer 1 "no report"
scan "$run/scan1g.log" --wait-connect=30 --linger-ms=1500 '0109501101530003\x1d10ABC'
gs1_in() { tail -c 7 "$target_log" | cmp -s - <(printf '10ABC\r\n'); }
wait_for 10 gs1_in
target_keys "$gs1_report" || check target_keys_answer 1 "no report"
gs_chars=$(tr -d '\r' <"$gs1_report" | grep -c '^char 001D ')
# Control, left or right, pressed at any point of the barcode.
control_downs=$(tr -d '\r' <"$gs1_report" | grep -cE '^down (11|A2|A3) ')
check gs1_separator_is_wm_char "$([ "$gs_chars" -eq 1 ] && [ "$control_downs" -eq 0 ]; echo $?)" \
  "WM_CHAR 0x1D: $gs_chars, VK_CONTROL presses: $control_downs, field=$(show "$target_log")"
probe clear-target >/dev/null
wait_for 5 target_reads ""
check feedback_reaches_scanner "$(grep -q '^< F' "$run/scan1.log"; echo $?)" "$(grep -c '^< F' "$run/scan1.log") x F"
check keepalive_reaches_scanner "$(grep -q '^< t' "$run/scan1.log"; echo $?)" "$(grep -c '^< t' "$run/scan1.log") x t"

# ---- unplug mid-barcode: the part sent never comes out; the port comes back
scan "$run/scan2.log" --wait-connect=30 --terminator=none --linger-ms=1500 'PARTIAL'
scan "$run/scan3.log" --wait-connect=30 --linger-ms=1000 'after'
check port_reconnects "$(grep -q '^= port opened' "$run/scan3.log" && grep -q '^< t' "$run/scan3.log"; echo $?)" \
  "$(grep -m1 '^= port opened' "$run/scan3.log")"
expect_typed unplug_mid_barcode_types_nothing "after${CR}"

# ---- Caps Lock on: letters keep their case
probe capslock on | sed 's/^/probe: /'
scan "$run/scan4.log" --wait-connect=30 --linger-ms=1000 'Ab1-x@y'
expect_typed capslock_keeps_case "Ab1-x@y${CR}"
probe capslock off >/dev/null

# ---- the session: locked, another user's session on the console, asleep (the messages
# Windows sends the program's window, posted by the probe). Barcodes scanned meanwhile are not
# typed and the scanner hears no 'F'; the reason is said once, the count when it ends; then
# barcodes are typed again. Wine enforces no integrity levels: the target, like every window
# here, is one Tolvane may type into, which the barcodes above have shown.
said() { grep -c -F "tolvane: $1" "$run/tolvane.out"; }
said_once() { [ "$(said "$1")" -eq 1 ]; }
check gate_open_for_normal_target "$([ "$(said 'barcodes are not typed')" -eq 0 ]; echo $?)" \
  "$(grep -m1 'not typed' "$run/tolvane.out" | tr -d '\r')"
session_episode() {  # session_episode NAME BLOCK-EVENT UNBLOCK-EVENT REASON
  local name=$1 reason=$4 log=$run/scan-$1.log
  probe session "$2" | sed 's/^/probe: /'
  scan "$log" --wait-connect=30 --linger-ms=1500 "${name}-1" "${name}-2"
  check "${name}_not_typed" "$(target_reads ""; echo $?)" "typed=$(show "$target_log")"
  check "${name}_no_feedback" "$(! grep -q '^< F' "$log"; echo $?)" "$(grep -c '^< F' "$log") x F"
  wait_for 5 said_once "barcodes are not typed: $reason"
  check "${name}_said" $? "lines=$(said "barcodes are not typed: $reason")"
  probe session "$3" | sed 's/^/probe: /'
  wait_for 5 said_once "typing again; 2 barcodes were not typed ($reason)"
  check "${name}_count_said" $? "$(grep -F "($reason)" "$run/tolvane.out" | tr -d '\r' | tr '\n' '|')"
  scan "$log" --wait-connect=30 --linger-ms=1000 "${name}-after"
  expect_typed "${name}_typed_after" "${name}-after${CR}"
}
session_episode lock lock unlock "the screen is locked"
session_episode switch console-disconnect console-connect "another user's session is in front"
session_episode sleep suspend resume "the computer is going to sleep"
echo "--- what Tolvane said"
grep -E 'not typed' "$run/tolvane.out" | tr -d '\r' | sed 's/^/said: /'

# ---- a selection change through the dialog's own control: one save, and the file says 3
watch=$(probe select 1003 2 --watch "$(winpath "$run/app")")
echo "$watch" | sed 's/^/probe: /'
saves=$(grep -cE '^change (added|renamed-to|modified) tolvane.ini$' <<<"$watch")
newfile=$(grep -cE '^change (added|renamed-to) tolvane.ini$' <<<"$watch")
times1=$(sed -n '8p' "$ini" | tr -d '\r')
check selection_saves_once "$([ "$newfile" -eq 1 ]; echo $?)" "file_replaced=$newfile changes=$saves"
check selection_file_reads_3 "$([ "$times1" = 3 ] && [ "$(sed -n '7p' "$ini" | tr -d '\r')" = "[TIMES1]" ]; echo $?)" "TIMES1=$times1"
probe select 1003 0 >/dev/null

# ---- the shell loses the icon, then broadcasts TaskbarCreated: the icon comes back
probe tray-lost | sed 's/^/probe: /'
wait_for 5 tray_lacks_icon
gone=$?
probe taskbar-created | sed 's/^/probe: /'
wait_for 10 tray_icon
back=$?
check taskbar_created_restores_icon "$([ "$gone" -eq 0 ] && [ "$back" -eq 0 ] && dialog_hidden; echo $?)" \
  "gone_after_loss=$([ $gone -eq 0 ] && echo yes || echo no) back=$([ $back -eq 0 ] && echo yes || echo no)"

# ---- a left press on the icon shows the window (and the screenshot of it for people)
probe restore >/dev/null
wait_for 10 bash -c "wine '$probe_exe' dialog 2>/dev/null | grep -q visible=1"
shown=$?
sleep 0.5
import -window root "$run/screenshot-windows.png"
check left_press_restores_window "$([ $shown -eq 0 ] && tray_lacks_icon; echo $?)" \
  "$(probe dialog) screenshot=$run/screenshot-windows.png"

stop_tolvane
ended=$?
check ends_on_cancel "$([ $ended -eq 0 ] && ! test -e /proc/$tolvane_pid; echo $?)" "$(probe dialog)"
wine_stop_programs

# ---- layout de: y and z change places, @ is AltGr+Q; é has no key (a dead key makes it)
echo "--- layout de"
setxkbmap -layout de
wineserver -p 30 2>>"$run/wineserver.stderr"
start_tolvane
wait_for 30 tray_icon || check de_start 1 "no icon"
start_target || check target_started 1 "no $target_log"
scan "$run/scan5.log" --wait-connect=30 --linger-ms=1500 'Ab1-x@y' 'caf\xe9'
expect_typed barcodes_typed_de "Ab1-x@y${CR}café${CR}"
# ü and ß on their de keys, 東京 as Unicode input.
scan "$run/scan5u.log" --wait-connect=30 --linger-ms=1500 "$UTF8_BARCODE"
expect_typed utf8_typed_de "Grüße 東京${CR}"
scan "$run/scan5d.log" --wait-connect=30 --linger-ms=1500 "$DECOMPOSED"
expect_typed utf8_decomposed_de "$(printf 'Gru\xcc\x88e')${CR}"
stop_tolvane

# ---- --utf8=off on the command line: every byte one character of the ANSI code page
echo "--- --utf8=off"
start_tolvane --utf8=off
wait_for 30 tray_icon || check utf8_off_start 1 "no icon"
scan "$run/scan6.log" --wait-connect=30 --linger-ms=1500 'M\xc3\xbcller'
expect_typed utf8_off_types_bytes "MÃ¼ller${CR}"
stop_tolvane

# ---- started as UAC starts a program for an administrator (the limited token): nothing said
echo "--- limited token"
(cd "$run/app" && exec wine "$probe_exe" start-limited tolvane.exe >"$run/tolvane.out" 2>&1) &
tolvane_pid=$!
wine_pids+=("$tolvane_pid")
wait_for 30 tray_icon || check limited_start 1 "no icon"
limited=$(grep -a '^start-limited' "$run/tolvane.out" | tr -d '\r')
check limited_start_says_nothing_of_administrator \
  "$([ "$limited" = 'start-limited elevated=0' ] && ! grep -q -F "$elevated_line" "$run/tolvane.out"; echo $?)" \
  "$limited; $(grep -F 'administrator' "$run/tolvane.out" | tr -d '\r' | head -2 | tr '\n' '|')"
stop_tolvane

# ---- pauses from the settings file: [KEYDELAY] 20 after [FEEDBACK], as a user writes it. The
# target stamps each key press it receives with the system's message time (1 ms steps under
# Wine; it reports the step it sees).
echo "--- [KEYDELAY] 20 in tolvane.ini (layout de)"
t_pacing=$SECONDS
keys_report=$run/target-keys.txt
# ms from the first character's key press (its modifiers left out) to the first Enter press.
pressed_span() {
  tr -d '\r' <"$keys_report" | awk '$1 == "down" && $2 !~ /^(10|11|12|A[0-5])$/ {
      if (first == "") first = $3
      if ($2 == "0D") { print $3 - first; exit } }'
}
held_keys() { tr -d '\r' <"$keys_report" | sed -n 's/^held //p' | tr '\n' ' '; }
ini_last=$(tail -n 2 "$ini" | tr -d '\r' | tr '\n' ' ')
check keydelay_file_ends_with_feedback "$([[ $ini_last == "[FEEDBACK] "* ]]; echo $?)" "last=$ini_last"
printf '[KEYDELAY]\r\n20\r\n' >>"$ini"
start_tolvane
wait_for 30 tray_icon || check keydelay_start 1 "no icon"
kept=$(sed -n '19,20p' "$ini" | tr -d '\r' | tr '\n' ' ')
check keydelay_kept_by_start_rewrite "$([ "$kept" = "[KEYDELAY] 20 " ]; echo $?)" "lines 19-20: $kept"
# Shifted letters and AltGr's @ among plain keys: every character's modifiers go within its pause.
PACED='Pace-20/Wine@Tolvane'
scan_staying() {  # scan_staying LOG BARCODE: the simulator keeps the port until end_scan_staying
  "$scanner" --config-dir="$dir" --port=5 --wait-connect=30 --stay "$2" >"$1" 2>&1 &
  staying_pid=$!
}
# The port going away would cut a barcode still being typed.
end_scan_staying() { kill "$staying_pid" 2>/dev/null; wait "$staying_pid" 2>/dev/null; }
target_keys "$keys_report" --forget || check target_keys_answer 1 "no report"
scan_staying "$run/scan7.log" "$PACED"
expect_typed keydelay_text_exact "${PACED}${CR}"
end_scan_staying
target_keys "$keys_report" || check target_keys_answer 1 "no report"
span=$(pressed_span)
want=$((${#PACED} * 20))
check keydelay_20ms_paces_keys "$([ -n "$span" ] && [ "$span" -ge "$want" ]; echo $?)" \
  "first key press to Enter press ${span:-?} ms, at least $want for ${#PACED} characters ($(head -1 "$keys_report" | tr -d '\r'); it said: $(tr -d '\r' <"$run/tolvane.out" | tail -3 | tr '\n' '|'))"

# ---- a lock in the middle of a paced barcode: it is cut between two characters, and afterwards
# the system holds no key down (no Shift, AltGr or Control, no letter or digit).
CUT=''
for _ in 1 2 3 4 5 6 7 8; do CUT+='AbCdEfGh@Z9'; done
scan_staying "$run/scan8.log" "$CUT"
typing_started() { [ "$(stat -c %s "$target_log" 2>/dev/null || echo 0)" -ge 4 ]; }
wait_for 15 typing_started
probe session lock | sed 's/^/probe: /'
cut_line() { grep 'tolvane: a barcode was cut after .*(the screen is locked)' "$run/tolvane.out" | tr -d '\r'; }
wait_for 5 cut_line
line=$(cut_line)
done_chars=$(sed -n 's/.*cut after \([0-9]*\) of \([0-9]*\) characters (the screen is locked).*/\1/p' <<<"$line")
# The field holds the characters typed before the cut, and nothing after them.
[ -n "$done_chars" ] && wait_for 5 target_reads "${CUT:0:done_chars}"
typed=$(cat "$target_log")
check lock_cuts_paced_barcode \
  "$([ -n "$done_chars" ] && [ "$done_chars" -gt 0 ] && [ "$done_chars" -lt ${#CUT} ] &&
    [ "$typed" = "${CUT:0:done_chars}" ]; echo $?)" "said=\"$line\" typed=${#typed} chars"
target_keys "$keys_report" || check target_keys_answer 1 "no report"
held=$(held_keys)
check no_key_held_after_cut "$([ "$held" = "none " ]; echo $?)" "held: $held"
end_scan_staying
probe session unlock >/dev/null
probe clear-target >/dev/null
stop_tolvane
echo "pacing checks: $((SECONDS - t_pacing)) s"

echo "wine e2e: $pass passed, $fail failed in $((SECONDS - t_start)) s"
[ "$fail" -eq 0 ] && [ "$pass" -gt 0 ]
