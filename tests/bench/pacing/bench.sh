#!/bin/bash
# Pauses while typing, measured on the receiving side of the whole program
# (tolvane --headless fed by tolvane-scanner): characters per second at --key-delay-ms 0, 1
# and 20, and how much longer than asked each pause between two characters' key presses is
# (p50, p99). Outputs (--output=LIST, comma-separated; all by default):
#   trace       lines stamped as they arrive through a pipe
#   x11         a private Xvfb, the X server's timestamps (1 ms steps)
#   uinput      in the QEMU VM of the uinput tests, the kernel's timestamps on the event node
#   wayland-vk  a headless sway, stamped on arrival in a client with the focus (wayland_vk.sh)
#   libei       the headless GNOME of the gnome tests in the Debian 13 root, stamped the same
#               way (libei.sh); --root=DIR names the root (default build/debian13-root of this
#               checkout), --root-build=DIR the tree built in it (default build-deb13)
#   wine        the Windows program under Wine (wine.sh: the target's message times);
#               --win64=DIR names its build (default build-win64 of this checkout)
# At 0 ms a receiving client may get the whole barcode in one read: its figure is then its own
# dispatch rate. An output whose tools or build parts are missing is skipped with the reason.
# VM_ACCEL=tcg forces the emulator for uinput (tests/e2e/vm/vm_lib.sh).
# Usage: bench.sh BUILD_DIR [CHARS] [--output=LIST] [--root=DIR] [--root-build=DIR] [--win64=DIR]
set -u
outputs=trace,x11,uinput,wayland-vk,libei,wine
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
root=$repo/build/debian13-root
root_build=build-deb13
win64=$repo/build-win64
args=()
for a in "$@"; do
  case $a in
    --output=*) outputs=${a#--output=} ;;
    --root=*) root=${a#--root=} ;;
    --root-build=*) root_build=${a#--root-build=} ;;
    --win64=*) win64=${a#--win64=} ;;
    *) args+=("$a") ;;
  esac
done
usage="usage: bench.sh BUILD_DIR [CHARS] [--output=LIST] [--root=DIR] [--root-build=DIR] [--win64=DIR]"
BUILD=$(cd "${args[0]:?$usage}" && pwd)
CHARS=${args[1]:-300}
DELAYS="0 1 20"
TOLVANE=$BUILD/src/app/tolvane
SCANNER=$BUILD/tools/tolvane-scanner
TARGET=$BUILD/tests/e2e/x11/x11_target
for f in "$TOLVANE" "$SCANNER"; do [ -x "$f" ] || { echo "missing $f (build it)"; exit 1; }; done

