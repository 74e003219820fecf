#!/usr/bin/env bash
# The pacing figures of the Windows program under 64-bit Wine, for bench.sh: tolvane.exe with
# --key-delay-ms at each pause, fed bench.sh's barcode by tolvane-scanner on COM5, typing into the end-to-end test's EDIT-control target,
# which stamps every key press it receives with the system's message time (GetMessageTime);
# the figures come from those stamps. Uses the Windows build's end-to-end prefix and display
# set-up; run it while no Wine test of that build folder runs.
# Usage: wine.sh WIN64_BUILD_DIR SCANNER SHARED_DIR "DELAYS"  (SHARED_DIR: bench.sh's
# tolvane.ini and barcode)
set -u
usage="usage: wine.sh WIN64_BUILD_DIR SCANNER SHARED_DIR DELAYS"
win64=$(cd "${1:?$usage}" && pwd)
scanner=${2:?$usage}
shared=${3:?$usage}
delays=${4:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
e2e=$win64/e2e-wine
tolvane_exe=$win64/src/app/win32/tolvane.exe
target_exe=$win64/tests/windows/e2e-wine/wine_target.exe
probe_exe=$win64/tests/windows/e2e-wine/wine_probe.exe
for f in "$tolvane_exe" "$target_exe" "$probe_exe" "$scanner"; do
  [ -f "$f" ] || { echo "  wine: missing $f (build it)"; exit 1; }
done
run=$e2e/bench-pacing
rm -rf "$run" "$e2e/ports"
mkdir -p "$run/app" "$e2e/ports"
cp "$tolvane_exe" "$run/app/tolvane.exe"
source "$here/../../e2e/wine/wine_session.sh"
scanner_pid=
stop_scanner() {
  [ -n "$scanner_pid" ] && kill "$scanner_pid" 2>/dev/null && wait "$scanner_pid" 2>/dev/null
  scanner_pid=
}
wine_session_start "$e2e" "$run" "$probe_exe" || exit 1
trap 'stop_scanner; wine_session_stop' EXIT

cp "$shared/tolvane.ini" "$run/app/"
barcode=$(cat "$shared/barcode")

# "-": the target writes no file at every key, which would slow the keys it measures.
wine "$target_exe" - >/dev/null 2>&1 &
wine_pids+=($!)
target_up() { probe clear-target | grep -q 'clear-target ok'; }
wait_for 30 target_up || { echo "  wine: the target window did not come up"; exit 1; }
report=$run/keys.txt
enter_received() { target_keys "$report" && tr -d '\r' <"$report" | grep -q '^down 0D '; }

echo "  wine: into an EDIT control"
for delay in $delays; do
  (cd "$run/app" && exec wine tolvane.exe --key-delay-ms="$delay" >"$run/tolvane-$delay.out" 2>&1) &
  tolvane_pid=$!
  wine_pids+=("$tolvane_pid")
  probe dialog --wait-hidden 30000 >/dev/null
  target_keys "$report" --forget
  # The port stays until the barcode is in: a port that went away would cut it.
  "$scanner" --config-dir="$e2e" --port=5 --wait-connect=30 --stay "$barcode" >"$run/scan.out" 2>&1 &
  scanner_pid=$!
  if ! wait_for $((${#barcode} * (delay + 10) / 1000 + 30)) enter_received; then
    echo "  wine $delay ms: the target got no Enter"
    tr -d '\r' <"$run/tolvane-$delay.out" | tail -5
    exit 1
  fi
  cp "$report" "$run/keys-$delay.txt"
  stop_scanner
  probe close >/dev/null
  wait_for 15 bash -c "! kill -0 $tolvane_pid 2>/dev/null"
  python3 "$here/pacing_figures.py" wine "$delay" "$run/keys-$delay.txt"
done
step=$(tr -d '\r' <"$run/keys-20.txt" | sed -n 's/^message_clock_step_ms //p')
echo "  wine: times from GetMessageTime, which the target saw step by ${step:-?} ms"
