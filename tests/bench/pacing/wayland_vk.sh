#!/usr/bin/env bash
# The wayland-vk pacing figures, for bench.sh: a headless sway as the existing Wayland rigs run
# it, pacing_wayland_keys with the focus, and the program typing the barcode through its
# virtual keyboard at each pause; the key events as the receiving client gets them.
# Usage: wayland_vk.sh BUILD_DIR SHARED_DIR "DELAYS"  (SHARED_DIR: bench.sh's tolvane.ini and
# barcode)
set -uo pipefail
usage="usage: $0 BUILD_DIR SHARED_DIR DELAYS"
build=${1:?$usage}
shared=${2:?$usage}
delays=${3:?$usage}
command -v sway >/dev/null ||
  { echo "  wayland-vk: skipped, no sway (scripts/setup installs it)"; exit 0; }
[ -x "$build/tests/bench/pacing/pacing_wayland_keys" ] || {
  echo "  wayland-vk: skipped, no pacing_wayland_keys in $build (build it)"
  exit 0
}

# sway will not run as root; the rig then runs as nobody, from a copy that nobody can reach
# wherever the checkout is (root's home is mode 700), laid out as the tree is.
if [ "$(id -u)" -eq 0 ]; then
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  mkdir -p "$stage/tests/bench/pacing" "$stage/tests/e2e/lib" "$stage/bin/src/app" \
    "$stage/bin/tools" "$stage/bin/tests/bench/pacing"
  cp "$0" "$(dirname "$0")"/{pacing_figures.py,window_rig.sh} "$stage/tests/bench/pacing/" &&
    cp "$(dirname "$0")/../../e2e/lib/work_dir.sh" "$stage/tests/e2e/lib/" &&
    cp "$build/src/app/tolvane" "$stage/bin/src/app/" &&
    cp "$build/tools/tolvane-scanner" "$stage/bin/tools/" &&
    cp "$build/tests/bench/pacing/pacing_wayland_keys" "$stage/bin/tests/bench/pacing/" &&
    mkdir "$stage/shared" && cp "$shared/tolvane.ini" "$shared/barcode" "$stage/shared/" || exit 1
  chmod -R a+rX "$stage"
  cd "$stage" || exit 1
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash "$stage/tests/bench/pacing/${0##*/}" "$stage/bin" "$stage/shared" "$delays"
  exit
fi

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../e2e/lib/work_dir.sh"
. "$here/window_rig.sh"
export HOME=$work LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=$work/xdg
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
unset DISPLAY WAYLAND_DISPLAY
mkdir -m 700 "$XDG_RUNTIME_DIR"

wait_for() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  return 1
}
socket() { ls "$XDG_RUNTIME_DIR" | grep -E '^wayland-[0-9]+$' | head -1; }

sway -c /dev/null >"$work/sway.err" 2>&1 &
pids+=($!)
wait_for 200 eval '[ -n "$(socket)" ]' || fail "sway did not start"
export WAYLAND_DISPLAY=$(socket)
# A seat whose only keyboards come and go loses the first keys of each new one; a desktop
# always has a keyboard. A wedge with no port stands in for it.
"$tolvane" --headless --output=wayland-vk --layout=us --config-dir="$work/idle" \
  >"$work/idle.out" 2>"$work/idle.err" &
pids+=($!)
sleep 1

pacing_window_start
wait_for 200 test -e "$work/ready" || fail "the window never had the focus"
for delay in $delays; do
  pacing_type wayland-vk "$delay" "$work/settings" --layout=us
  pacing_scan wayland-vk "$delay" "$work/settings"
done
