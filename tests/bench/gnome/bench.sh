#!/usr/bin/env bash
# Typing rate of the libei output in a real GNOME: gnome-shell --headless with its portal, the
# grant given once through the portal's dialog, then the wedge's own libei keyboard (without
# its pauses around each barcode) types 50 barcode-sized lines into foot running
# `tee out.txt`; every character must arrive. Prints characters a second, the time from the
# first key to the last character in foot, and the same for one barcode on a connection of its
# own. Run inside the Debian 13 root (scripts/in-root), with the tree built in BUILD_DIR there.
# Usage: bench.sh BUILD_DIR
set -uo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
rig=$here/../../e2e/gnome
. "$rig/gnome_session.sh"
gnome_session_isolate "$here/bench.sh" "$build"
typist=$build/tests/bench/gnome/libei_bench_typist
export TOLVANE=$build/src/app/tolvane
for program in "$typist" "$TOLVANE"; do
  [ -x "$program" ] || { echo "no $program: build the tree first" >&2; exit 1; }
done
. "$rig/../lib/work_dir.sh"

lines=50
for ((i = 0; i < lines; i++)); do
  case $((i % 3)) in
    0) printf '40063813%05d\n' "$i" ;;
    1) printf 'ABC-%03d-xyz/Q%d\n' "$i" "$i" ;;
    2) printf '0104012345678901.21Lot%d\n' "$i" ;;
  esac
done >"$work/lines.txt"
chars=$(wc -c <"$work/lines.txt")  # Enter included
printf 'X-42/y@Z\n' >"$work/one.txt"

gnome_session_start
out=$gnome_out
count() { wc -l <"$out"; }
# wait_lines N: the time (ns) at which foot has received N lines in all.
wait_lines() {
  local deadline=$((SECONDS + 60))
  until [ "$(count)" -ge "$1" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      diff "$out" "$work/lines.txt" >&2
      fail "only $(count) of $1 lines arrived"
    fi
    sleep 0.002
  done
  date +%s%N
}
# report NAME FILE TYPIST_OUT END: FILE's characters from the first key to END (ns), and how
# long the typist took to send them all.
report() {
  read -r first sent < <(tail -n 1 "$3")
  awk -v n="$1" -v c="$(wc -c <"$2")" -v ns="$(($4 - first))" -v s="$((sent - first))" \
    'BEGIN { printf "  %-20s %5d chars  %8.1f ms  %6.0f chars/s  (all keys sent after %.1f ms)\n",
             n, c, ns / 1e6, c / (ns / 1e9), s / 1e6 }'
}
# type_lines NAME FILE: one portal session types FILE; prints the time its first key went out.
type_lines() {
  python3 "$rig/portal_standin.py" "$work/token" --eis "$typist" de <"$2" >"$work/$1.out" \
    2>"$work/$1.err" &
  pids+=($!)
}

echo "$lines lines, $chars characters (Enter included), $(gnome-shell --version), layout de"
type_lines batch "$work/lines.txt"
gnome_wait_for 30 "the portal's dialog" grep -q '^asking' "$work/batch.out"
sleep 3
python3 "$rig/shell_hand.py" keys Tab space Tab Tab Return >"$work/hand.out" 2>&1 ||
  fail "could not answer the dialog"
end=$(wait_lines "$lines") || exit 1
gnome_wait_for 10 "the typist's start time" eval "[ \$(wc -l <'$work/batch.out') -ge 3 ]"
report "libei, 50 barcodes" "$work/lines.txt" "$work/batch.out" "$end"

type_lines one "$work/one.txt"
end=$(wait_lines $((lines + 1))) || exit 1
gnome_wait_for 10 "the typist's start time" eval "[ \$(wc -l <'$work/one.out') -ge 3 ]"
report "libei, one barcode" "$work/one.txt" "$work/one.out" "$end"

diff <(head -n "$lines" "$out") "$work/lines.txt" >/dev/null ||
  fail "the text in foot differs from the lines sent"
[ "$(tail -n 1 "$out")" = "$(cat "$work/one.txt")" ] || fail "the single barcode differs"
echo "  every character arrived, in order (not counted: the keyboard's wait for a fresh device" \
  "before its first key, and the portal's session)"
# How fast typing stops at a lock and comes back: a GNOME of its own.
bash "$here/lock_bench.sh" "$build"
