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
for program in "$TOLVANE" "$build/tools/tolvane-scanner" \
  "$build/tests/bench/pacing/pacing_wayland_keys"; do
  [ -x "$program" ] || { echo "  libei: skipped, no $program (build it in the root)"; exit 0; }
done
. "$rig/../lib/work_dir.sh"
. "$here/window_rig.sh"

keys_window() {
  pacing_window_start
  sleep 1  # mapped
  gnome_leave_overview
  gnome_wait_for 30 "the window's focus" test -e "$work/ready"
}
gnome_window=keys_window
gnome_session_start

allowed="the desktop allowed Tolvane to type"
asking="answer the desktop's dialog"
for delay in $delays; do
  pacing_type libei "$delay" "$work/settings"
  log=$work/tolvane-$delay.err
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
  pacing_scan libei "$delay" "$work/settings"
done
