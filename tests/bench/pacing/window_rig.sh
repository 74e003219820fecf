# shellcheck shell=bash
# Sourced by wayland_vk.sh and libei.sh, after ../../e2e/lib/work_dir.sh: the receiving window
# (pacing_wayland_keys) and the program typing bench.sh's barcode into it at each pause.
# Needs: $build (the tree), $shared (bench.sh's tolvane.ini and barcode), $delays.

pacing_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tolvane=$build/src/app/tolvane
scanner=$build/tools/tolvane-scanner
client=$build/tests/bench/pacing/pacing_wayland_keys
barcode=$(cat "$shared/barcode")

# pacing_window_start: one window for all the pauses (a window opened later might not get the
# focus), each barcode's keys to $work/keys-DELAY; $work/ready whenever it gets the focus.
pacing_window_start() {
  local outs=() delay
  for delay in $delays; do outs+=("$work/keys-$delay"); done
  QT_QPA_PLATFORM=wayland "$client" "$work/ready" "${outs[@]}" >"$work/client.out" \
    2>"$work/client.err" &
  pids+=($!)
}

# pacing_type OUTPUT DELAY CONFIG_DIR [OPTION...]: starts the program ($tolvane_pid; its stderr
# in $work/tolvane-DELAY.err) with CONFIG_DIR holding the settings.
pacing_type() {
  local output=$1 delay=$2 dir=$3
  shift 3
  mkdir -p "$dir"
  cp "$shared/tolvane.ini" "$dir/"
  "$tolvane" --headless --output="$output" --config-dir="$dir" --key-delay-ms="$delay" "$@" \
    >"$work/tolvane-$delay.out" 2>"$work/tolvane-$delay.err" &
  tolvane_pid=$!
  pids+=("$tolvane_pid")
}

# pacing_scan OUTPUT DELAY CONFIG_DIR: the scanner sends the barcode to the program started by
# pacing_type; once the window has its Enter, both stop and the figures are printed.
pacing_scan() {
  local output=$1 delay=$2 dir=$3 scanner_pid
  # The scanner keeps its port until the barcode is in: one that went away would cut it.
  "$scanner" --config-dir="$dir" --port=5 --wait-connect=20 --stay "$barcode" \
    >"$work/scan-$delay.out" 2>&1 &
  scanner_pid=$!
  pids+=("$scanner_pid")
  for _ in $(seq 1200); do [ -e "$work/keys-$delay" ] && break; sleep 0.05; done
  kill -TERM "$tolvane_pid" "$scanner_pid"
  wait "$tolvane_pid" "$scanner_pid" 2>/dev/null
  [ -e "$work/keys-$delay" ] || fail "$output $delay ms: the window got no Enter within 60 s"
  python3 "$pacing_dir/pacing_figures.py" "$output" "$delay" "$work/keys-$delay"
}