work=$(mktemp -d)
. "$here/../../e2e/lib/x_session.sh"
tolvane_pid=
scanner_pid=
cleanup() {
  [ -n "$tolvane_pid" ] && kill "$tolvane_pid" 2> /dev/null
  [ -n "$scanner_pid" ] && kill "$scanner_pid" 2> /dev/null
  x_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

# The same settings and barcode for every output; the VM and the Wayland rig take them from
# $work.
printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 0 > "$work/tolvane.ini"
python3 -c "
import random; random.seed(7)
a = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'
print(''.join(random.choice(a) for _ in range($CHARS)))" > "$work/barcode"
barcode=$(cat "$work/barcode")

# Sends the barcode and keeps the port (one that went away would cut the barcode); end_scan
# lets it go.
scan() {
  "$SCANNER" --config-dir="$work" --port=5 --wait-connect=20 --stay "$barcode" \
    > "$work/scan.out" 2>&1 &
  scanner_pid=$!
  for _ in $(seq 400); do grep -q '^> ' "$work/scan.out" && break; sleep 0.05; done
}
end_scan() {
  kill "$scanner_pid" 2> /dev/null
  wait "$scanner_pid" 2> /dev/null
  scanner_pid=
}
# Waits until the window has $1 lines.
wait_lines() {
  for _ in $(seq 600); do [ "$(grep -c '^LINE' "$work/target.out")" -ge "$1" ] && return 0; sleep 0.05; done
  return 1
}

bench_trace() {
  for delay in $DELAYS; do
    rm -f "$work/trace.pipe"
    mkfifo "$work/trace.pipe"
    : > "$work/figures"
    python3 "$here/pacing_figures.py" trace "$delay" "$work/trace.pipe" > "$work/figures" &
    reader=$!
    "$TOLVANE" --headless --output=trace --layout=us --config-dir="$work" --key-delay-ms="$delay" \
      > "$work/trace.pipe" 2> "$work/trace.err" &
    tolvane_pid=$!
    scan
    for _ in $(seq 600); do [ -s "$work/figures" ] && break; sleep 0.05; done
    kill -TERM "$tolvane_pid"
    wait "$tolvane_pid" 2> /dev/null
    tolvane_pid=
    end_scan
    wait "$reader"
    cat "$work/figures"
  done
}

bench_x11() {
  [ -x "$TARGET" ] || { echo "  x11: skipped, no $TARGET (build it)"; return; }
  x_start_server "$work" || return 1
  setxkbmap us 2> /dev/null
  "$TARGET" --presses > "$work/target.out" 2> /dev/null &
  x_pids+=($!)
  for _ in $(seq 100); do grep -q READY "$work/target.out" && break; sleep 0.05; done
  grep -q READY "$work/target.out" || { echo "target window not ready"; return 1; }
  lines=0
  for delay in $DELAYS; do
    before=$(wc -l < "$work/target.out")
    "$TOLVANE" --headless --output=x11 --config-dir="$work" --key-delay-ms="$delay" \
      > /dev/null 2> "$work/x11.err" &
    tolvane_pid=$!
    scan
    lines=$((lines + 1))
    wait_lines "$lines" ||
      { echo "  x11 $delay ms: the window got no line"; cat "$work/x11.err"; return 1; }
    kill -TERM "$tolvane_pid"
    wait "$tolvane_pid" 2> /dev/null
    tolvane_pid=
    end_scan
    tail -n +"$((before + 1))" "$work/target.out" > "$work/x11-$delay.log"
    python3 "$here/pacing_figures.py" x11 "$delay" "$work/x11-$delay.log"
  done
}

# The program types in a VM like the uinput tests' (uinput_vm_init), booting Debian's kernel
# kept by the build; pacing_evdev_keys reads the event node there. A subshell: vm_lib.sh's
# fail ends it, not the bench.
bench_uinput() (
  reader=$BUILD/tests/bench/pacing/pacing_evdev_keys
  [ -x "$reader" ] || { echo "  uinput: skipped, no $reader (build it)"; exit 0; }
  fail() { echo "  uinput: $*"; exit 1; }
  . "$here/../../e2e/vm/vm_lib.sh"
  kdir=$(vm_kernel_dir "$TOLVANE")
  (vm_check_tools "$kdir") || { echo "  uinput: skipped"; exit 0; }
  vmroot=$work/vm-root
  vm_new_root "$vmroot"
  install -m 0755 "$here/uinput_vm_init" "$vmroot/init"
  vm_add_modules "$vmroot" "$kdir" evdev uinput
  vm_add_program "$vmroot" "$TOLVANE" tolvane
  vm_add_program "$vmroot" "$SCANNER" tolvane-scanner
  vm_add_program "$vmroot" "$reader" pacing_evdev_keys
  vm_add_xkb "$vmroot"
  mkdir -p "$vmroot/cfg" "$vmroot/pacing"
  cp "$work/tolvane.ini" "$vmroot/cfg/"
  cp "$work/barcode" "$vmroot/pacing/"
  echo "$DELAYS" > "$vmroot/pacing/delays"
  vm_pack "$vmroot" "$work/initramfs.cpio.gz"
  log=$work/uinput-serial.log
  echo "  uinput: VM accel $(vm_accel "$kdir"), $(cat "$kdir/package")"
  rc=0
  vm_boot "$kdir" "$work/initramfs.cpio.gz" "$log" "" || rc=$?
  text=$work/uinput-serial.txt
  vm_text "$log" > "$text"
  grep '^INIT:' "$text" | sed 's/^/  /'
  if [ "$rc" -ne 0 ] || ! grep -q '^KEYS END$' "$text"; then
    echo "  uinput: the VM ended with $rc; its console's end:"
    grep -v '^KEY ' "$text" | tail -n 30 | sed 's/^/  | /'
    exit 1
  fi
  for delay in $DELAYS; do
    sed -n "/^KEYS $delay\$/,/^KEYS END\$/p" "$text" | grep '^KEY ' > "$work/uinput-$delay.log"
    python3 "$here/pacing_figures.py" uinput "$delay" "$work/uinput-$delay.log"
  done
)

bench_wayland_vk() {
  bash "$here/wayland_vk.sh" "$BUILD" "$work" "$DELAYS"
}

# The root sees this checkout at /src and a folder of $work at /tmp, so that it stays as made.
bench_libei() {
  [ -x "$root/bin/sh" ] || { echo "  libei: skipped, no Debian 13 root at $root"; return; }
  mkdir -m 1777 "$work/root-tmp"
  mkdir -m 755 "$work/root-tmp/shared"
  cp "$work/tolvane.ini" "$work/barcode" "$work/root-tmp/shared/"
  chmod a+r "$work/root-tmp/shared/"*
  "$repo/scripts/in-root" --bind="$repo:/src" --bind="$work/root-tmp:/tmp" --cd=/src "$root" \
    bash tests/bench/pacing/libei.sh "/src/$root_build" /tmp/shared "$DELAYS"
}

bench_wine() {
  if [ ! -f "$win64/e2e-wine/wine-prefix/.tolvane-e2e" ]; then
    echo "  wine: skipped, no Windows build with its Wine prefix in $win64 (scripts/build windows)"
    return
  fi
  bash "$here/wine.sh" "$win64" "$SCANNER" "$work" "$DELAYS"
}

echo "pacing: a barcode of $CHARS characters"
status=0
for output in ${outputs//,/ }; do
  # The machine's load says how far the figures can be trusted.
  echo "  $output (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  case $output in
    trace) bench_trace ;;
    x11) bench_x11 ;;
    uinput) bench_uinput ;;
    wayland-vk) bench_wayland_vk ;;
    libei) bench_libei ;;
    wine) bench_wine ;;
    *) echo "unknown output $output (trace, x11, uinput, wayland-vk, libei, wine)"; false ;;
  esac || status=1
done
exit $status
