#!/usr/bin/env bash
# The libei pacing figures, for bench.sh, run inside the Debian 13 root: the headless GNOME of
# the gnome tests with pacing_wayland_keys holding the focus where they have foot, and the
# program typing the barcode through the RemoteDesktop portal at each pause (the desktop's
# dialog answered once as a user would, its grant kept for the later starts); the key events as
# the receiving client gets them.
# Usage: libei.sh BUILD_DIR SHARED_DIR "DELAYS"  (BUILD_DIR: the tree built in the root;
# SHARED_DIR: bench.sh's tolvane.ini and barcode, readable by nobody)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rig=$here/../../e2e/gnome
. "$rig/gnome_session.sh"
gnome_session_isolate "$here/libei.sh" "$@"
usage="usage: $0 BUILD_DIR SHARED_DIR DELAYS"
build=$(realpath "${1:?$usage}")
shared=${2:?$usage}
delays=${3:?$usage}
export TOLVANE=$build/src/app/tolvane
scanner=$build/tools/tolvane-scanner
client=$build/tests/bench/pacing/pacing_wayland_keys
for program in "$TOLVANE" "$scanner" "$client"; do
  [ -x "$program" ] || { echo "  libei: skipped, no $program (build it in the root)"; exit 0; }
done
. "$rig/../lib/work_dir.sh"
barcode=$(cat "$shared/barcode")

# One window for all the pauses: a window opened after a key press would not get the focus.
outs=()
for delay in $delays; do outs+=("$work/keys-$delay"); done
keys_window() {
  QT_QPA_PLATFORM=wayland "$client" "$work/ready" "${outs[@]}" >"$work/client.out" \
    2>"$work/client.err" &
  pids+=($!)
  sleep 1  # mapped
  gnome_leave_overview
  gnome_wait_for 30 "the window's focus" test -e "$work/ready"
}
gnome_window=keys_window
gnome_session_start

allowed="the desktop allowed Tolvane to type"
asking="answer the desktop's dialog"
mkdir -p "$work/settings"
cp "$shared/tolvane.ini" "$work/settings/"
for delay in $delays; do
  log=$work/tolvane-$delay.err
  "$TOLVANE" --headless --output=libei --config-dir="$work/settings" --key-delay-ms="$delay" \
    >"$work/tolvane-$delay.out" 2>"$log" &
  tolvane_pid=$!
  pids+=("$tolvane_pid")
  gnome_wait_for 30 "$delay ms: the grant or the dialog" grep -qE "$allowed|$asking" "$log"
  if ! grep -q "$allowed" "$log"; then
    rm -f "$work/ready"
    sleep 3  # the portal's back-end opens its window
    # The switch "Allow Remote Interaction" on, then Share ("Remember This Selection" is ticked).
    python3 "$rig/shell_hand.py" keys Tab space Tab Tab Return >"$work/hand.out" 2>&1 ||
      fail "could not answer the dialog"
    gnome_wait_for 30 "$delay ms: the grant" grep -q "$allowed" "$log"
    gnome_wait_for 30 "the focus back on the window" test -e "$work/ready"
  fi
  # The scanner keeps its port until the barcode is in: one that went away would cut it.
  "$scanner" --config-dir="$work/settings" --port=5 --wait-connect=20 --stay "$barcode" \
    >"$work/scan-$delay.out" 2>&1 &
  scanner_pid=$!
  pids+=("$scanner_pid")
  gnome_wait_for 60 "$delay ms: the barcode's Enter in the window" test -e "$work/keys-$delay"
  kill -TERM "$tolvane_pid" "$scanner_pid"
  wait "$tolvane_pid" "$scanner_pid" 2>/dev/null
  python3 "$here/pacing_figures.py" libei "$delay" "$work/keys-$delay"
done
