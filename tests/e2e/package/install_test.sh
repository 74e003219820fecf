#!/usr/bin/env bash
# Installs the Debian package into a fresh copy of the clean root of its release (make_root.sh)
# and uses it as a user would: every ELF file of the package resolves its libraries, the
# programs and the manual page are found, a barcode is typed by the installed headless
# program as root and as an unprivileged account without --config-dir, and nothing appears
# under /usr. Then a higher version is installed over it and the package is purged: every
# path the package listed goes, and the users' settings stay byte-identical. With earlier
# packages given, the path of a user who upgrades from release to release follows: each earlier
# package installed over the one before, then DEB over the last, typing again with the same
# settings, and a purge.
# Usage: install_test.sh BUILD_DIR RELEASE DEB UPGRADE_DEB [EARLIER_DEB]...   (RELEASE: 12 or 13)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
release=$2
deb=$(realpath "$3")
upgrade=$(realpath "$4")
shift 4
earlier=()
for e in "$@"; do earlier+=("$(realpath "$e")"); done
case "$release" in
  12) cache=$build/debian12-root ;;
  13) cache=$build/debian13-clean-root ;;
  *) echo "install_test: unknown release $release (12 or 13)" >&2; exit 2 ;;
esac
[ -f "$cache/.complete" ] || { echo "install_test: no clean root in $cache (make_root.sh)" >&2; exit 1; }
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

