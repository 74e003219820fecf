#!/bin/bash
# Types through the X11 back-end into a real window on a private Xvfb and checks, on the us,
# de and fr layouts and with Caps Lock off and on, that the window receives exactly the
# barcode (Windows-1252 and UTF-8) and Return, and that Caps Lock ends as the user (and a {CAPSLOCK} suffix) left it.
# Usage: x11_typing.sh DRIVER TARGET
set -u
DRIVER=$1
TARGET=$2

for tool in Xvfb setxkbmap; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed (scripts/setup)"; exit 1; }
done

work=$(mktemp -d)
. "$(cd "$(dirname "$0")" && pwd)/../lib/x_session.sh"
cleanup() {
  x_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

x_start_server "$work" || exit 1

"$TARGET" > "$work/target.out" 2> "$work/target.err" &
x_pids+=($!)
for _ in $(seq 100); do grep -q READY "$work/target.out" && break; sleep 0.05; done
grep -q READY "$work/target.out" || { echo "FAIL: target window not ready"; cat "$work/target.err"; exit 1; }

pass=0
fail=0
check() {  # name got want
  if [ "$2" == "$3" ]; then
    echo "ok   $1"; pass=$((pass + 1))
  else
    echo "FAIL $1: got [$2] want [$3]"; fail=$((fail + 1))
  fi
}

# Types one barcode (plus extra driver options) and prints the line the window received.
type_line() {
  local before got
  before=$(grep -c '^LINE' "$work/target.out")
  "$DRIVER" "$@" || { echo "<driver failed>"; return; }
  for _ in $(seq 100); do
    [ "$(grep -c '^LINE' "$work/target.out")" -gt "$before" ] && break
    sleep 0.02
  done
  got=$(grep '^LINE' "$work/target.out" | sed -n "$((before + 1))p")
  echo "${got#LINE * }"
}
caps_state() { "$TARGET" --caps; }
caps_set() {  # on|off
  [ "$(caps_state)" == "$1" ] || "$DRIVER" --termi2={CAPSLOCK} "" > /dev/null
  # The driver typed an empty barcode: a bare Return; drop its line from the record.
  for _ in $(seq 50); do [ "$(caps_state)" == "$1" ] && break; sleep 0.02; done
}

TEXT='Hello World 0123456789 @#{}|~ éü€ß'
UTF8_TEXT='Grüße 東京'
DECOMPOSED=$(printf 'Gru\xcc\x88\xc3\x9fe')  # u + combining diaeresis
for layout in us de fr; do
  setxkbmap "$layout" || { echo "FAIL: setxkbmap $layout"; fail=$((fail + 1)); continue; }
  caps_set off
  check "$layout: text" "$(type_line "$TEXT")" "$TEXT"
  check "$layout: Caps Lock stays off" "$(caps_state)" off
  caps_set on
  check "$layout: text with Caps Lock on" "$(type_line "$TEXT")" "$TEXT"
  check "$layout: Caps Lock stays on" "$(caps_state)" on
  # A {CAPSLOCK} suffix toggles the user's lock, whatever was cleared for the barcode.
  check "$layout: text before a {CAPSLOCK} suffix" "$(type_line --termi2={CAPSLOCK} "aB1")" "aB1"
  check "$layout: {CAPSLOCK} suffix turns Caps Lock off" "$(caps_state)" off
  check "$layout: text, Caps Lock off, {CAPSLOCK}" "$(type_line --termi2={CAPSLOCK} "aB2")" "aB2"
  check "$layout: {CAPSLOCK} suffix turns Caps Lock on" "$(caps_state)" on
  caps_set off
  # A 2D code's UTF-8: the layout's keys where it has them, spare key codes for the rest.
  check "$layout: UTF-8 text" "$(type_line --utf8 "$UTF8_TEXT")" "$UTF8_TEXT"
  check "$layout: UTF-8 decomposed text arrives as sent" "$(type_line --utf8 "$DECOMPOSED")" "$DECOMPOSED"
done

# With a second layout active, the barcode is still typed as the first layout (the one the
# lookups use) and the user's active layout is back afterwards.
setxkbmap -layout us,de
"$TARGET" --lock-group 1
check "second layout active before" "$("$TARGET" --group)" 1
check "us,de with de active: y/z" "$(type_line 'yz@')" 'yz@'
check "second layout active after" "$("$TARGET" --group)" 1
"$TARGET" --lock-group 0

# One running back-end re-reads the layout when the server reports a change: switching
# back and forth between its barcodes types each one right.
mkfifo "$work/barcodes"
"$DRIVER" --stdin < "$work/barcodes" &
x_pids+=($!)
exec 4> "$work/barcodes"
stream_line() {  # text: typed by the running driver; prints the line received
  local before got
  before=$(grep -c '^LINE' "$work/target.out")
  echo "$1" >&4
  for _ in $(seq 150); do
    [ "$(grep -c '^LINE' "$work/target.out")" -gt "$before" ] && break
    sleep 0.02
  done
  got=$(grep '^LINE' "$work/target.out" | sed -n "$((before + 1))p")
  echo "${got#LINE * }"
}
setxkbmap us
check "running back-end, us: y/z" "$(stream_line 'yz@')" 'yz@'
setxkbmap de
check "running back-end, after switch to de: y/z" "$(stream_line 'yz@')" 'yz@'
setxkbmap fr
check "running back-end, after switch to fr: a/q" "$(stream_line 'yz@aq1')" 'yz@aq1'

# Characters us lacks go through spare key codes whose bindings outlive their barcode: two
# such barcodes in a row, sent at once, with the same character and a new one.
setxkbmap us
before=$(grep -c '^LINE' "$work/target.out")
printf '%s\n%s\n' 'é€x' 'ñé1' >&4
for _ in $(seq 150); do
  [ "$(grep -c '^LINE' "$work/target.out")" -ge $((before + 2)) ] && break
  sleep 0.02
done
got=$(grep '^LINE' "$work/target.out" | sed -n "$((before + 1)),$((before + 2))p" | sed 's/^LINE [0-9]* //' | paste -sd '|')
check "running back-end, us: two barcodes in a row through spare key codes" "$got" 'é€x|ñé1'
exec 4>&-

# Every Return seen so far belongs to a line checked above or to caps_set's empty barcodes:
# the window got nothing else (no stray characters from the temporary key bindings).
stray=$(grep '^LINE' "$work/target.out" | sed 's/^LINE [0-9]* //' | grep -v -x -F -e "$TEXT" -e "$UTF8_TEXT" -e "$DECOMPOSED" -e aB1 -e aB2 -e yz@ -e yz@aq1 -e 'é€x' -e 'ñé1' -e '' | head -3)
check "no stray lines" "$stray" ""

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
