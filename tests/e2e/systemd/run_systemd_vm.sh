#!/usr/bin/env bash
# Boots Debian's kernel under QEMU on the systemd image (make_image.sh: Debian 13 with systemd
# as PID 1, logind, udev and the buses), with the program, the scanner simulator, the user unit
# and the uinput rule installed where the package puts them, and runs guest/run.sh: a lingering
# user's manager starts the unit, a barcode is typed through uinput and read back, the unit's
# state is read. Judges from the serial log's RESULT lines.
#   run_systemd_vm.sh TOLVANE TOLVANE_SCANNER READ_KEYS IMAGE_DIR WORK_DIR [UNIT_IN]
# UNIT_IN: another unit template to try (default: res/tolvane.service.in, the one shipped).
# Exit status: 0 all passed, 1 a check failed, 77 no QEMU here (skipped).
# The kernel is the one the build keeps (tests/e2e/vm/fetch_kernel.sh); VM_KERNEL=DIR names
# another.
set -euo pipefail

usage="usage: run_systemd_vm.sh TOLVANE TOLVANE_SCANNER READ_KEYS IMAGE_DIR WORK_DIR [UNIT_IN]"
tolvane=${1:?$usage}
scanner=${2:?$usage}
read_keys=${3:?$usage}
image=${4:?$usage}
work=${5:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
res=$here/../../../res
unit_in=${6:-$res/tolvane.service.in}
mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() { echo "systemd-vm: $*" >&2; exit 1; }

if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "systemd-vm: qemu-system-x86_64 is missing: skipped (scripts/setup installs it)"
  exit 77
fi
. "$here/../vm/vm_lib.sh"
kdir=$(vm_kernel_dir "$tolvane")
vm_check_tools "$kdir"
for f in "$tolvane" "$scanner" "$read_keys"; do [ -x "$f" ] || fail "$f not found"; done
# The image is made with the Debian roots (scripts/test), not by the build nor by a test.
[ -s "$image/base.cpio" ] ||
  fail "no image in $image: make it with: $here/make_image.sh $image (scripts/test makes it with the Debian roots; or: cmake --build BUILD_DIR --target systemd_vm_image)"
vm_image_check "$image" tests/e2e/systemd/image.packages "$tolvane" "$scanner" "$read_keys"

t0=$SECONDS
over=$work/overlay
rm -rf "$over"
mkdir -p "$over/vmtest" "$over/usr/bin" "$over/usr/local/bin" "$over/usr/lib/systemd/user" \
  "$over/usr/lib/udev/rules.d" "$over/etc/systemd/system/multi-user.target.wants" "$over/dev"
# The kernel opens the console before PID 1 mounts devtmpfs (needs root; harmless without).
mknod -m 600 "$over/dev/console" c 5 1 2>/dev/null || true
ln -s usr/lib/systemd/systemd "$over/init"
vm_copy_modules "$over/vmtest/kmods" "$kdir" evdev uinput
# Where the package installs them, the unit with the path the package gives it.
strip -o "$over/usr/bin/tolvane" "$tolvane"
strip -o "$over/usr/bin/tolvane-scanner" "$scanner"
strip -o "$over/usr/local/bin/tolvane_vm_read_keys" "$read_keys"
sed 's|@BINDIR@|/usr/bin|g' "$unit_in" >"$over/usr/lib/systemd/user/tolvane.service"
cp "$res/99-tolvane-uinput.rules" "$over/usr/lib/udev/rules.d/"
# The group of the rule, made before udev reads its rules (as on any boot after the package's
# install), with the user in it: an account with no seat, like a kiosk's.
mkdir -p "$over/etc/sysusers.d"
printf '%s\n' 'g tolvane-uinput -' 'm clerk tolvane-uinput' >"$over/etc/sysusers.d/tolvane-vm.conf"
install -m 0755 "$here/guest/run.sh" "$over/vmtest/run.sh"
cp "$here/guest/vmtest.service" "$over/etc/systemd/system/"
ln -s ../vmtest.service "$over/etc/systemd/system/multi-user.target.wants/vmtest.service"
# Nobody logs in on the console: its getty would only write over the test's lines.
ln -s /dev/null "$over/etc/systemd/system/serial-getty@ttyS0.service"
ln -s /dev/null "$over/etc/systemd/system/getty.target"
# The overlay makes /usr newer than the image's /etc, so every boot would look like the first
# after an update (ConditionNeedsUpdate=) and rebuild the hardware database (left out of the
# image), the journal's catalog and the linker cache: half a minute and more under emulation.
for unit in systemd-hwdb-update systemd-journal-catalog-update ldconfig systemd-update-done; do
  ln -s /dev/null "$over/etc/systemd/system/$unit.service"
done
vm_image_initrd "$image" "$over" "$work/initrd.cpio"
echo "systemd-vm: kernel $(cat "$kdir/package"), image $(cut -d: -f1 "$image/packages")"

log=$work/serial.log
echo "systemd-vm: booting (accel=$(vm_accel "$kdir"))"
rc=0
# systemd.firstboot=off: a fresh root would otherwise ask for a locale on the console.
VM_MEMORY=1024 VM_TIMEOUT=300 vm_boot "$kdir" "$work/initrd.cpio" "$log" \
  "systemd.firstboot=off systemd.show_status=false systemd.unit=multi-user.target" || rc=$?
rm -f "$work/initrd.cpio"
text=$work/serial.txt
vm_text "$log" >"$text"
[ "$rc" -eq 124 ] && echo "systemd-vm: the VM did not finish within 300 s" >&2
echo "systemd-vm: VM ran $((SECONDS - t0)) s; log $text"

grep -E '^(STEP|RESULT|  \|)' "$text" || true
vm_verdict systemd-vm "$text"
