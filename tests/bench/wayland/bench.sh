#!/usr/bin/env bash
# Typing rate through a real compositor: the virtual keyboard (the wedge's own key path,
# without its pauses around each barcode) against wtype, on a headless sway, into foot running
# `cat > out.txt`. The same 50 barcode-sized lines for both; every character must arrive.
# Prints characters a second and the time from the first key to the last character in foot.
# Usage: bench.sh BUILD_DIR
set -uo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
typist=$build/tests/bench/wayland/vk_bench_typist
tolvane=$build/src/app/tolvane
for program in "$typist" "$tolvane"; do
  [ -x "$program" ] || { echo "no $program: build the tree first" >&2; exit 1; }
done
# sway will not run as root; the rig then runs as nobody.
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups bash "$(realpath "$0")" "$build"
fi
. "$(dirname "$0")/../../e2e/lib/work_dir.sh"
export HOME=$work LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=$work/xdg
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
unset DISPLAY WAYLAND_DISPLAY
mkdir -m 700 "$XDG_RUNTIME_DIR"

lines=50
for ((i = 0; i < lines; i++)); do
  case $((i % 3)) in
    0) printf '40063813%05d\n' "$i" ;;
    1) printf 'ABC-%03d-xyz/Q%d\n' "$i" "$i" ;;
    2) printf '0104012345678901.21Lot%d\n' "$i" ;;
  esac
done >"$work/lines.txt"
chars=$(wc -c <"$work/lines.txt")  # Enter included

sway -c /dev/null >"$work/sway.err" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  display=$(ls "$XDG_RUNTIME_DIR" | grep -E '^wayland-[0-9]+$' | head -1)
  [ -n "$display" ] && break
  sleep 0.05
done
[ -n "$display" ] || fail "sway did not start"
export WAYLAND_DISPLAY=$display
foot --config=/dev/null -e sh -c "stty -echo; cat > $work/out.txt" >"$work/foot.err" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -f "$work/out.txt" ] && break; sleep 0.05; done
# A seat whose only keyboards come and go loses the first keys of each new one (foot binds
# the keyboard only when told the seat has one); a desktop always has a keyboard. A wedge
# with no port stands in for it, so that wtype's short-lived keyboards are measured fairly.
"$tolvane" --headless --output=wayland-vk --layout=us --config-dir="$work/idle" \
  >"$work/idle.out" 2>"$work/idle.err" &
pids+=($!)
sleep 1

count() { wc -l <"$work/out.txt"; }
# wait_lines N: the time (ns) at which foot has received N lines in all.
wait_lines() {
  local deadline=$((SECONDS + 60))
  until [ "$(count)" -ge "$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { diff "$work/out.txt" "$work/lines.txt" >&2; fail "only $(count) of $1 lines arrived"; }
    sleep 0.002
  done
  date +%s%N
}
report() {
  local name=$1 ns=$2
  awk -v n="$name" -v c="$chars" -v ns="$ns" \
    'BEGIN { printf "  %-16s %6d chars  %8.1f ms  %8.0f chars/s\n", n, c, ns / 1e6, c / (ns / 1e9) }'
}

echo "$lines lines, $chars characters (Enter included), sway $(sway --version | awk '{print $3}')"
"$typist" us <"$work/lines.txt" >"$work/t0" 2>"$work/typist.err" &
typist_pid=$!
end=$(wait_lines "$lines") || exit 1
wait "$typist_pid" || fail "the typist failed"
report "virtual keyboard" $((end - $(cat "$work/t0")))

start=$(date +%s%N)
while IFS= read -r line; do wtype "$line" -k Return; done <"$work/lines.txt" 2>"$work/wtype.err" &
pids+=($!)
end=$(wait_lines $((2 * lines))) || exit 1
report "wtype" $((end - start))

diff <(head -n "$lines" "$work/out.txt") "$work/lines.txt" >/dev/null ||
  fail "the virtual keyboard's text differs from the lines sent"
diff <(tail -n "$lines" "$work/out.txt") "$work/lines.txt" >/dev/null ||
  fail "wtype's text differs from the lines sent"
echo "  every character arrived, in order, for both"
