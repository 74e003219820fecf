#!/usr/bin/env bash
# Makes the Debian package tolvane_<version>+deb<N>_amd64.deb from a tree built on Debian N (the
# release this runs on: each release gets its own package, built with its own compiler and
# libraries): installs it into a staging folder with the prefix /usr, strips the programs,
# compresses the manual pages and the changelog, takes Depends from the libraries the programs
# link (dpkg-shlibdeps), checks the hardening of every program, and runs that release's lintian.
# The +deb<N> suffix sorts a release's package above the plain upstream version and Debian 13's
# above Debian 12's, so that after a release upgrade the Debian 13 package replaces the other.
# Usage:
#   make_deb.sh BUILD_DIR OUT_DIR [--version=V] [--no-lint]
# --version makes the same tree with another package version (and a changelog entry for
# it): the install test upgrades with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
out=$(realpath -m "$2")
shift 2
version=""
lint=1
for arg in "$@"; do
  case "$arg" in
    --version=*) version=${arg#--version=} ;;
    --no-lint) lint=0 ;;
    *) echo "make_deb: unknown argument $arg" >&2; exit 2 ;;
  esac
done

# shellcheck source=/dev/null
. "$build/release.env"
changelog_version=$(dpkg-parsechangelog -l "$here/changelog" -S Version)
if [ "$changelog_version" != "$TOLVANE_VERSION" ]; then
  echo "make_deb: packaging/debian/changelog is at $changelog_version but the project" \
    "version is $TOLVANE_VERSION: add a changelog entry" >&2
  exit 1
fi
# shellcheck source=/dev/null
. /etc/os-release
case "${ID:-}:${VERSION_ID:-}" in
  debian:[0-9]*) ;;
  *) echo "make_deb: builds only on a Debian release, not on ${PRETTY_NAME:-this system}" >&2; exit 1 ;;
esac
version=${version:-$TOLVANE_VERSION+deb$VERSION_ID}

work=$build/package/deb
stage=$work/tolvane
rm -rf "$work"
mkdir -p "$work/debian" "$out"
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

# Programs without their debugging sections; the window module keeps its dynamic symbols.
for elf in "$stage"/usr/bin/* "$stage"/usr/lib/tolvane/*.so; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$elf"
done
chmod 0644 "$stage"/usr/lib/tolvane/*.so
gzip -9n "$stage"/usr/share/man/man1/*.1

doc=$stage/usr/share/doc/tolvane
mkdir -p "$doc"
cp "$here/copyright" "$doc/copyright"
install -D -m 0644 "$here/lintian-overrides" "$stage/usr/share/lintian/overrides/tolvane"
cp "$here/changelog" "$work/debian/changelog"
if [ "$version" != "$TOLVANE_VERSION" ]; then
  {
    printf 'tolvane (%s) %s; urgency=medium\n\n  * Built for Debian %s (%s).\n\n' "$version" \
      "$VERSION_CODENAME" "$VERSION_ID" "$VERSION_CODENAME"
    # The build's own date, not the upstream entry's: tools take the time of the newest entry as
    # the package's time, and two entries with one date read as no change at all.
    printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -l "$here/changelog" -S Maintainer)" \
      "$(LC_ALL=C date -u -R ${SOURCE_DATE_EPOCH:+-d "@$SOURCE_DATE_EPOCH"})"
    cat "$here/changelog"
  } >"$work/debian/changelog"
fi
gzip -9nc "$work/debian/changelog" >"$doc/changelog.gz"
find "$stage" -type d -exec chmod 0755 {} +

cp "$here/control" "$work/debian/control"
mkdir -p "$stage/DEBIAN"
install -m 0755 "$here/postinst" "$stage/DEBIAN/postinst"
(
  cd "$work"
  # The window module takes the dialog logic from the program that loads it: those symbols
  # are found in no library, as intended.
  dpkg-shlibdeps -Tdebian/substvars --warnings=1 tolvane/usr/bin/* tolvane/usr/lib/tolvane/*.so
  printf "misc:Depends=\ntolvane:Homepage=%s\n" "$TOLVANE_HOMEPAGE" >>debian/substvars
  dpkg-gencontrol -ptolvane -v"$version" -Ptolvane -Tdebian/substvars -fdebian/files
)
(cd "$stage" && find usr -type f -exec md5sum {} + | sort -k 2) >"$stage/DEBIAN/md5sums"
deb=$out/tolvane_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

echo "make_deb: $deb"
echo "make_deb: package size $(stat -c %s "$deb") bytes;" \
  "installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "make_deb: Depends: $(dpkg-deb -f "$deb" Depends)"
if [ "$lint" -eq 1 ]; then
  echo "make_deb: hardening-check"
  # Unpacked again: the check must see the programs exactly as they were packed.
  rm -rf "$work/check"
  dpkg-deb -x "$deb" "$work/check"
  # Required: PIE, stack protector, fortify, RELRO and bind-now. Not required: control-flow and
  # branch protection, which no program of Debian 12 or 13 carries: the code is compiled with
  # -fcf-protection on 13, but Debian's glibc start files lack the IBT/SHSTK note, so the linker
  # leaves it off every executable (Debian's own cmake and Qt fail that check the same way), and
  # branch protection is an arm64 feature.
  skip=(--nocfprotection)
  [[ "$(hardening-check --help)" != *--nobranchprotection* ]] || skip+=(--nobranchprotection)
  hardening-check "${skip[@]}" "$work/check"/usr/bin/* "$work/check"/usr/lib/tolvane/*.so
  echo "make_deb: lintian --pedantic ($(dpkg-query -W -f '${Version}' lintian))"
  lintian --pedantic --info --fail-on error,warning "$deb"
fi
