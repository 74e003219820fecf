#!/bin/bash
# Costs without a display (keys_bench), then keystroke output into a real window on a
# private Xvfb:
#  1. characters per second through our X11 back-end against `xdotool type --delay 0`, on
#     the same barcode-sized lines in the same run;
#  2. latency from the end of the 200 ms pause to the window having the last character of a
#     13-digit barcode (median of N).
# Usage: bench.sh BUILD_DIR [LINES] [LATENCY_RUNS] [THROUGHPUT_ROUNDS]
set -u
BUILD=$(cd "${1:?usage: bench.sh BUILD_DIR}" && pwd)
LINES=${2:-200}
RUNS=${3:-21}
ROUNDS=${4:-3}
DRIVER=$BUILD/tests/e2e/x11/x11_type_driver
TARGET=$BUILD/tests/e2e/x11/x11_target
for f in "$DRIVER" "$TARGET"; do [ -x "$f" ] || { echo "missing $f (build the tests)"; exit 1; }; done
if [ -x "$BUILD/tests/bench/keys/keys_bench" ]; then
  "$BUILD/tests/bench/keys/keys_bench" --benchmark_min_time=0.2 2> /dev/null | grep '^BM_'
fi
for tool in Xvfb xdotool python3; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup)"; exit 1; }
done

work=$(mktemp -d)
. "$(cd "$(dirname "$0")" && pwd)/../../e2e/lib/x_session.sh"
cleanup() {
  x_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

x_start_server "$work" || exit 1
setxkbmap us 2> /dev/null
"$TARGET" > "$work/target.out" 2> /dev/null &
x_pids+=($!)
for _ in $(seq 100); do grep -q READY "$work/target.out" && break; sleep 0.05; done
grep -q READY "$work/target.out" || { echo "target window not ready"; exit 1; }

now_ns() { python3 -c 'import time; print(time.monotonic_ns())'; }
line_count() { grep -c '^LINE' "$work/target.out"; }
wait_lines() {  # count: waits until the window has seen that many lines
  for _ in $(seq 1500); do [ "$(line_count)" -ge "$1" ] && return 0; sleep 0.01; done
  echo "window got $(line_count) of $1 lines"; return 1
}
last_char_ns() { grep '^LINE' "$work/target.out" | tail -1 | awk '{print $2}'; }

# Barcode-sized lines (a line edit slows down as one line grows), letters with and without
# Shift, digits and punctuation.
python3 - "$LINES" > "$work/lines.txt" << 'PY'
import random, sys
random.seed(7)
alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./"
for _ in range(int(sys.argv[1])):
    print("".join(random.choice(alphabet) for _ in range(40)))
PY
chars=$(tr -d '\n' < "$work/lines.txt" | wc -c)

# Each round types all lines through ours, then through xdotool: rounds interleave so that
# both meet the same load on a shared machine.
expected=$(cat "$work/lines.txt")
xdo_text=$(tr '\n' '\r' < "$work/lines.txt")  # xdotool types \r as Return, \n as Linefeed
ours_runs=()
xdo_runs=()
for round in $(seq "$ROUNDS"); do
  # ours: the lines as one barcode (joined by CR), timed from its first key (the mark, after
  # the pause before it) to its last character in the window.
  before=$(line_count)
  "$DRIVER" --one-barcode --mark < "$work/lines.txt" > "$work/ours.marks"
  wait_lines $((before + LINES)) || exit 1
  start=$(awk '/^MARK/{print $2; exit}' "$work/ours.marks")
  ours_runs+=($(( $(last_char_ns) - start )))
  got=$(grep '^LINE' "$work/target.out" | tail -n "$LINES" | sed 's/^LINE [0-9]* //')
  [ "$got" == "$expected" ] || echo "WARNING: our lines arrived altered (round $round)"

  # xdotool on the same text, one process for all lines.
  before=$(line_count)
  start=$(now_ns)
  xdotool type --delay 0 "$xdo_text"
  wait_lines $((before + LINES)) || exit 1
  xdo_runs+=($(( $(last_char_ns) - start )))
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
ours_ns=$(median "${ours_runs[@]}")
xdo_ns=$(median "${xdo_runs[@]}")
ours_cps=$(echo "$chars * 1000000000 / $ours_ns" | bc)
xdo_cps=$(echo "$chars * 1000000000 / $xdo_ns" | bc)
ratio=$(echo "scale=1; $ours_cps / $xdo_cps" | bc)
echo "throughput: $LINES lines, $chars characters, median of $ROUNDS rounds (load: $(cut -d' ' -f1 /proc/loadavg))"
echo "  ours (XTest back-end):   $ours_cps chars/s ($((ours_ns / 1000000)) ms)"
echo "  xdotool type --delay 0:  $xdo_cps chars/s ($((xdo_ns / 1000000)) ms)"
echo "  ratio: ${ratio}x (goal: at least 10x)"

# 2. latency of a 13-digit barcode, with the real pauses.
mkfifo "$work/feed"
"$DRIVER" --mark --stdin < "$work/feed" > "$work/lat.marks" &
x_pids+=($!)
exec 4> "$work/feed"
samples=()
for i in $(seq "$RUNS"); do
  before=$(line_count)
  marks=$(grep -c '^MARK' "$work/lat.marks")
  printf '%013d\n' $((4006381333931 + i)) >&4
  wait_lines $((before + 1)) || exit 1
  mark=$(grep '^MARK' "$work/lat.marks" | sed -n "$((marks + 1))p" | awk '{print $2}')
  samples+=($(( $(last_char_ns) - mark )))
done
exec 4>&-
sorted=($(printf '%s\n' "${samples[@]}" | sort -n))
median=${sorted[$((RUNS / 2))]}
echo "latency, end of the 200 ms pause to the last of 13 digits in the window ($RUNS runs):"
echo "  median $(echo "scale=3; $median / 1000000" | bc) ms, min $(echo "scale=3; ${sorted[0]} / 1000000" | bc) ms, max $(echo "scale=3; ${sorted[$((RUNS - 1))]} / 1000000" | bc) ms (goal: median under 5 ms)"
