#!/usr/bin/env bash
# Builds one Tolvane MSI with wixl. Usage: make_msi.sh EXE README ICON VERSION ARCH OUT.msi
# VERSION is the program's (1.0, 1.2.3); ARCH x86_64 or i686. Every GUID is derived from the
# upgrade code, the version and the architecture: rebuilding a version gives the same product
# code, so Windows sees the same product and never a second entry.
set -euo pipefail
exe=$1 readme=$2 icon=$3 version=$4 arch=$5 out=$6
here=$(cd "$(dirname "$0")" && pwd)
upgrade_code=d188f965-7dae-48d5-9581-9aca811a7e26
# Windows Installer compares three fields; the file name keeps the program's own form.
msi_version=$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 }' <<<"$version")
guid() { python3 -c 'import sys, uuid; print(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2]))' "$upgrade_code" "$1"; }
case $arch in
  x86_64) wixl_arch=x64 program_files=ProgramFiles64Folder win64=yes ;;
  i686) wixl_arch=x86 program_files=ProgramFilesFolder win64=no ;;
  *) echo "make_msi.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
# Component ids change only with the architecture: the same component in every version, so
# an upgrade replaces it instead of adding another.
# wixl takes the files' paths relative to where it runs: it is given a folder of its own.
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/tolvane.exe"
cp "$readme" "$stage/README.txt"
cp "$icon" "$stage/tolvane.ico"
cp "$here/tolvane.wxs" "$stage/"
cd "$stage"
log=$stage/wixl.log
if ! wixl -a "$wixl_arch" -o "$out" \
  -D Version="$msi_version" -D FileVersion="$version" -D Arch="$arch" \
  -D Exe=tolvane.exe -D ReadMe=README.txt -D Icon=tolvane.ico \
  -D ProgramFiles="$program_files" -D Win64="$win64" \
  -D ProductCode="$(guid "product $msi_version $arch")" \
  -D ProgramGuid="$(guid "component program $arch")" \
  -D ReadMeGuid="$(guid "component readme $arch")" \
  -D StartMenuGuid="$(guid "component start menu $arch")" \
  -D LoginStartGuid="$(guid "component login start $arch")" \
  tolvane.wxs >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# Public properties given on the command line reach the elevated part of a per-machine install
# only when listed as secure; wixl lists its upgrade properties there and takes no others.
msibuild "$out" -q "UPDATE Property SET Value = 'OLDERFOUND;NEWERFOUND;AUTOSTART;TOLVANEARGS' WHERE Property = 'SecureCustomProperties'"
# The install folder's permissions, which wixl has no element for. INSTALLDIR is a public
# property: outside Program Files (INSTALLDIR=C:\Tolvane) the folder would inherit from its
# parent, and on Windows 10 and 11 a folder made under C:\ lets every signed-in user change
# it ("Authenticated Users: Modify"); the Run entry would then start anyone's replacement of
# tolvane.exe at every user's login. So the folder gets a protected list of its own:
# Administrators and SYSTEM full control, Users read and execute (0x1200a9: read data,
# attributes and extended attributes, execute, list, synchronise), inherited by the files.
# Well-known SIDs (BA, SY, BU), never account names, which other languages of Windows
# translate; MsiLockPermissionsEx, not LockPermissions (a package may hold only one of them).
sddl='D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)'
printf '%s\r\n' $'MsiLockPermissionsEx\tLockObject\tTable\tSDDLText\tCondition' \
  $'s72\ts72\ts32\ts0\tS255' $'MsiLockPermissionsEx\tMsiLockPermissionsEx' \
  $'InstallDir\tINSTALLDIR\tCreateFolder\t'"$sddl"$'\t' >"$stage/MsiLockPermissionsEx.idt"
msibuild "$out" -i "$stage/MsiLockPermissionsEx.idt"
# wixl's warnings are worth reading but not fatal (it warns about attributes it ignores).
grep -v '^$' "$log" >&2 || true
