#!/usr/bin/env bash
# Checks the integration files of a built package as the tools of a desktop and a system read
# them: the desktop entry, the AppStream metainfo, the systemd user unit, and the options
# that each program's --help prints against those its manual page documents, both ways.
# Usage: check_files.sh DEB
set -uo pipefail
deb=$(realpath "$1")
work=$(mktemp -d -t tolvane-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
pkg=$work/pkg
dpkg-deb -x "$deb" "$pkg"
failures=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
}

# Without it Qt draws the window through XWayland on a Wayland desktop.
check "Recommends: qt6-wayland" sh -c "dpkg-deb -f '$deb' Recommends | grep -qw qt6-wayland"
check "desktop-file-validate" desktop-file-validate "$pkg/usr/share/applications/tolvane.desktop"
check "appstreamcli validate --no-net" \
  appstreamcli validate --no-net "$pkg"/usr/share/metainfo/*.metainfo.xml

# No user manager runs here (no XDG_RUNTIME_DIR, no user bus), so `systemd-analyze --user
# verify` cannot start. The unit is verified as a system unit instead, in a scratch root
# that has this machine's system units and the packaged program at the path ExecStart names.
# systemd-analyze only warns about a bad setting, so any output is a failure.
verify_unit() {
  local root=$work/systemd-root
  mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system"
  cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
  cp -a "$pkg/usr" "$root/"
  cp "$pkg/usr/lib/systemd/user/tolvane.service" "$root/etc/systemd/system/"
  local said
  said=$(systemd-analyze verify --man=no --root="$root" tolvane.service 2>&1) || {
    echo "$said"
    return 1
  }
  [ -z "$said" ] || { echo "$said"; return 1; }
  grep -qx 'Restart=on-failure' "$root/etc/systemd/system/tolvane.service" &&
    grep -qx 'RestartSec=5s' "$root/etc/systemd/system/tolvane.service" &&
    grep -q '^ExecStart=/usr/bin/tolvane --headless --output=uinput' \
      "$root/etc/systemd/system/tolvane.service"
}
check "systemd-analyze verify tolvane.service" verify_unit

# How exposed systemd rates the user unit (10 is no confinement; the unit before its options
# was 9.6), as this release's systemd-analyze reads it; the systemd VM test proves that the
# options hold. The figure stays above 5.0: the analyser charges a user unit for a capability
# bounding set and for namespaces that a user manager cannot give it without breaking the
# settings (the unit's comments say which). The check catches a unit that lost its options.
unit_exposure() {
  local said figure
  mkdir -m 0700 "$work/runtime"
  said=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze security --user --offline=true \
    "$pkg/usr/lib/systemd/user/tolvane.service" 2>&1)
  figure=$(sed -n 's/.*Overall exposure level for tolvane\.service: \([0-9.]*\).*/\1/p' <<<"$said")
  [ -n "$figure" ] || { echo "$said"; return 1; }
  echo "exposure of tolvane.service: $figure ($(systemd-analyze --version | head -n1)," \
    "systemd-analyze security --user --offline=true)"
  awk -v f="$figure" 'BEGIN { exit !(f <= 7.0) }' || { echo "$said" | grep '✗'; return 1; }
}
check "tolvane.service exposure at most 7.0" unit_exposure

# /dev/uinput for the user at the seat (uaccess) and the package's own group, never "input"
# (whose members read every keyboard); the group is made before the rule is applied.
check_uinput_rule() {
  local rule=$pkg/usr/lib/udev/rules.d/99-tolvane-uinput.rules
  local line
  line=$(grep -v '^#' "$rule" | grep .) || { echo "no rule in $rule"; return 1; }
  [ "$(wc -l <<<"$line")" -eq 1 ] || { echo "more than one rule: $line"; return 1; }
  grep -q 'TAG+="uaccess"' <<<"$line" && grep -q 'GROUP="tolvane-uinput"' <<<"$line" &&
    grep -q 'MODE="0660"' <<<"$line" && ! grep -q 'GROUP="input"' <<<"$line" || {
    echo "rule: $line"
    return 1
  }
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst >"$work/postinst"
  grep -q 'addgroup --system --quiet tolvane-uinput' "$work/postinst" &&
    [ "$(grep -n 'addgroup' "$work/postinst" | cut -d: -f1)" -lt \
      "$(grep -n 'udevadm trigger' "$work/postinst" | cut -d: -f1)" ] || {
    echo "postinst does not make the group before applying the rule"
    return 1
  }
  dpkg-deb -f "$deb" Depends | grep -qw adduser || { echo "Depends lacks adduser"; return 1; }
  ! MANWIDTH=200 man -l "$pkg/usr/share/man/man1/tolvane.1.gz" 2>/dev/null |
    grep -qE 'group input([^-]|$)|-aG input ' || {
    echo "the manual page sends users to the input group"
    return 1
  }
}
check "uinput rule: uaccess and tolvane-uinput, not input" check_uinput_rule

help_options() {
  "$1" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' | grep -oE -- '--?[a-zA-Z][a-z-]*' |
    sort -u
}
man_options() {
  MANWIDTH=200 man -l "$1" 2>/dev/null | sed -n '/^OPTIONS/,/^[A-Z]/p' | grep -E '^ {7}-' |
    grep -oE -- '(^ +|, )--?[a-zA-Z][a-z-]*' | grep -oE -- '--?[a-zA-Z][a-z-]*' | sort -u
}
compare_options() {
  local program=$1
  help_options "$pkg/usr/bin/$program" >"$work/$program.help"
  man_options "$pkg/usr/share/man/man1/$program.1.gz" >"$work/$program.man"
  [ -s "$work/$program.help" ] || { echo "no options found in $program --help"; return 1; }
  local only_help only_man
  only_help=$(comm -23 "$work/$program.help" "$work/$program.man")
  only_man=$(comm -13 "$work/$program.help" "$work/$program.man")
  [ -z "$only_help" ] || echo "$program: in --help, not in the manual page:" $only_help
  [ -z "$only_man" ] || echo "$program: in the manual page, not in --help:" $only_man
  echo "$program: $(wc -l <"$work/$program.help") options in --help," \
    "$(wc -l <"$work/$program.man") in the manual page"
  [ -z "$only_help$only_man" ]
}
check "tolvane --help against tolvane(1)" compare_options tolvane
check "tolvane-scanner --help against tolvane-scanner(1)" compare_options tolvane-scanner

[ "$failures" -eq 0 ]
