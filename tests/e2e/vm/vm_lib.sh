# Shared by the VM test scripts (sourced): the kernel kept by the build (fetch_kernel.sh),
# a busybox initramfs with programs and their libraries, and a serial log made readable.
# Callers define fail().

vm_busybox=/bin/busybox

# vm_kernel_dir PROGRAM: $VM_KERNEL, else the kernel kept in the build folder PROGRAM lies in.
vm_kernel_dir() {
  if [ -n "${VM_KERNEL:-}" ]; then
    echo "$VM_KERNEL"
    return
  fi
  local d
  d=$(cd "$(dirname "$1")" && pwd)
  while [ "$d" != / ] && [ ! -e "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  echo "$d/vm-kernel"
}

# vm_check_tools KERNEL_DIR: everything a VM run needs is here, the kernel included.
vm_check_tools() {
  local kdir=$1 tool
  for tool in qemu-system-x86_64 cpio gzip ldd timeout; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
  done
  [ -x "$vm_busybox" ] && ! ldd "$vm_busybox" >/dev/null 2>&1 ||
    fail "$vm_busybox is missing or not static (package busybox-static)"
  [ -s "$kdir/vmlinuz" ] && [ -s "$kdir/version" ] ||
    fail "no kernel in $kdir: the build fetches it (cmake --build on the build folder)"
}

# vm_modules KERNEL_DIR MODULE...: the .ko files the modules need, dependencies first, one a line.
vm_modules() {
  local kdir=$1
  shift
  local md=$kdir/lib/modules/$(cat "$kdir/version")
  awk -v want="$*" -v md="$md" '
    function base(p) { sub(/.*\//, "", p); sub(/\.ko$/, "", p); return p }
    function visit(p,   i, n, d) {
      if (p in seen) return
      seen[p] = 1
      n = split(deps[p], d, " ")
      for (i = n; i >= 1; i--) visit(d[i])
      print md "/" p
    }
    {
      k = $1; sub(/:$/, "", k)
      deps[k] = ""
      for (i = 2; i <= NF; i++) deps[k] = deps[k] " " $i
      b = base(k)
      path[b] = k
      gsub(/-/, "_", b)
      path[b] = k
    }
    END {
      n = split(want, w, " ")
      for (i = 1; i <= n; i++) {
        m = w[i]
        if (!(m in path)) { gsub(/-/, "_", m); if (!(m in path)) { print "missing:" w[i]; exit 1 } }
        visit(path[m])
      }
    }' "$md/modules.dep"
}

# vm_new_root DIR: an empty root with busybox and a console node.
vm_new_root() {
  local root=$1
  rm -rf "$root"
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc,lib/modules,usr/share/X11}
  cp "$vm_busybox" "$root/bin/busybox"
  # The kernel opens the console before init mounts devtmpfs (needs root; harmless without).
  mknod -m 600 "$root/dev/console" c 5 1 2>/dev/null || true
}

# vm_add_program ROOT BINARY [NAME]: the program, stripped, with the libraries and loader ldd names.
vm_add_program() {
  local root=$1 binary=$2 name=${3:-$(basename "$2")} lib
  strip -o "$root/bin/$name" "$binary" 2>/dev/null || cp "$binary" "$root/bin/$name"
  for lib in $(ldd "$binary" 2>/dev/null | grep -o '/[^ ]*'); do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}

# vm_add_modules ROOT KERNEL_DIR MODULE...: the modules and their load order in /etc/modorder.
vm_add_modules() {
  local root=$1 kdir=$2 ko list
  shift 2
  list=$(vm_modules "$kdir" "$@") || fail "modules not in the kernel package: $list"
  : >"$root/etc/modorder"
  for ko in $list; do
    cp "$ko" "$root/lib/modules/"
    basename "$ko" .ko >>"$root/etc/modorder"
  done
}

# vm_copy_modules DIR KERNEL_DIR MODULE...: the .ko files in DIR, their load order in
# DIR/modorder (for an image whose /lib is Debian's link to /usr/lib: an overlay's own lib/
# folder would replace that link).
vm_copy_modules() {
  local dir=$1 kdir=$2 ko list
  shift 2
  list=$(vm_modules "$kdir" "$@") || fail "modules not in the kernel package: $list"
  mkdir -p "$dir"
  : >"$dir/modorder"
  for ko in $list; do
    cp "$ko" "$dir/"
    basename "$ko" .ko >>"$dir/modorder"
  done
}

vm_add_xkb() {
  cp -a /usr/share/X11/xkb "$1/usr/share/X11/" || fail "no XKB data (package xkb-data)"
}

# vm_pack ROOT OUT: the initramfs.
vm_pack() {
  (cd "$1" && find . | cpio -o -H newc --quiet) | gzip -1 >"$2"
}

# vm_accel KERNEL_DIR: QEMU's accelerator for that kernel on this host (vm_accel.sh).
vm_accel() {
  bash "$(dirname "${BASH_SOURCE[0]}")/vm_accel.sh" "$1"
}

# vm_boot KERNEL_DIR INITRAMFS LOG KERNEL_ARGS: boots it with no network and waits at most
# VM_TIMEOUT seconds (300); the serial console goes to LOG, the VM has VM_MEMORY MB (512).
# UINPUT_VM_SMP=N gives the VM N processors (default 1: a reader runs whenever the writer
# pauses; with more, on a loaded host the reader's processor can stall while the writer's runs
# on). Returns timeout's status (124: too long).
vm_boot() {
  local kdir=$1 initramfs=$2 log=$3 args=$4
  timeout "${VM_TIMEOUT:-300}" qemu-system-x86_64 -machine accel="$(vm_accel "$kdir")" \
    -smp "${UINPUT_VM_SMP:-1}" -m "${VM_MEMORY:-512}" \
    -nographic -no-reboot -nic none -kernel "$kdir/vmlinuz" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 quiet $args" </dev/null >"$log" 2>&1
}

# vm_image_check IMAGE_DIR BINARY...: every library the binaries load is in the image that
# tests/e2e/vm/make_image.sh made from PACKAGES_FILE, as it would be on a user's system of
# that release; else says which are missing.
vm_image_check() {
  local image=$1 list=$2 lib missing=()
  shift 2
  for lib in $(ldd "$@" | grep -o '/[^ ]*\.so[^ ]*' | sort -u); do
    grep -q "/${lib##*/}\$" "$image/files" || missing+=("${lib##*/}")
  done
  [ ${#missing[@]} -eq 0 ] || fail "the image lacks ${missing[*]}: add their packages to $list"
}

# vm_image_initrd IMAGE_DIR OVERLAY_DIR OUT: the image's root with the overlay's files on top,
# as one initramfs (the kernel unpacks concatenated archives in order, later files winning).
vm_image_initrd() {
  (cd "$2" && find . | cpio -o -H newc --quiet) >"$3.overlay"
  cat "$1/base.cpio" "$3.overlay" >"$3"
  rm -f "$3.overlay"
}

# vm_text LOG: the serial log without carriage returns and terminal escapes.
vm_text() {
  sed 's/\r//g; s/\x1b\[[0-9;?!]*[a-zA-Z]//g; s/\x1b\][^\x07]*\x07//g; s/\x1bc//g' "$1"
}

# vm_verdict NAME TEXT: the guest's RESULT PASS/FAIL lines and VMTEST_EXIT=0 judged; prints
# "N passed, M failed" (with the whole log on a failure) and returns the test's status.
vm_verdict() {
  local name=$1 text=$2 passed failed
  passed=$(grep -c '^RESULT PASS ' "$text" || true)
  failed=$(grep -c '^RESULT FAIL ' "$text" || true)
  if grep -qx 'VMTEST_EXIT=0' "$text" && [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]; then
    echo "$passed passed, 0 failed"
    return 0
  fi
  echo "$name: FAILED; the whole serial log:" >&2
  sed 's/^/  | /' "$text" >&2
  echo "$passed passed, $((failed > 0 ? failed : 1)) failed"
  return 1
}
