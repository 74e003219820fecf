#!/usr/bin/env bash
# Boots Debian 12's kernel under QEMU on the Bluetooth image (make_image.sh) with three
# emulated controllers, and runs the cases of guest/cases.py: the program, as an unprivileged
# user, against fake scanners over BlueZ. Judges from the serial log's RESULT lines.
#   run_bluetooth_vm.sh TOLVANE IMAGE_DIR WORK_DIR [--bench] [--logs] [CASE...]
# --bench prints the figures of guest/cases.py's bench instead; --logs adds bluetoothd's log.
# Exit status: 0 all passed, 1 a case failed, 77 the program has no Bluetooth side (skipped).
# The kernel is the one the build keeps (tests/e2e/vm/fetch_kernel.sh); VM_KERNEL=DIR names
# another.
set -euo pipefail

usage="usage: run_bluetooth_vm.sh TOLVANE IMAGE_DIR WORK_DIR [--bench] [--logs] [CASE...]"
tolvane=${1:?$usage}
image=${2:?$usage}
work=${3:?$usage}
shift 3
mode=cases
args=()
logs=0
for a in "$@"; do
  case "$a" in
    --bench) mode=bench; args+=(bench) ;;
    --logs) logs=1 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) args+=("$a") ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() { echo "bluetooth-vm: $*" >&2; exit 1; }

. "$here/../vm/vm_lib.sh"
kdir=$(vm_kernel_dir "$tolvane")
vm_check_tools "$kdir"
[ -x "$tolvane" ] || fail "program $tolvane not found"

# A program built without its Bluetooth side has nothing to test here (exit 77: skipped).
if ! grep -q org.bluez.ProfileManager1 "$tolvane"; then
  echo "bluetooth-vm: $tolvane has no Bluetooth side (it never names org.bluez): skipped"
  exit 77
fi
# The image is made with the Debian roots (scripts/test), not by the build nor by a test.
[ -s "$image/base.cpio" ] ||
  fail "no image in $image: make it with: $here/make_image.sh $image (scripts/test makes it with the Debian roots; or: cmake --build BUILD_DIR --target bt_vm_image)"

# The program must run on what the image's packages bring, as it would on a user's Debian 12.
vm_image_check "$image" tests/e2e/bluetooth/image.packages "$tolvane"

t0=$SECONDS
over=$work/overlay
rm -rf "$over"
mkdir -p "$over/kmods" "$over/bt" "$over/usr/local/bin" "$over/dev"
# The kernel opens the console before init mounts devtmpfs (needs root; harmless without).
mknod -m 600 "$over/dev/console" c 5 1 2>/dev/null || true
install -m 0755 "$here/guest/init" "$over/init"
vm_copy_modules "$over/kmods" "$kdir" hci_vhci rfcomm
cp "$here"/guest/*.py "$here/../lib/trace_text.py" "$over/bt/"
strip -o "$over/usr/local/bin/tolvane" "$tolvane" 2>/dev/null || cp "$tolvane" "$over/usr/local/bin/"
vm_image_initrd "$image" "$over" "$work/initrd.cpio"
echo "bluetooth-vm: kernel $(cat "$kdir/package"), modules $(tr '\n' ' ' <"$over/kmods/modorder")"

accel=$(vm_accel "$kdir")
log=$work/serial-$mode.log
cmdline="console=ttyS0 quiet panic=-1 btvm=$(IFS=,; echo "${args[*]:-all}")"
[ "$logs" -eq 1 ] && cmdline="$cmdline btvm_logs=1"
echo "bluetooth-vm: booting (accel=$accel, $mode)"
rc=0
timeout 600 qemu-system-x86_64 -machine accel="$accel" -m 1024 -nographic -no-reboot -nic none \
  -kernel "$kdir/vmlinuz" -initrd "$work/initrd.cpio" -append "$cmdline" \
  </dev/null >"$log" 2>&1 || rc=$?
rm -f "$work/initrd.cpio"
text=$work/serial-$mode.txt
vm_text "$log" >"$text"
[ "$rc" -eq 124 ] && echo "bluetooth-vm: the VM did not finish within 600 s" >&2
echo "bluetooth-vm: VM ran $((SECONDS - t0)) s; log $text"

if [ "$mode" = bench ]; then
  grep -E '^(FIGURE|INIT)' "$text" || { cat "$text"; fail "no figures in the log"; }
  exit 0
fi
grep -E '^(RESULT|INIT|vmtest:)' "$text" || true
vm_verdict bluetooth-vm "$text"