t_start=$SECONDS
work=$(mktemp -d "$build/install-test.XXXXXX")
root=$work/root
mounts=()
cleanup() {
  local status=$?
  if [ -f "$root/tmp/started.pids" ]; then
    # Only a process still running in this root: the number may have been reused since.
    while read -r pid; do
      [ "$($SUDO readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue
      $SUDO kill "$pid" 2>/dev/null || true
    done <"$root/tmp/started.pids"
  fi
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    $SUDO umount "${mounts[$i]}" 2>/dev/null || $SUDO umount -l "${mounts[$i]}" || true
  done
  # Never delete through a mount that is still there.
  if grep -q " $work/" /proc/mounts; then
    echo "install_test: $work still has mounts; left in place" >&2
  else
    $SUDO rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

step() { echo "install_test: $* ($((SECONDS - t_start)) s)"; }
fail() { echo "install_test: FAILED: $*" >&2; exit 1; }
in_root() { $SUDO chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
as_user() {
  local uid
  uid=$(in_root id -u counter)
  $SUDO chroot --userspec="$uid:$uid" "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
    HOME=/home/counter "$@"
}
settings_snapshot() {
  in_root sh -c 'for home in /root /home/counter; do
    cd "$home/.config/tolvane" || exit 1
    find . -printf "%p %y %s %m %U %G\n" | sort
    find . -type f -exec sha256sum {} + | sort -k 2
  done'
}

# The fresh copy is an overlay on the cached root: the cache stays clean, and only what the
# test changes is written.
mkdir -p "$root" "$work/upper" "$work/overlay-work"
$SUDO mount -t overlay overlay -o "lowerdir=$cache,upperdir=$work/upper,workdir=$work/overlay-work" \
  "$root"
mounts+=("$root")
step "fresh copy of the clean root"
$SUDO mount -t proc proc "$root/proc"
mounts+=("$root/proc")
$SUDO mount --bind /dev/pts "$root/dev/pts"
mounts+=("$root/dev/pts")
$SUDO find "$root" -xdev -path "$root/proc" -prune -o -printf '/%P\n' | sort >"$work/before.paths"

$SUDO cp "$deb" "$upgrade" "${earlier[@]}" "$root/tmp/"
# Without Recommends: Depends alone must make the programs work.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" \
  >"$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log"; fail "apt-get install"; }
step "installed $(basename "$deb") with apt-get"

# Every ELF file of the package, the window module included (the headless run never loads
# it, so only this proves that Depends brings Qt).
elves=0
while read -r path; do
  [ -f "$root$path" ] && [ "$(head -c 4 "$root$path" | tr -d '\0' | tail -c 3)" = ELF ] || continue
  elves=$((elves + 1))
  libs=$(in_root ldd "$path") || fail "ldd $path: $libs"
  ! grep -q "not found" <<<"$libs" || fail "ldd $path: $(grep 'not found' <<<"$libs")"
done < <(in_root dpkg-query -L tolvane)
[ "$elves" -ge 3 ] || fail "only $elves ELF files in the package"
step "ldd: $elves ELF files, every library found"

version=$(in_root tolvane --version) || fail "tolvane --version"
# The program carries the upstream version; the package adds its release (1.0+deb13).
pkg_version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "tolvane ${pkg_version%%+*}" ] || fail "tolvane --version said '$version'"
page=$(in_root man -w tolvane) || fail "man -w tolvane"
step "tolvane --version: $version; man -w tolvane: $page"

# The group the uinput rule names exists, as a system group, before udev reads the rule.
group=$(in_root getent group tolvane-uinput) || fail "no group tolvane-uinput after the install"
gid=$(cut -d: -f3 <<<"$group")
[ "$gid" -lt 1000 ] || fail "tolvane-uinput is not a system group: $group"
step "group tolvane-uinput made by the package (gid $gid)"

$SUDO install -m 0666 /dev/null "$root/tmp/started.pids"
$SUDO install -m 0755 "$here/scan_as_user.sh" "$here/window_loads.sh" "$root/tmp/"
usr_before=$(in_root find /usr | sort)
in_root env HOME=/root /tmp/scan_as_user.sh || fail "root: headless typing"
as_user /tmp/scan_as_user.sh || fail "counter: headless typing"
as_user /tmp/window_loads.sh || fail "counter: the window from /usr/bin"
usr_after=$(in_root find /usr | sort)
[ "$usr_before" = "$usr_after" ] ||
  fail "new files under /usr: $(comm -13 <(echo "$usr_before") <(echo "$usr_after"))"
ini=$(in_root find / -xdev -name tolvane.ini | sort | tr '\n' ' ')
[ "$ini" = "/home/counter/.config/tolvane/tolvane.ini /root/.config/tolvane/tolvane.ini " ] ||
  fail "settings files: $ini"
step "typed as root and as counter, window loaded; nothing new under /usr; settings only in the homes"

settings_snapshot >"$work/settings.before"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$upgrade")" \
  >"$work/apt-upgrade.log" 2>&1 || { cat "$work/apt-upgrade.log"; fail "upgrade"; }
installed=$(in_root dpkg-query -W -f '${Version}' tolvane)
[ "$installed" = "$(dpkg-deb -f "$upgrade" Version)" ] || fail "after the upgrade: version $installed"
settings_snapshot | cmp -s - "$work/settings.before" || fail "the upgrade changed the settings"
step "upgraded to $installed; settings byte-identical"

# Purges the package; every path that PACKAGE lists must go, and the settings must stay.
purge_and_check() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tolvane \
    >"$work/apt-purge.log" 2>&1 || { cat "$work/apt-purge.log"; fail "purge"; }
  local left=() path
  while read -r path; do
    [ -e "$root$path" ] || [ -L "$root$path" ] || continue
    # A folder that was there before, or that a dependency owns, stays.
    if [ -d "$root$path" ] && { grep -qxF "$path" "$work/before.paths" ||
      in_root dpkg-query -S "$path" >/dev/null 2>&1; }; then
      continue
    fi
    left+=("$path")
  done < <(dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$')
  [ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
  settings_snapshot | cmp -s - "$work/settings.before" || fail "the purge changed the settings"
}
purge_and_check "$upgrade"
step "purged: every path of the package gone; settings byte-identical"

[ ${#earlier[@]} -gt 0 ] || exit 0
# A user of an earlier release's package upgrades the system, then installs this release's
# package: each must replace the one before it, and the settings must carry over.
for pkg in "${earlier[@]}" "$deb"; do
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "/tmp/$(basename "$pkg")" >"$work/apt-chain.log" 2>&1 ||
    { cat "$work/apt-chain.log"; fail "installing $(basename "$pkg") over the one before"; }
  installed=$(in_root dpkg-query -W -f '${Version}' tolvane)
  [ "$installed" = "$(dpkg-deb -f "$pkg" Version)" ] ||
    fail "after installing $(basename "$pkg"): version $installed"
  step "installed $(basename "$pkg"): tolvane $installed"
done
in_root env HOME=/root /tmp/scan_as_user.sh || fail "root: headless typing after the upgrades"
as_user /tmp/scan_as_user.sh || fail "counter: headless typing after the upgrades"
step "typed as root and as counter after the upgrades"
settings_snapshot >"$work/settings.before"
purge_and_check "$deb"
step "purged after the upgrades; settings byte-identical"
